// A pyramid's web page opened the way a user opens it: from the disk, in a
// real browser (headless Chromium), with no network. The page, the script
// copied beside it and the tiles only show the image if all three agree, so
// the test looks at the pixels the browser drew, not at the files. A
// pyramidal TIFF is shown the way IIIF viewers show one: served by
// IIPImage's server on 127.0.0.1 behind a small web server of the test's.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "operations/pyramid_op.h"
#include "support/fixtures.h"
#include "support/iip_server.h"
#include "support/oracles.h"

namespace trelvi {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

struct Rgb {
  int R, G, B;
};

// The image is a grid of cells in colours far apart from each other and
// from the page's black background, two times wider than high (unlike the
// 4:3 window): a missing tile, a tile drawn in another's place, swapped
// rows and columns or an image stretched to the window all put a wrong
// colour where a cell's colour is expected.
constexpr int kCols = 4, kRows = 2;
constexpr std::uint32_t kCell = 240;
constexpr std::uint32_t kWidth = kCols * kCell, kHeight = kRows * kCell;
constexpr Rgb kColours[kRows][kCols] = {
    {{230, 30, 30}, {30, 200, 30}, {40, 60, 230}, {240, 220, 40}},
    {{40, 220, 220}, {220, 40, 220}, {250, 250, 250}, {250, 140, 20}}};

// The window the browser draws the page in.
constexpr int kWindowW = 800, kWindowH = 600;

std::vector<std::uint8_t> GridPixels() {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(kWidth) * kHeight * 3);
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const Rgb& c = kColours[y / kCell][x / kCell];
      px[i++] = static_cast<std::uint8_t>(c.R);
      px[i++] = static_cast<std::uint8_t>(c.G);
      px[i++] = static_cast<std::uint8_t>(c.B);
    }
  return px;
}

std::string FindChromium() {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string dirs = path;
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    for (const char* name : {"chromium", "chromium-browser"}) {
      const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return {};
}

// A file:// URL for an absolute path, every byte but the unreserved ones
// and the separators percent-encoded.
std::string FileUrl(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
        c == '~' || c == '/') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

std::string ReadText(const std::string& file) {
  if (!fs::exists(file)) return {};
  const auto bytes = test::ReadBytes(file);
  return std::string(bytes.begin(), bytes.end());
}

// Runs a program with its standard input from /dev/null and both outputs
// into `log`, in a process group of its own so that a browser's helper
// processes end with it. `home` becomes its HOME, so that nothing is
// written into the user's. Returns the exit status, or -1 when the program
// had to be stopped because it hung.
int Run(std::vector<std::string> args, const std::string& log,
        const std::string& home) {
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    if (!home.empty()) {
      setenv("HOME", home.c_str(), 1);
      setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
      setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  setpgid(pid, pid);
  // Only a guard against a browser that never returns; a normal run takes
  // a few seconds.
  const auto giveUp =
      std::chrono::steady_clock::now() + std::chrono::minutes(3);
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  kill(-pid, SIGKILL);
  if (done == 0) {
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Picture {
  std::uint32_t Width = 0, Height = 0;
  std::vector<std::uint8_t> Rgba;
  Rgb At(std::uint32_t x, std::uint32_t y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * Width + x) * 4;
    return {Rgba[i], Rgba[i + 1], Rgba[i + 2]};
  }
};

bool ReadPng(const std::string& file, Picture& pic) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return false;
  image.format = PNG_FORMAT_RGBA;
  pic.Rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pic.Rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  pic.Width = image.width;
  pic.Height = image.height;
  return true;
}

bool Near(const Rgb& a, const Rgb& b, int tolerance) {
  return std::abs(a.R - b.R) <= tolerance && std::abs(a.G - b.G) <= tolerance &&
         std::abs(a.B - b.B) <= tolerance;
}

// What is wrong with the browser's picture of the page, or nothing when it
// shows the grid, whole, in its proportions and in the middle of the window.
std::string CheckScreenshot(const Picture& pic, int tolerance) {
  if (pic.Width != kWindowW || pic.Height != kWindowH)
    return "the screenshot is " + std::to_string(pic.Width) + " x " +
           std::to_string(pic.Height);
  // Where the image was drawn: the bounds of every pixel clearly brighter
  // than the background (no cell is dark).
  std::uint32_t x0 = pic.Width, y0 = pic.Height, x1 = 0, y1 = 0;
  for (std::uint32_t y = 0; y < pic.Height; ++y)
    for (std::uint32_t x = 0; x < pic.Width; ++x) {
      const Rgb c = pic.At(x, y);
      if (std::max({c.R, c.G, c.B}) > 80) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
    }
  if (x0 > x1) return "nothing but the page's black background was drawn";
  const double w = x1 - x0 + 1, h = y1 - y0 + 1;
  const std::string where = "the image was drawn at x " + std::to_string(x0) +
                            "-" + std::to_string(x1) + ", y " +
                            std::to_string(y0) + "-" + std::to_string(y1);
  // The viewer fits the whole image into the window at its own
  // proportions: as wide as the window, since the image is the wider.
  if (w < kWindowW * 0.99) return where + ": not as wide as the window";
  if (std::abs(w / h - double(kWidth) / kHeight) > 0.03 * kWidth / kHeight)
    return where + ": not in the image's proportions";
  if (std::abs((x0 + x1) / 2.0 - kWindowW / 2.0) > kWindowW * 0.01 ||
      std::abs((y0 + y1) / 2.0 - kWindowH / 2.0) > kWindowH * 0.01)
    return where + ": not in the middle of the window";
  // Each cell's middle third each way, clear of the edges that the drawing's
  // smoothing and JPEG blur, holds the cell's colour.
  for (int row = 0; row < kRows; ++row)
    for (int col = 0; col < kCols; ++col) {
      const auto cx0 =
          static_cast<std::uint32_t>(x0 + w * (3 * col + 1) / (3 * kCols));
      const auto cx1 =
          static_cast<std::uint32_t>(x0 + w * (3 * col + 2) / (3 * kCols));
      const auto cy0 =
          static_cast<std::uint32_t>(y0 + h * (3 * row + 1) / (3 * kRows));
      const auto cy1 =
          static_cast<std::uint32_t>(y0 + h * (3 * row + 2) / (3 * kRows));
      const Rgb& want = kColours[row][col];
      std::size_t total = 0, good = 0;
      Rgb bad{};
      for (std::uint32_t y = cy0; y < cy1; ++y)
        for (std::uint32_t x = cx0; x < cx1; ++x) {
          ++total;
          const Rgb c = pic.At(x, y);
          if (Near(c, want, tolerance))
            ++good;
          else
            bad = c;
        }
      if (total == 0 || good < total * 98 / 100)
        return where + "; the cell in row " + std::to_string(row) +
               ", column " + std::to_string(col) + " should be " +
               std::to_string(want.R) + "," + std::to_string(want.G) + "," +
               std::to_string(want.B) + " but only " + std::to_string(good) +
               " of its " + std::to_string(total) +
               " middle pixels are (one other is " + std::to_string(bad.R) +
               "," + std::to_string(bad.G) + "," + std::to_string(bad.B) + ")";
    }
  return {};
}

// Opens the page at `url` in headless Chromium and returns what is wrong
// with the screenshot, or nothing. The tiles load while the page runs; the
// first try gives the page ten seconds of the browser's virtual time (which
// runs ahead of the clock when the page is idle), later ones more, because a
// loaded machine may still be reading tiles when the first one ends. On a
// busy machine headless Chromium now and then takes its screenshot before the
// viewer's first frame (only the black page is captured) whatever the budget,
// so a try that shows nothing is repeated in a fresh browser; a page that is
// really broken fails every try and the report lists each of them.
std::string ScreenshotShowsTheGrid(const std::string& chromium,
                                   const std::string& url, int tolerance) {
  std::string failures;
  for (const char* budget : {"10000", "30000", "30000", "60000"}) {
    TempDir profile, shot;
    const std::string png = shot.File("page.png");
    const std::string log = shot.File("chromium.log");
    const int code =
        Run({chromium, "--headless", "--no-sandbox", "--disable-gpu",
             "--enable-unsafe-swiftshader", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update",
             "--disable-sync",
             // No name resolves and no proxy is asked: the page must work with
             // no network at all, reaching 127.0.0.1 alone (where a test's own
             // server may answer).
             "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
             "--no-proxy-server", "--user-data-dir=" + profile.Path().string(),
             "--window-size=" + std::to_string(kWindowW) + "," +
                 std::to_string(kWindowH),
             // With no window frame the page is laid out in the whole window.
             // Otherwise it is laid out in the window's inner size and the view
             // is enlarged to the whole window just for the screenshot, which
             // can capture the viewer's canvas stretched before it redraws.
             "--kiosk", std::string("--virtual-time-budget=") + budget,
             "--screenshot=" + png, url},
            log, profile.Path().string());
    Picture pic;
    std::string problem;
    if (code != 0)
      problem = "chromium exited with " + std::to_string(code);
    else if (!ReadPng(png, pic))
      problem = "no readable screenshot";
    else
      problem = CheckScreenshot(pic, tolerance);
    if (problem.empty()) return {};
    std::string out = ReadText(log);
    if (out.size() > 2000) out = out.substr(out.size() - 2000);
    failures += "With a budget of " + std::string(budget) + " ms: " + problem +
                "\nchromium's output:\n" + out + "\n";
  }
  return failures;
}

// Makes the grid's pyramid with the built command line and returns its page.
std::string MakePyramid(const TempDir& dir, const std::string& base,
                        std::vector<std::string> options) {
  const std::string raw = dir.File(base + "_" + std::to_string(kWidth) + "X" +
                                   std::to_string(kHeight) + ".raw");
  test::WriteBytes(raw, GridPixels());
  const std::string out = dir.File("site");
  fs::create_directories(out);
  std::vector<std::string> args = {TRELVI_CLI_PATH, "pyramid", raw, "-o",
                                   out + "/",       "-q"};
  args.insert(args.end(), options.begin(), options.end());
  const std::string log = dir.File("trelvi.log");
  const int code = Run(args, log, {});
  EXPECT_EQ(code, 0) << ReadText(log);
  // The page must show the pyramid without the image it was made from.
  fs::remove(raw);
  return out + "/" + base + ".html";
}

class ViewerPageInBrowser : public testing::Test {
 protected:
  void SetUp() override {
    chromium_ = FindChromium();
    if (chromium_.empty())
      GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh "
                      "installs it); the page is not opened in a browser";
    if (ViewerScriptFor(TRELVI_CLI_PATH).empty())
      GTEST_SKIP() << "openseadragon.min.js is not installed "
                      "(scripts/install-deps.sh installs it); no page is "
                      "written";
  }
  std::string chromium_;
};

// Lossless tiles, small enough that the grid's cells span several of them
// and the tiles' edges fall inside cells.
TEST_F(ViewerPageInBrowser, ShowsThePyramidOfPngTiles) {
  TempDir dir;
  const std::string page = MakePyramid(
      dir, "grid",
      {"--tile-format", "png", "--tile-size", "128", "--overlap", "0"});
  ASSERT_TRUE(fs::exists(page));
  const std::string problem =
      ScreenshotShowsTheGrid(chromium_, FileUrl(page), 24);
  EXPECT_TRUE(problem.empty()) << problem;
}

// The default JPEG tiles with their overlap, under a name that needs
// escaping in the page's URLs (a space and a non-ASCII letter).
TEST_F(ViewerPageInBrowser, ShowsTheDefaultJpegPyramidUnderAnEscapedName) {
  TempDir dir;
  const std::string page = MakePyramid(dir, "Grille \xC3\xA9t\xC3\xA9", {});
  ASSERT_TRUE(fs::exists(page));
  const std::string problem =
      ScreenshotShowsTheGrid(chromium_, FileUrl(page), 40);
  EXPECT_TRUE(problem.empty()) << problem;
}

// Our JPEG and PNG files as a browser decodes them: the grid converted by
// the command line, shown by a page of its own at the window's width.
TEST_F(ViewerPageInBrowser, DecodesOurJpegAndPngFiles) {
  for (const auto& [format, tolerance] :
       {std::pair<std::string, int>{"jpg", 40}, {"png", 8}}) {
    SCOPED_TRACE(format);
    TempDir dir;
    const std::string raw = dir.File("grid_" + std::to_string(kWidth) + "X" +
                                     std::to_string(kHeight) + ".raw");
    test::WriteBytes(raw, GridPixels());
    const std::string log = dir.File("trelvi.log");
    ASSERT_EQ(trelvi::Run({TRELVI_CLI_PATH, "convert", raw, "-f", format, "-q"},
                          log, {}),
              0)
        << ReadText(log);
    const std::string page = dir.File("show.html");
    const std::string html =
        "<!DOCTYPE html><html><body style=\"margin:0;background:#000;"
        "overflow:hidden\"><img src=\"grid." +
        format +
        "\" style=\"display:block;width:800px;height:400px;margin-top:"
        "100px\"></body></html>";
    test::WriteBytes(page, std::vector<std::uint8_t>(html.begin(), html.end()));
    const std::string problem =
        ScreenshotShowsTheGrid(chromium_, FileUrl(page), tolerance);
    EXPECT_TRUE(problem.empty()) << problem;
  }
}

// A web server for the browser on 127.0.0.1: the files of a folder (the
// page and OpenSeadragon's script) at /<name>, and /iiif/<path> passed on
// to an IIPImage server through cgi-fcgi, as a web server would, with the
// request's Host so that info.json names the image at this server. Each
// IIIF request's path and status go to a log, one a line.
constexpr const char* kIiifGateway = R"(
import http.server, os, subprocess, sys
root, fcgi, portfile, requests = sys.argv[1:5]

class Handler(http.server.BaseHTTPRequestHandler):
    def reply(self, status, headers, body):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path.split('?')[0]
        if path.startswith('/iiif/'):
            env = {'PATH': '/usr/bin:/bin', 'REQUEST_METHOD': 'GET',
                   'QUERY_STRING': 'IIIF=' + path[len('/iiif'):],
                   'REQUEST_URI': path, 'SERVER_NAME': '127.0.0.1',
                   'HTTP_HOST': self.headers.get('Host', '127.0.0.1')}
            out = subprocess.run(['cgi-fcgi', '-bind', '-connect', fcgi],
                                 env=env, capture_output=True).stdout
            head, _, body = out.partition(b'\r\n\r\n')
            status, headers = 200, []
            for line in head.decode('latin-1').split('\r\n'):
                k, _, v = line.partition(':')
                if k.lower() == 'status':
                    status = int(v.split()[0])
                elif k and k.lower() != 'content-length':
                    headers.append((k, v.strip()))
            with open(requests, 'a') as log:
                log.write('%d %s\n' % (status, path))
            self.reply(status, headers, body)
            return
        file = os.path.join(root, os.path.basename(path))
        if not os.path.isfile(file):
            self.reply(404, [], b'')
            return
        kind = 'text/html' if file.endswith('.html') else 'text/javascript'
        self.reply(200, [('Content-Type', kind)], open(file, 'rb').read())

    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
with open(portfile + '.part', 'w') as f:
    f.write(str(server.server_address[1]))
os.rename(portfile + '.part', portfile)
server.serve_forever()
)";

// The gateway above, running until this is gone.
class IiifGateway {
 public:
  IiifGateway(const std::string& root, const std::string& fcgiAddress,
              const TempDir& work)
      : requests_(work.File("requests.log")) {
    const std::string script = work.File("gateway.py");
    const std::string portFile = work.File("port");
    const std::string text = kIiifGateway;
    test::WriteBytes(script,
                     std::vector<std::uint8_t>(text.begin(), text.end()));
    const std::string log = work.File("gateway.log");
    pid_ = fork();
    if (pid_ == 0) {
      // Gone with the test, even one that dies before stopping it.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int in = open("/dev/null", O_RDONLY);
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      execl("/usr/bin/python3", "python3", script.c_str(), root.c_str(),
            fcgiAddress.c_str(), portFile.c_str(), requests_.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto giveUp =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pid_ > 0 && !fs::exists(portFile) &&
           waitpid(pid_, nullptr, WNOHANG) == 0 &&
           std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    port_ = std::atoi(ReadText(portFile).c_str());
  }
  ~IiifGateway() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  IiifGateway(const IiifGateway&) = delete;
  IiifGateway& operator=(const IiifGateway&) = delete;

  int Port() const { return port_; }
  // "<status> <path>" of every IIIF request so far, one a line.
  std::string Requests() const { return ReadText(requests_); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string requests_;
};

// A pyramidal TIFF of the grid, made one way; a row of the test below.
struct ServedGrid {
  const char* Name;
  // Writes the pyramid of the PPM `grid` to `tif`; false when it could not.
  std::function<bool(const std::string& grid, const std::string& tif)> Make;
  int Tolerance;
};

// The grid as a pyramidal TIFF, served by IIPImage's server over IIIF and
// shown by OpenSeadragon from its info.json, as a IIIF viewer shows a
// slide or a scan: the screenshot must show the whole grid, every tile in
// its place, and the server must have been asked for its tiles.
TEST_F(ViewerPageInBrowser, ShowsAPyramidalTiffServedByIipImage) {
  if (const std::string missing = test::IipServerMissing(); !missing.empty())
    GTEST_SKIP() << missing;
  if (!test::HaveCommand("vips")) GTEST_SKIP() << "vips missing";
  const ServedGrid rows[] = {
      {"libvips, JPEG tiles of 256",
       [](const std::string& grid, const std::string& tif) {
         return test::Shell("vips tiffsave " + test::Quote(grid) + " " +
                            test::Quote(tif) +
                            " --tile --pyramid --compression jpeg --Q 90 "
                            "--tile-width 256 --tile-height 256") == 0;
       },
       40},
      // Tiles of 128 put several tile edges inside each cell.
      {"libvips, Deflate tiles of 128",
       [](const std::string& grid, const std::string& tif) {
         return test::Shell("vips tiffsave " + test::Quote(grid) + " " +
                            test::Quote(tif) +
                            " --tile --pyramid --compression deflate "
                            "--tile-width 128 --tile-height 128") == 0;
       },
       24},
      {"ours, JPEG tiles of 256",
       [](const std::string& grid, const std::string& tif) {
         return test::MakeOwnPyramid(TRELVI_CLI_PATH, grid, tif, "");
       },
       40},
      {"ours, Deflate tiles of 128",
       [](const std::string& grid, const std::string& tif) {
         return test::MakeOwnPyramid(TRELVI_CLI_PATH, grid, tif,
                                     "--tile-codec deflate --tile-size 128");
       },
       24},
  };
  for (const ServedGrid& row : rows) {
    SCOPED_TRACE(row.Name);
    TempDir images, site, work, logs;
    const std::string grid = work.File("grid.ppm");
    test::WritePnm(grid, kWidth, kHeight, 3, GridPixels());
    ASSERT_TRUE(row.Make(grid, images.File("grid.tif")));
    test::IipServer server(images.Path().string(), logs.Path().string());
    ASSERT_TRUE(server.Started()) << server.Log();

    fs::copy_file(ViewerScriptFor(TRELVI_CLI_PATH),
                  site.File("openseadragon.min.js"));
    const std::string html =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
        "<style>html, body { margin: 0; height: 100%; background: #000; }"
        "#viewer { width: 100%; height: 100%; }</style>"
        "<script src=\"openseadragon.min.js\"></script></head><body>"
        "<div id=\"viewer\"></div><script>OpenSeadragon({id: \"viewer\", "
        "showNavigationControl: false, "
        "tileSources: \"/iiif/grid.tif/info.json\"});</script></body></html>";
    test::WriteBytes(site.File("index.html"),
                     std::vector<std::uint8_t>(html.begin(), html.end()));
    IiifGateway gateway(site.Path().string(), server.Address(), work);
    ASSERT_GT(gateway.Port(), 0) << ReadText(work.File("gateway.log"));

    const std::string problem = ScreenshotShowsTheGrid(
        chromium_,
        "http://127.0.0.1:" + std::to_string(gateway.Port()) + "/index.html",
        row.Tolerance);
    EXPECT_TRUE(problem.empty()) << problem << "\nIIIF requests:\n"
                                 << gateway.Requests() << server.Log();
    // The picture came from the server's tiles, every one of them served.
    const std::string requests = gateway.Requests();
    EXPECT_NE(requests.find("200 /iiif/grid.tif/info.json"), std::string::npos)
        << requests;
    EXPECT_NE(requests.find("/default.jpg"), std::string::npos) << requests;
    const std::string lines = "\n" + requests;
    EXPECT_EQ(lines.find("\n4"), std::string::npos) << requests;
    EXPECT_EQ(lines.find("\n5"), std::string::npos) << requests;
  }
}

}  // namespace
}  // namespace trelvi
