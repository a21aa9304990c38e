/*
 * Runs the built command-line program as a child process against files made in temporary folders,
 * then checks its exit code, its standard output and error lines, and the files it leaves. RunCli
 * forks, sends the child's streams into files, waits, and reads both streams back. The tests
 * expect code 0 for success, 1 for a refused or aborted operation, and 2 for a usage error.
 * Outputs are checked by decoding them with libtiff, with the program's own readers, and with
 * external tools when they are installed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <tuple>

#include "engine/format_table.h"
#include "engine/formats/png/png_file.h"
#include "engine/formats/psd/psd_reader.h"
#include "engine/utils.h"
#include "support/fixtures.h"
#include "support/metadata_fixture.h"
#include "support/oracles.h"

namespace trelvi {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// What one run left behind: the exit code (-1 until set) and the standard output and error, read
// back from their files.
struct Result {
  int Code = -1;
  std::string Out;
  std::string Err;
  // Splits Err on newlines; a trailing newline adds no empty last line, but empty lines in the
  // middle are kept, so "a\n\nb\n" gives {"a", "", "b"}.
  std::vector<std::string> ErrLines() const {
    std::vector<std::string> lines;
    std::string line;
    for (char c : Err) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
  }
  // Returns an empty string when nothing was written to standard error.
  std::string LastErrLine() const {
    auto lines = ErrLines();
    return lines.empty() ? std::string() : lines.back();
  }
};

// Starts the command line with its standard input from /dev/null and its
// output into files of dir; onStarted may act on the running child.
// program: a copy of the command line placed elsewhere, or the build's.
Result RunCli(const TempDir& dir, std::vector<std::string> args,
              const std::function<void(pid_t)>& onStarted = nullptr,
              const std::string& program = TRELVI_CLI_PATH) {
  // Both files live in dir and are removed before returning, so tests that count dir's entries see
  // the same number before and after a run.
  const std::string out = dir.File(".stdout"), err = dir.File(".stderr");
  // argv[0] is the program path, which execv also uses as the file to run.
  args.insert(args.begin(), program);
  const pid_t pid = fork();
  if (pid == 0) {
    // In the child, standard input comes from /dev/null, so the program can never wait on a
    // terminal for an answer.
    const int in = open("/dev/null", O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails; _exit skips the test framework's exit handlers and any
    // flushing of buffers copied from the parent.
    _exit(127);
  }
  // Runs while the child is still going, before waitpid; the interrupt test sends SIGINT from
  // here.
  if (onStarted) onStarted(pid);
  int status = 0;
  waitpid(pid, &status, 0);
  Result r;
  // A child killed by a signal reports 128 plus the signal number, as shells do: SIGINT (2) gives
  // 130.
  r.Code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  auto bytes = test::ReadBytes(out);
  r.Out.assign(bytes.begin(), bytes.end());
  bytes = test::ReadBytes(err);
  r.Err.assign(bytes.begin(), bytes.end());
  fs::remove(out);
  fs::remove(err);
  return r;
}

// Writes w × h pixels of 3 channels at 8 bits, with no header, and returns the path; the program
// reads the size from the _WxH part of the name, as in p_40X30.raw.
std::string WriteRaw(const TempDir& dir, const std::string& name,
                     std::uint32_t w, std::uint32_t h) {
  test::WriteBytes(dir.File(name), test::MakePixels(w, h, 3, 8));
  return dir.File(name);
}

TEST(Cli, VersionAndUsageErrors) {
  TempDir dir;
  const std::string raw = WriteRaw(dir, "p_300X300.raw", 300, 300);
  auto r = RunCli(dir, {"--version"});
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.Out, "trelvi 2.1.0\n");

  const std::vector<std::vector<std::string>> usage = {
      {},
      {"explode", raw},
      {"convert", raw, "--bogus"},
      {"convert", raw, "-f", "gif"},
      {"convert"},
      {"crop", raw, "--x", "1", "--y", "1", "--width", "5"},
      {"crop", raw, "--x", "-1", "--y", "1", "--width", "5", "--height", "5"},
      {"split", raw, "--tile", "255x300"},
      {"split", raw, "--tile", "30001x300"},
      {"split", raw, "--tile", "abc"},
      {"info", raw, "--raw-size", "10x"},
      {"info", raw, "--raw-size", "10x10"},
      {"info", raw, "--bits", "12"},
      {"thumbnail", raw},
      {"thumbnail", raw, dir.File("t.png"), "--size", "15"},
      {"thumbnail", raw, dir.File("t.png"), "--size", "2049"},
      {"thumbnail", raw, dir.File("t.png"), "--size", "big"},
      // The pyramidal TIFF's options: its tile sizes, and with it alone.
      {"convert", raw, "-f", "ptif", "--tile-size", "100"},
      {"convert", raw, "-f", "ptif", "--tile-size", "48"},
      {"convert", raw, "-f", "ptif", "--tile-size", "4112"},
      {"convert", raw, "-f", "ptif", "--tile-size", "-256"},
      {"convert", raw, "-f", "ptif", "--tile-codec", "webp"},
      {"convert", raw, "-f", "tif", "--tile-size", "256"},
      {"crop", raw, "--x", "0", "--y", "0", "--width", "5", "--height", "5",
       "-f", "tif-lzw", "--tile-codec", "deflate"},
      {"split", raw, "--tile", "300x300", "--subifd"},
      {"pyramid", raw, "--subifd"},
  };
  // Every entry is a usage error: an unknown command or option, a missing operand, an out-of-range
  // or malformed size, or a pyramidal-TIFF option used without -f ptif.
  for (const auto& args : usage) {
    r = RunCli(dir, args);
    EXPECT_EQ(r.Code, 2) << testing::PrintToString(args) << "\n" << r.Err;
  }
  // Compares only the first entry the iterator yields with the input.
  EXPECT_EQ(fs::directory_iterator(dir.Path())->path(), raw)
      << "nothing was written";
}

// Every command that writes an output names the format table's choices in
// its help, which the man page is made from.
TEST(Cli, TheFormatHelpNamesEveryOutputChoice) {
  TempDir dir;
  // Every choice in the window's order, the last after "or"; today's
  // choices first, as they have always been listed.
  const std::vector<std::string> names = OutputCliNames();
  std::string line = "Output format: ";
  for (std::size_t i = 0; i < names.size(); ++i)
    line += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  // rfind(text, 0) returns 0 only when line begins with text.
  EXPECT_EQ(line.rfind("Output format: tif, tif-lzw, raw, kro, tif-deflate, "
                       "tif-zstd",
                       0),
            0u)
      << line;
  for (const char* command : {"convert", "crop", "split", "resize", "merge"}) {
    const auto r = RunCli(dir, {command, "--help"});
    EXPECT_EQ(r.Code, 0) << command;
    // The trailing newline requires the whole list to sit on one line of the help.
    EXPECT_NE(r.Out.find(line + "\n"), std::string::npos) << r.Out;
  }
}

TEST(Cli, InfoPrintsTheInfoBox) {
  TempDir dir;
  // A sparse file: the size is what matters, not the pixels.
  const std::string name = dir.File("pano_40000X30000.raw");
  { std::ofstream f(name, std::ios::binary); }
  // 3,600,000,000 bytes is 40000 × 30000 × 3 channels at 8 bits, the size the name's tag implies.
  fs::resize_file(name, 3600000000ull);
  const auto r = RunCli(dir, {"info", name});
  EXPECT_EQ(r.Code, 0) << r.Err;
  // Numbers are grouped with dots; 40000 × 30000 = 1.2e9 pixels prints as 1.20 Gigapixels.
  EXPECT_EQ(r.Out,
            "Type: RAW\nFile size: 3.600.000.000\nWidth: 40.000\n"
            "Height: 30.000\nBits: 8\nChannels: 3\nPixels: RGB, 8-bit\nImage: "
            "1.20 Gigapixels\n");
}

// The info box's lines about metadata, when the input has it.
TEST(Cli, InfoNamesTheColourProfileAndTheMetadata) {
  TempDir dir;
  // %s takes the file's grouped size, which changes with each case's metadata, so it is filled in
  // per case.
  const std::string box =
      "Type: TIF\nFile size: %s\nWidth: 40\nHeight: 30\nBits: 8\n"
      "Channels: 3\nPixels: RGB, 8-bit\nImage: 1.20 Kilopixels\n";
  // Bytes from a simple formula, used as a profile that cannot be parsed.
  std::vector<std::uint8_t> noise(300);
  for (std::size_t i = 0; i < noise.size(); ++i)
    noise[i] = static_cast<std::uint8_t>(i * 37 + 11);
  // Change edits a default MetadataSpec, which on its own yields the first case's lines; Lines are
  // the info lines expected after the box, in order.
  struct Case {
    const char* Name;
    std::function<void(test::MetadataSpec&)> Change;
    std::vector<std::string> Lines;
  } cases[] = {
      {"everything",
       [](auto&) {},
       {"Colour profile: sRGB built-in", "Metadata: EXIF, GPS, XMP, IPTC"}},
      {"a profile Little CMS cannot read",
       [&noise](auto& s) {
         s.Icc = noise;
         s.Exif = s.Gps = false;
         s.Iptc.clear();
       },
       {"Colour profile: (unreadable)", "Metadata: XMP"}},
      {"EXIF alone",
       [](auto& s) {
         s.Icc.clear();
         s.Xmp.clear();
         s.Iptc.clear();
         s.Gps = false;
       },
       {"Metadata: EXIF"}},
      {"everything and a place on the map",
       [](auto& s) {
         s.Geo.PixelScale = {0.5, 0.5, 0};
         s.Geo.Tiepoints = {0, 0, 0, 500000, 5400000, 0};
         // Two bytes, '0' followed by a NUL, so the NUL is part of the tag value.
         s.Geo.GdalNoData = std::string("0", 2);
       },
       {"Colour profile: sRGB built-in", "Metadata: EXIF, GPS, XMP, IPTC",
        "Georeferenced: yes"}},
      {"a rotated map alone",
       [](auto& s) {
         s.Exif = s.Gps = s.Texts = false;
         s.Icc.clear();
         s.Xmp.clear();
         s.Iptc.clear();
         s.Geo.Transformation = {0.2, 0.05, 0, 500000, 0.04, -0.3, 0, 5400000,
                                 0,   0,    0, 0,      0,    0,    0, 1};
       },
       {"Georeferenced: yes"}},
      {"a nodata value places nothing",
       [](auto& s) {
         s.Icc.clear();
         s.Xmp.clear();
         s.Iptc.clear();
         s.Exif = s.Gps = false;
         // A no-data value alone, with no scale, tiepoints or transformation, prints no
         // Georeferenced line.
         s.Geo.GdalNoData = std::string("0", 2);
       },
       {}},
      {"strings and resolution only",
       [](auto& s) {
         s.Icc.clear();
         s.Xmp.clear();
         s.Iptc.clear();
         s.Exif = s.Gps = false;
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    test::MetadataSpec spec;
    c.Change(spec);
    const std::string input = dir.File("in.tif");
    test::WriteMetadataTiff(input, spec);
    const auto r = RunCli(dir, {"info", input});
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    // The buffer is the template's size plus 32 bytes for the size text; resize then trims it to
    // the length snprintf reports.
    std::string expected(box.size() + 32, '\0');
    expected.resize(static_cast<std::size_t>(
        std::snprintf(expected.data(), expected.size(), box.c_str(),
                      FormatGrouped(FileSizeByName(input)).c_str())));
    for (const std::string& line : c.Lines) expected += line + "\n";
    EXPECT_EQ(r.Out, expected);

    // Whatever Little CMS makes of the profile, it is copied as it is.
    TempDir out;
    // Converting into its own folder lets the output keep the name in.tif without meeting the
    // input.
    ASSERT_EQ(RunCli(dir, {"convert", input, "-o", out.Dir()}).Code, 0);
    EXPECT_EQ(test::ReadMetadataView(out.File("in.tif")).Icc, spec.Icc);
  }
}

// A pyramidal TIFF is described by its first level, and its levels are
// counted, whichever layout holds them.
TEST(Cli, InfoCountsThePyramidsLevels) {
  // The test is skipped, not failed, when vips is not installed.
  if (!test::HaveCommand("vips")) GTEST_SKIP() << "vips missing";
  TempDir dir;
  const std::string pnm = dir.File("in.pnm");
  test::WritePnm(pnm, 1000, 700, 3, test::PhotoPixels(1000, 700, 3));
  const std::string box =
      "Type: TIF\nFile size: %s\nWidth: 1.000\nHeight: 700\nBits: 8\n"
      "Channels: 3\nPixels: RGB, 8-bit\nImage: 700.00 Kilopixels\n";
  const struct {
    const char* Name;
    std::string VipsOptions;
    std::string Levels;
  } cases[] = {
      // 1000 x 700, 500 x 350 and 250 x 175, the first to fit a tile.
      {"main chain", "--tile --pyramid --tile-width 256 --tile-height 256",
       "Levels: 3\n"},
      {"SubIFDs",
       "--tile --pyramid --subifd --tile-width 256 --tile-height 256",
       "Levels: 3\n"},
      // Down to 125 x 87 with libvips' own tiles of 128.
      {"one more level in smaller tiles", "--tile --pyramid", "Levels: 4\n"},
      {"tiled without levels", "--tile", ""},
      {"striped", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string tif = dir.File("in.tif");
    // Rewrites in.tif with vips in each case's layout; the file is removed at the end of each
    // pass.
    ASSERT_EQ(test::Shell("vips tiffsave " + test::Quote(pnm) + " " +
                          test::Quote(tif) + " " + c.VipsOptions),
              0);
    const auto r = RunCli(dir, {"info", tif});
    EXPECT_EQ(r.Code, 0) << r.Err;
    std::string expected(box.size() + 32, '\0');
    expected.resize(static_cast<std::size_t>(
        std::snprintf(expected.data(), expected.size(), box.c_str(),
                      FormatGrouped(FileSizeByName(tif)).c_str())));
    // Files without levels print no Levels line at all.
    EXPECT_EQ(r.Out, expected + c.Levels);
    fs::remove(tif);
  }
}

// A block that cannot be kept is named once, whatever the number of
// outputs, and the operation goes on with the rest.
TEST(Cli, DroppedMetadataIsNamedOnceAndTheRestIsKept) {
  TempDir dir;
  struct Case {
    const char* Name;
    std::function<void(const std::string&)> Make;
    const char* Warning;
    bool ExifKept, XmpKept;
  } cases[] = {
      {"EXIF directory past the end of the file",
       [](const std::string& file) {
         test::WriteMetadataTiff(file, {});
         auto bytes = test::ReadBytes(file);
         // 34665 is the TIFF tag of the EXIF directory pointer; moving it far past the file's end
         // makes that block unreadable while the rest stays intact.
         ASSERT_TRUE(test::PatchEntryValue(bytes, 34665, 0xFFFFFF00u));
         test::WriteBytes(file, bytes);
       },
       "Metadata not copied: EXIF (unreadable)", false, true},
      {"XMP above 16 MiB",
       [](const std::string& file) {
         test::MetadataSpec spec;
         // 16 MiB plus one byte, just over the limit the warning names.
         spec.Xmp.assign((std::size_t{16} << 20) + 1, ' ');
         test::WriteMetadataTiff(file, spec);
       },
       "Metadata not copied: XMP (larger than 16 MiB)", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string input = dir.File("in.tif");
    c.Make(input);
    // Each case runs once with one output (convert) and once with several (split); the warning
    // must still appear only once.
    for (const bool split : {false, true}) {
      TempDir out;
      std::vector<std::string> args = {
          split ? "split" : "convert", input, "-o", out.Dir(), "-f", "tif-lzw"};
      if (split) args.insert(args.end(), {"--tile", "256x256"});
      auto r = RunCli(dir, args);
      EXPECT_EQ(r.Code, 0) << r.Err;
      EXPECT_EQ(r.ErrLines(),
                (std::vector<std::string>{c.Warning,
                                          "Operation completed successfully"}));
      // The 40 × 30 input fits in a single 256 × 256 tile, whose name carries the size and the
      // x1y1 grid position.
      const std::string file = out.File(split ? "in_40X30_x1y1.tif" : "in.tif");
      const test::TiffMetadataView v = test::ReadMetadataView(file);
      EXPECT_EQ(v.HasExif, c.ExifKept);
      EXPECT_EQ(!v.Xmp.empty(), c.XmpKept);
      // The blocks that could be kept, and the pixels, come through unchanged.
      EXPECT_EQ(v.Icc, test::SrgbProfile());
      EXPECT_EQ(v.Iptc, test::SampleIptc());
      EXPECT_TRUE(v.HasGps);
      EXPECT_EQ(test::ReadTiff(file).Pixels, test::MakePixels(40, 30, 3, 8));
    }
    // Quiet, the warning is all there is to say.
    TempDir out;
    // -q drops the success line but not the warning.
    const auto r = RunCli(dir, {"convert", input, "-o", out.Dir(), "-q"});
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.ErrLines(), std::vector<std::string>{c.Warning});
  }
}

TEST(Cli, ConvertWritesTheFileAndSaysSo) {
  TempDir dir, out;
  const std::string raw = WriteRaw(dir, "p_40X30.raw", 40, 30);
  auto r = RunCli(dir, {"convert", raw, "-f", "tif-lzw", "-o", out.Dir()});
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.LastErrLine(), "Operation completed successfully");
  EXPECT_EQ(test::ReadTiff(out.File("p.tif")).Pixels, test::ReadBytes(raw));
  // Messages go to standard error; standard output stays empty.
  EXPECT_EQ(r.Out, "");

  // Without -o, the output is written beside the input.
  r = RunCli(dir, {"convert", raw, "-f", "kro", "-q"});
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.Err, "") << "quiet success says nothing";
  EXPECT_TRUE(fs::exists(dir.File("p.kro")));
}

TEST(Cli, SyncWritesTheSameFileAndLeavesNoPartial) {
  TempDir dir, plain, synced;
  const std::string raw = WriteRaw(dir, "p_40X30.raw", 40, 30);
  for (const char* f : {"tif", "tif-lzw", "raw", "kro"}) {
    SCOPED_TRACE(f);
    // tif and tif-lzw both write p.tif, so -y lets the second run replace the first.
    auto r = RunCli(dir, {"convert", raw, "-f", f, "-y", "-o", plain.Dir()});
    ASSERT_EQ(r.Code, 0) << r.Err;
    r = RunCli(dir,
               {"convert", raw, "-f", f, "-y", "--sync", "-o", synced.Dir()});
    ASSERT_EQ(r.Code, 0) << r.Err;
  }
  // Each file from the run without --sync is compared with the file of the same name written with
  // it.
  for (const auto& e : fs::directory_iterator(plain.Path()))
    EXPECT_EQ(test::ReadBytes(synced.File(e.path().filename().string())),
              test::ReadBytes(e.path().string()))
        << e.path();
  EXPECT_EQ(std::distance(fs::directory_iterator(synced.Path()),
                          fs::directory_iterator()),
            3);  // p.tif twice, p_40X30.raw, p.kro
}

TEST(Cli, ExistingOutputIsKeptUnlessOverwriteIsGiven) {
  TempDir dir;
  const std::string raw = WriteRaw(dir, "p_4X3.raw", 4, 3);
  test::WriteBytes(dir.File("p.tif"), {1, 2, 3});
  // No yes can come from /dev/null, so the overwrite question ends the run with code 1 and the old
  // bytes stay.
  auto r = RunCli(dir, {"convert", raw});
  EXPECT_EQ(r.Code, 1);
  EXPECT_EQ(r.ErrLines(),
            (std::vector<std::string>{
                "Output file exists. Do you want to overwrite it?",
                "Operation aborted"}));
  EXPECT_EQ(test::ReadBytes(dir.File("p.tif")),
            (std::vector<std::uint8_t>{1, 2, 3}));

  r = RunCli(dir, {"convert", raw, "--overwrite"});
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(test::ReadTiff(dir.File("p.tif")).Pixels, test::ReadBytes(raw));
}

TEST(Cli, RefusalsShowTheWindowsMessagesAndWriteNothing) {
  TempDir dir;
  const std::string raw = WriteRaw(dir, "p_40X30.raw", 40, 30);
  test::WriteBytes(dir.File("notes.txt"), {1});
  // 1200 × 3 bytes and no size tag in the name, so the program has no width, height or bits to
  // use.
  test::WriteBytes(dir.File("photo.raw"),
                   std::vector<std::uint8_t>(1200 * 3, 5));
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> messages;
  } cases[] = {
      {{"convert", dir.File("notes.txt")}, {"Then file type is invalid"}},
      {{"convert", raw, "-o", dir.File("nowhere")},
       {"Output directory doesn't exists"}},
      {{"crop", raw, "--x", "40", "--y", "0", "--width", "1", "--height", "1"},
       {"X must >= 0 and < 40"}},
      {{"crop", raw, "--x", "0", "--y", "30", "--width", "1", "--height", "1"},
       {"Y must >= 0 and < 30"}},
      {{"crop", raw, "--x", "30", "--y", "0", "--width", "11", "--height", "1"},
       {"Width must > 0 and <= 10"}},
      {{"crop", raw, "--x", "0", "--y", "5", "--width", "1", "--height", "26"},
       {"Height must > 0 and <= 25"}},
      {{"convert", dir.File("photo.raw")}, {"Invalid width, height or bits"}},
      {{"convert", dir.File("photo.raw"), "--raw-size", "30x30", "--bits", "8"},
       {"Invalid width, height or bits"}},
      {{"merge", raw, dir.File("notes.txt")}, {"Then file type is invalid"}},
      {{"merge", dir.File("a_x1y1.raw"), dir.File("a_x2y2.raw")},
       {"The number of selected files must be : 4"}},
      {{"merge", raw}, {"Can't merge the selected files"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Entries are counted before and after each run, so a refusal must add no file.
    const auto before = std::distance(fs::directory_iterator(dir.Path()),
                                      fs::directory_iterator());
    const auto r = RunCli(dir, c.args);
    EXPECT_EQ(r.Code, 1);
    auto expected = c.messages;
    // Each refusal's own message is followed by the same status line.
    expected.push_back("Operation aborted");
    EXPECT_EQ(r.ErrLines(), expected);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()),
                            fs::directory_iterator()),
              before);
  }
}

// -f ptif with its options on the commands that write files; JPEG tiles
// asked for pixels they cannot hold are refused before anything is
// written, saying so.
TEST(Cli, PtifTakesItsTileOptionsAndRefusesJpegFor16Bits) {
  TempDir dir;
  const std::string raw = WriteRaw(dir, "p_600X300.raw", 600, 300);
  TempDir out;
  auto r =
      RunCli(dir, {"convert", raw, "-f", "ptif", "--tile-size", "128",
                   "--tile-codec", "zstd", "--subifd", "-o", out.Dir(), "-q"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  const std::string tiled = out.File("p.tif");
  TIFF* t = TIFFOpen(tiled.c_str(), "r");
  ASSERT_NE(t, nullptr);
  // Variable types match libtiff's fields: a 32-bit tile width, a 16-bit compression value and a
  // 16-bit SubIFD count with an offset array.
  std::uint32_t tile = 0;
  std::uint16_t codec = 0, subIfds = 0;
  toff_t* offsets = nullptr;
  EXPECT_EQ(TIFFGetField(t, TIFFTAG_TILEWIDTH, &tile), 1);
  EXPECT_EQ(tile, 128u);
  EXPECT_EQ(TIFFGetField(t, TIFFTAG_COMPRESSION, &codec), 1);
  EXPECT_EQ(codec, COMPRESSION_ZSTD);
  EXPECT_EQ(TIFFGetField(t, TIFFTAG_SUBIFD, &subIfds, &offsets), 1);
  EXPECT_EQ(subIfds, 3);  // 300 x 150, 150 x 75, 75 x 38
  TIFFClose(t);

  // Crop to ptif with a quality, replacing p.tif in out thanks to -y.
  r = RunCli(dir, {"crop", raw, "--x", "10", "--y", "10", "--width", "300",
                   "--height", "200", "-f", "ptif", "--quality", "75", "-o",
                   out.Dir(), "-y", "-q"});
  EXPECT_EQ(r.Code, 0) << r.Err;

  // A 16-bit input, which JPEG tiles cannot hold.
  test::TiffSpec deep;
  deep.Width = 64;
  deep.Height = 48;
  deep.Bits = 16;
  test::WriteTiff(dir.File("deep.tif"), deep);
  TempDir none;
  r = RunCli(dir, {"convert", dir.File("deep.tif"), "-f", "ptif",
                   "--tile-codec", "jpeg", "-o", none.Dir()});
  EXPECT_EQ(r.Code, 1);
  ASSERT_FALSE(r.ErrLines().empty());
  EXPECT_NE(r.ErrLines().front().find("JPEG tiles hold 8-bit grey or RGB"),
            std::string::npos)
      << r.Err;
  // The refusal comes before any output, even a partial one, is made.
  EXPECT_TRUE(fs::is_empty(none.Path()));
}

TEST(Cli, RawSizeTakesThePlaceOfTheDialog) {
  TempDir dir;
  const auto pixels = test::MakePixels(30, 40, 3, 8);
  test::WriteBytes(dir.File("photo.raw"), pixels);
  // --raw-size and --bits supply what a name's size tag would otherwise give.
  const auto r = RunCli(dir, {"convert", dir.File("photo.raw"), "--raw-size",
                              "30x40", "--bits", "8", "-f", "raw"});
  EXPECT_EQ(r.Code, 0) << r.Err;
  // The raw output's name gains the size tag that the input lacked.
  EXPECT_EQ(test::ReadBytes(dir.File("photo_30X40.raw")), pixels);
}

bool HasTool(const std::string& tool) {
  // command -v succeeds only for a command the shell can find; all output is discarded.
  return std::system(("command -v " + tool + " > /dev/null 2>&1").c_str()) == 0;
}

int Shell(const std::string& command) {
  // Returns std::system's status with output discarded; the command text reaches the shell exactly
  // as given.
  return std::system((command + " > /dev/null 2>&1").c_str());
}

// Every compressed output decodes to the input's colour pixels in libtiff,
// in our own reader, in tiffcp and in libvips: 8 and 16 bits, RGB and RGBA
// inputs, rows wide enough for the threads and rows that stay on one.
TEST(Cli, DeflateAndZstdOutputsRoundTripThroughEveryDecoder) {
  const bool vips = HasTool("vips");
  ASSERT_TRUE(HasTool("tiffcp"));
  for (const char* format : {"tif-deflate", "tif-zstd"})
    for (int bits : {8, 16})
      for (int channels : {3, 4})
        for (std::uint32_t w : {6000u, 33u}) {
          SCOPED_TRACE(testing::Message()
                       << format << " bits " << bits << " channels " << channels
                       << " w " << w);
          TempDir dir, out, plain;
          const std::uint32_t h = 5;
          test::TiffSpec spec;
          spec.Width = w;
          spec.Height = h;
          spec.Bits = bits;
          spec.Channels = channels;
          const auto pixels = test::MakePixels(w, h, channels, bits);
          test::WriteTiff(dir.File("p.tif"), spec, pixels);
          // Outputs are RGB, so the expected pixels are the input's with any alpha dropped.
          const auto rgb = test::DropAlpha(pixels, channels, bits);

          auto r = RunCli(dir, {"convert", dir.File("p.tif"), "-f", format,
                                "-o", out.Dir(), "-q"});
          ASSERT_EQ(r.Code, 0) << r.Err;
          const std::string packed = out.File("p.tif");
          const auto img = test::ReadTiff(packed);
          // A 4-channel input still comes out with 3 channels, at the input's depth.
          EXPECT_EQ(img.Channels, 3);
          EXPECT_EQ(img.Bits, bits);
          EXPECT_EQ(img.Pixels, rgb) << "libtiff";

          // The program's own reader decodes the packed file into an uncompressed copy, which is
          // compared again.
          r = RunCli(dir,
                     {"convert", packed, "-f", "tif", "-o", plain.Dir(), "-q"});
          ASSERT_EQ(r.Code, 0) << r.Err;
          EXPECT_EQ(test::ReadTiff(plain.File("p.tif")).Pixels, rgb)
              << "our reader";

          const std::string copied = dir.File("tiffcp.tif");
          // tiffcp decodes the packed file into an uncompressed copy.
          ASSERT_EQ(Shell("tiffcp -c none " + packed + " " + copied), 0);
          EXPECT_EQ(test::ReadTiff(copied).Pixels, rgb) << "tiffcp";
          if (vips) {
            const std::string v = dir.File("vips.tif");
            // The [compression=none] suffix is a libvips save option on the output name.
            ASSERT_EQ(
                Shell("vips copy " + packed + " '" + v + "[compression=none]'"),
                0);
            EXPECT_EQ(test::ReadTiff(v).Pixels, rgb) << "libvips";
          }
        }
}

TEST(Cli, TheLevelIsForDeflateAndZstdWithinTheirRanges) {
  TempDir dir;
  const auto pixels = test::MakePixels(3000, 20, 3, 8);
  test::WriteBytes(dir.File("p_3000X20.raw"), pixels);
  const std::string raw = dir.File("p_3000X20.raw");
  // Out-of-range or malformed levels, a level without -f, and a level on a format that has none
  // are all usage errors.
  const std::vector<std::vector<std::string>> usage = {
      {"-f", "tif-deflate", "--level", "0"},
      {"-f", "tif-deflate", "--level", "13"},
      {"-f", "tif-zstd", "--level", "20"},
      {"-f", "tif-zstd", "--level", "-1"},
      {"-f", "tif-zstd", "--level", "x"},
      {"--level", "5"},
      {"-f", "tif", "--level", "5"},
      {"-f", "tif-lzw", "--level", "5"},
      {"-f", "raw", "--level", "5"},
      {"-f", "kro", "--level", "5"},
  };
  for (const auto& extra : usage) {
    std::vector<std::string> args = {"convert", raw};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = RunCli(dir, args);
    EXPECT_EQ(r.Code, 2) << testing::PrintToString(extra) << "\n" << r.Err;
  }
  // The usage errors leave no output behind.
  EXPECT_FALSE(fs::exists(dir.File("p.tif")));

  // The ends of each range are accepted and change the file.
  for (const auto& [format, low, high] :
       {std::tuple<const char*, const char*, const char*>{"tif-deflate", "1",
                                                          "12"},
        {"tif-zstd", "1", "19"}}) {
    SCOPED_TRACE(format);
    std::vector<std::int64_t> sizes;
    // The runs are low, default and high; the empty string marks the run without --level.
    for (const char* level : {low, "", high}) {
      std::vector<std::string> args = {"convert", raw,  "-f",
                                       format,    "-y", "-q"};
      // *level is false only for the empty string, the default run.
      if (*level) args.insert(args.end(), {"--level", level});
      const auto r = RunCli(dir, args);
      ASSERT_EQ(r.Code, 0) << level << r.Err;
      EXPECT_EQ(test::ReadTiff(dir.File("p.tif")).Pixels, pixels);
      sizes.push_back(FileSizeByName(dir.File("p.tif")));
    }
    // Sizes are in the order low, default, high: the default must be strictly smaller than the
    // lowest level's file and no smaller than the highest's.
    EXPECT_GT(sizes[0], sizes[1]) << "the lowest level packs least";
    EXPECT_GE(sizes[1], sizes[2]) << "the highest level packs most";
  }
}

// --quality belongs to -f jpg alone, 1 to 100; PNG's --level is zlib's, 1
// to 9. Either outside its format or its range is a usage error, and the
// ends of each range are taken and change the file.
TEST(Cli, JpegQualityAndPngLevel) {
  TempDir dir;
  const auto pixels = test::MakePixels(600, 40, 3, 8);
  const std::string raw = dir.File("p_600X40.raw");
  test::WriteBytes(raw, pixels);
  // Quality only with -f jpg in 1..100; --level only with png in 1..9; everything else listed here
  // is a usage error.
  const std::vector<std::vector<std::string>> usage = {
      {"-f", "jpg", "--quality", "0"},  {"-f", "jpg", "--quality", "101"},
      {"-f", "jpg", "--quality", "x"},  {"--quality", "50"},
      {"-f", "png", "--quality", "50"}, {"-f", "tif", "--quality", "50"},
      {"-f", "jpg", "--level", "5"},    {"-f", "png", "--level", "0"},
      {"-f", "png", "--level", "10"},
  };
  for (const auto& extra : usage) {
    std::vector<std::string> args = {"convert", raw};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = RunCli(dir, args);
    EXPECT_EQ(r.Code, 2) << testing::PrintToString(extra) << "\n" << r.Err;
  }
  // No usage error wrote a file.
  EXPECT_FALSE(fs::exists(dir.File("p.jpg")));
  EXPECT_FALSE(fs::exists(dir.File("p.png")));

  for (const auto& [format, option, low, high] :
       {std::tuple<const char*, const char*, const char*, const char*>{
            "jpg", "--quality", "1", "100"},
        {"png", "--level", "1", "9"}}) {
    SCOPED_TRACE(format);
    const std::string file = dir.File(std::string("p.") + format);
    std::vector<std::int64_t> sizes;
    for (const char* value : {low, "", high}) {
      std::vector<std::string> args = {"convert", raw,  "-f",
                                       format,    "-y", "-q"};
      if (*value) args.insert(args.end(), {option, value});
      const auto r = RunCli(dir, args);
      ASSERT_EQ(r.Code, 0) << value << r.Err;
      sizes.push_back(FileSizeByName(file));
      // PNG pixels are checked only when a Python with Pillow is found.
      if (std::string(format) == "png" && !test::PillowPython().empty()) {
        EXPECT_EQ(test::PillowPixels(file, "RGB"), pixels) << value;
      }
    }
    // JPEG sizes must rise strictly with quality; PNG only has to be no larger at level 9 than at
    // level 1.
    if (std::string(format) == "jpg") {
      EXPECT_LT(sizes[0], sizes[1]) << "quality 1 is the smallest";
      EXPECT_LT(sizes[1], sizes[2]) << "quality 100 the largest";
    } else {
      EXPECT_GE(sizes[0], sizes[2]) << "level 9 packs most";
    }
  }
  // The default quality is 90.
  auto r = RunCli(dir, {"convert", raw, "-f", "jpg", "-y", "-q"});
  ASSERT_EQ(r.Code, 0);
  const auto byDefault = test::ReadBytes(dir.File("p.jpg"));
  r = RunCli(dir, {"convert", raw, "-f", "jpg", "-y", "-q", "--quality", "90"});
  ASSERT_EQ(r.Code, 0);
  EXPECT_EQ(test::ReadBytes(dir.File("p.jpg")), byDefault);
}

// A JPEG and a PNG in, through info and a crop; a file whose content is
// another format's refused with what it holds; a JPEG side too large for
// the format refused before anything is written.
TEST(Cli, JpegAndPngInputsAndTheirRefusals) {
  TempDir dir;
  const std::string raw = WriteRaw(dir, "p_300X200.raw", 300, 200);
  auto r = RunCli(dir, {"convert", raw, "-f", "png", "-q"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  r = RunCli(dir, {"info", dir.File("p.png")});
  EXPECT_EQ(r.Code, 0) << r.Err;
  // The info box must start with the PNG type line.
  EXPECT_EQ(r.Out.rfind("Type: PNG\n", 0), 0u) << r.Out;
  r = RunCli(dir, {"crop", dir.File("p.png"), "--x", "10", "--y", "20",
                   "--width", "100", "--height", "50", "-f", "jpg", "-q"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  r = RunCli(dir, {"info", dir.File("p.jpg")});
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out.rfind("Type: JPEG\n", 0), 0u) << r.Out;
  // The crop's 100 × 50 appears as the JPEG's size.
  EXPECT_NE(r.Out.find("Width: 100\nHeight: 50\n"), std::string::npos) << r.Out;

  // PNG bytes under a .tif name: the report names what the content holds, not the extension.
  fs::copy_file(dir.File("p.png"), dir.File("q.tif"));
  r = RunCli(dir, {"info", dir.File("q.tif")});
  EXPECT_EQ(r.Code, 1);
  EXPECT_NE(
      r.Err.find("The file holds a PNG image, not the TIF its extension says"),
      std::string::npos)
      << r.Err;

  // 65501 pixels wide, one past JPEG's 65500 limit.
  const std::string wide = WriteRaw(dir, "w_65501X1.raw", 65501, 1);
  r = RunCli(dir, {"convert", wide, "-f", "jpg", "-q"});
  EXPECT_EQ(r.Code, 1);
  EXPECT_NE(r.Err.find("JPEG images are limited to 65500 pixels a side"),
            std::string::npos)
      << r.Err;
  EXPECT_FALSE(fs::exists(dir.File("w.jpg")));
  // Neither the output nor its in-progress .partial name may exist.
  EXPECT_FALSE(fs::exists(dir.File("w.jpg.partial")));
}

TEST(Cli, SplitAndMergeRoundTrip) {
  TempDir dir, tiles, merged;
  const auto pixels = test::MakePixels(700, 300, 3, 16);
  test::WriteBytes(dir.File("big_700X300.raw"), pixels);
  auto r = RunCli(dir, {"split", dir.File("big_700X300.raw"), "--tile",
                        "256x256", "-o", tiles.Dir(), "-f", "tif"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tiles.Path()))
    names.push_back(e.path().string());
  // 700 × 300 in 256-pixel tiles is 3 columns (256, 256, 188) by 2 rows (256, 44), so 6 tiles.
  ASSERT_EQ(names.size(), 6u);
  std::vector<std::string> args = {"merge"};
  args.insert(args.end(), names.begin(), names.end());
  args.insert(args.end(), {"-o", merged.Dir(), "-f", "raw"});
  r = RunCli(dir, args);
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.LastErrLine(), "Operation completed successfully");
  // The merged file takes back the original name with its size tag.
  EXPECT_EQ(test::ReadBytes(merged.File("big_700X300.raw")), pixels);
}

TEST(Cli, PyramidWritesTheDescriptorAndTilesAndChecksItsLimits) {
  TempDir dir, out;
  const std::string raw = WriteRaw(dir, "p_300X200.raw", 300, 200);
  // Tile sizes, overlaps and qualities just outside their ranges, an unknown tile format, and -f
  // on pyramid are all usage errors.
  const std::vector<std::vector<std::string>> usage = {
      {"pyramid", raw, "--tile-size", "63"},
      {"pyramid", raw, "--tile-size", "4097"},
      {"pyramid", raw, "--overlap", "17"},
      {"pyramid", raw, "--overlap", "-1"},
      {"pyramid", raw, "--quality", "0"},
      {"pyramid", raw, "--quality", "101"},
      {"pyramid", raw, "--tile-format", "gif"},
      {"pyramid", raw, "-f", "tif"},
  };
  for (const auto& args : usage) {
    const auto r = RunCli(dir, args);
    EXPECT_EQ(r.Code, 2) << testing::PrintToString(args) << "\n" << r.Err;
  }
  // Compares only the first entry the iterator yields with the input.
  EXPECT_EQ(fs::directory_iterator(dir.Path())->path(), raw)
      << "nothing was written";

  auto r = RunCli(dir, {"pyramid", raw, "-o", out.Dir(), "--tile-size", "64",
                        "--overlap", "0", "--tile-format", "png", "-q"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  const auto dzi = test::ReadBytes(out.File("p.dzi"));
  EXPECT_EQ(std::string(dzi.begin(), dzi.end()),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Image xmlns=\"http://schemas.microsoft.com/deepzoom/2008\" "
            "Format=\"png\" Overlap=\"0\" TileSize=\"64\">\n"
            "<Size Width=\"300\" Height=\"200\"/>\n"
            "</Image>\n");
  // Level 9 is full size: 5 x 4 tiles of 64.
  EXPECT_TRUE(fs::exists(out.File("p_files/9/4_3.png")));
  // 300 / 64 rounds up to 5 columns (0..4) and 200 / 64 to 4 rows (0..3), so 4_3 is the last tile
  // and 5_0 lies past the edge; ceil(log2 300) = 9 is the full-size level.
  EXPECT_FALSE(fs::exists(out.File("p_files/9/5_0.png")));
  // Level 0 is a single tile.
  EXPECT_TRUE(fs::exists(out.File("p_files/0/0_0.png")));

  // Again: the question is declined without -y, and the pyramid stays.
  r = RunCli(dir, {"pyramid", raw, "-o", out.Dir()});
  EXPECT_EQ(r.Code, 1);
  EXPECT_TRUE(fs::exists(out.File("p_files/9/4_3.png")));
  r = RunCli(dir, {"pyramid", raw, "-o", out.Dir(), "-y", "-q"});
  EXPECT_EQ(r.Code, 0) << r.Err;
  // With -y the pyramid is replaced using the default options, giving JPEG tiles, and none of the
  // old PNG tiles remain.
  EXPECT_TRUE(fs::exists(out.File("p_files/9/1_0.jpg")));
  EXPECT_FALSE(fs::exists(out.File("p_files/9/4_3.png")));
}

// The command line finds the viewer's script in share/trelvi beside itself
// or in the folder above its own, as the build and an installed tree lay it
// out, wherever they are; without it the pyramid is written all the same,
// after a warning. Copies of the program show each layout.
TEST(Cli, PyramidFindsTheViewerScriptBesideTheProgramElseWarns) {
  struct Case {
    const char* Program;  // where the copy of trelvi is put
    const char* Script;   // where the script is put; null: nowhere
    bool Found;
  };
  const Case cases[] = {
      {"trelvi", nullptr, false},
      {"trelvi", "share/trelvi/openseadragon.min.js", true},
      {"usr/bin/trelvi", "usr/share/trelvi/openseadragon.min.js", true},
      // Only the program's folder and the one above it are looked in.
      {"usr/bin/trelvi", "share/trelvi/openseadragon.min.js", false},
      {"usr/bin/trelvi", "usr/share/openseadragon.min.js", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Program) + " with " +
                 (c.Script ? c.Script : "no script"));
    TempDir tree, dir, out;
    const fs::path program = tree.Path() / c.Program;
    fs::create_directories(program.parent_path());
    // The copy is made executable for its owner so it can run from its new place.
    fs::copy_file(TRELVI_CLI_PATH, program);
    fs::permissions(program, fs::perms::owner_all);
    // The script's text names the case, so the copy written into out can be matched to the script
    // that was found.
    const std::string script = std::string("// viewer for ") + c.Program;
    if (c.Script) {
      const fs::path at = tree.Path() / c.Script;
      fs::create_directories(at.parent_path());
      test::WriteBytes(at.string(),
                       std::vector<std::uint8_t>(script.begin(), script.end()));
    }
    const std::string raw = WriteRaw(dir, "p_300X200.raw", 300, 200);
    // Runs the copy, so the program searches relative to the copy's own folder.
    const auto r = RunCli(dir, {"pyramid", raw, "-o", out.Dir(), "-q"}, nullptr,
                          program.string());
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_TRUE(fs::exists(out.File("p.dzi")));
    if (c.Found) {
      EXPECT_EQ(r.Err, "");
      EXPECT_TRUE(fs::exists(out.File("p.html")));
      const auto copied = test::ReadBytes(out.File("openseadragon.min.js"));
      EXPECT_EQ(std::string(copied.begin(), copied.end()), script);
    } else {
      // A missing script gives exactly one warning line even with -q, and still exit code 0.
      EXPECT_EQ(r.ErrLines(),
                (std::vector<std::string>{
                    "Warning: openseadragon.min.js not found; the pyramid is "
                    "written without its page"}));
      EXPECT_FALSE(fs::exists(out.File("p.html")));
      EXPECT_FALSE(fs::exists(out.File("openseadragon.min.js")));
    }
  }
}

TEST(Cli, ResizeScalesToTheWidthAndRefusesSmallImages) {
  TempDir dir, out;
  const std::string raw = WriteRaw(dir, "wide_10000X200.raw", 10000, 200);
  auto r = RunCli(dir, {"resize", raw, "--width", "1000", "--fast", "-f", "raw",
                        "-o", out.Dir()});
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.LastErrLine(), "Operation completed successfully");
  // 10000 × 200 at width 1000 gives height 20 (ratio 10), so 1000 × 20 × 3 bytes.
  EXPECT_EQ(FileSizeByName(out.File("wide_1000X20.raw")), 1000 * 20 * 3);
  // The resize's temporary file must be gone after a successful run.
  EXPECT_FALSE(fs::exists(out.File("$$$TEMP$$$RESIZER$$$")));
  // Beside the input, in the input's own format, the output could replace
  // it: refused.
  r = RunCli(dir, {"resize", raw, "--width", "1000", "-f", "raw"});
  EXPECT_EQ(r.Code, 1);
  EXPECT_EQ(r.ErrLines(),
            (std::vector<std::string>{"Cannot overwrite input file",
                                      "Operation aborted"}));

  // 900 × 30 is far below the 10000 the message asks for.
  const std::string small = WriteRaw(dir, "small_900X30.raw", 900, 30);
  r = RunCli(dir, {"resize", small, "--width", "600"});
  EXPECT_EQ(r.Code, 1);
  EXPECT_EQ(r.ErrLines(),
            (std::vector<std::string>{
                "Width and height of the input file must be > 10000",
                "Operation aborted"}));
  // Width 511 is rejected as a usage error before any check of the image.
  EXPECT_EQ(RunCli(dir, {"resize", raw, "--width", "511"}).Code, 2);
}

// The composite of a PSD or PSB as interleaved rows; empty when unreadable.
std::vector<std::uint8_t> PsdComposite(const std::string& fileName) {
  psd::PsdReader reader;
  if (reader.Open(fileName) != psd::PsdOpenResult::Ok) return {};
  // Row size is 64-bit, so row times Height cannot overflow for large images.
  const std::uint64_t row = reader.Info().RowBytes();
  std::vector<std::uint8_t> all(row * reader.Info().Height);
  for (std::uint32_t y = 0; y < reader.Info().Height; ++y)
    if (!reader.ReadRow(y, all.data() + y * row)) return {};
  return all;
}

// The resize's last pass writes a PSD as it writes a RAW, from a RAW or a
// PSD input; and `info` tells a PSB's facts.
TEST(Cli, ResizeWritesAndReadsPsdAndInfoTellsAPsb) {
  TempDir dir, psdIn, out, ref;
  const std::string raw = WriteRaw(dir, "wide_10000X200.raw", 10000, 200);
  auto r = RunCli(dir, {"convert", raw, "-f", "psd", "-o", psdIn.Dir()});
  ASSERT_EQ(r.Code, 0) << r.Err;
  const std::string psdFile = psdIn.File("wide.psd");
  // The PSD written from the RAW must hold exactly the RAW's pixels.
  ASSERT_EQ(PsdComposite(psdFile), test::ReadBytes(raw));

  r = RunCli(dir,
             {"resize", raw, "--width", "1000", "-f", "raw", "-o", ref.Dir()});
  ASSERT_EQ(r.Code, 0) << r.Err;
  const auto expected = test::ReadBytes(ref.File("wide_1000X20.raw"));
  ASSERT_EQ(expected.size(), 1000u * 20 * 3);
  // RAW and PSD inputs must both resize to the pixels of the RAW-to-RAW reference.
  for (const std::string& input : {raw, psdFile}) {
    SCOPED_TRACE(input);
    TempDir o;
    r = RunCli(
        dir, {"resize", input, "--width", "1000", "-f", "psd", "-o", o.Dir()});
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(PsdComposite(o.File("wide.psd")), expected);
  }

  // 30001 pixels wide is written as a .psb, as the info run on pano.psb shows.
  const std::string wide = WriteRaw(dir, "pano_30001X2.raw", 30001, 2);
  r = RunCli(dir, {"convert", wide, "-f", "psd", "-o", out.Dir()});
  ASSERT_EQ(r.Code, 0) << r.Err;
  r = RunCli(dir, {"info", out.File("pano.psb")});
  ASSERT_EQ(r.Code, 0) << r.Err;
  // 30001 × 2 = 60002 pixels prints as 60.00 Kilopixels.
  EXPECT_EQ(
      r.Out,
      "Type: PSB\nFile size: 180.152\nWidth: 30.001\nHeight: 2\n"
      "Bits: 8\nChannels: 3\nPixels: RGB, 8-bit\nImage: 60.00 Kilopixels\n");
}

TEST(Cli, InterruptAbortsAndCleansUp) {
  TempDir dir;
  // A sparse 1.2 GB input: large enough to be interrupted mid-copy.
  const std::string input = dir.File("huge_20000X20000.raw");
  { std::ofstream f(input, std::ios::binary); }
  // 20000 × 20000 × 3 = 1.2e9 bytes, made sparse so the test writes almost nothing.
  fs::resize_file(input, 20000ull * 20000 * 3);
  const std::string output = dir.File("huge.kro");
  // Polls for at most 2000 × 5 ms = 10 s until the partial file reaches 1 MiB, then interrupts.
  const auto r = RunCli(dir, {"convert", input, "-f", "kro"}, [&](pid_t pid) {
    // Wait for the output (under its partial name until it is whole) to
    // appear and grow, then press Ctrl-C.
    for (int i = 0; i < 2000 && FileSizeByName(output + ".partial") < (1 << 20);
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(pid, SIGINT);
  });
  // Exit code 1, not 130, so the run ended through the program's own abort rather than by the
  // signal.
  EXPECT_EQ(r.Code, 1) << r.Err;
  EXPECT_EQ(r.LastErrLine(), "Operation aborted");
  EXPECT_FALSE(fs::exists(output));
  EXPECT_FALSE(fs::exists(output + ".partial"));
  // The input keeps its full size after the interrupt.
  EXPECT_EQ(FileSizeByName(input), 20000ll * 20000 * 3);
}

}  // namespace
}  // namespace trelvi

namespace trelvi {
namespace {

// `trelvi thumbnail`: the long side asked for (a smaller image keeps its
// own), the input's profile, an existing output replaced without asking.
TEST(Cli, ThumbnailSizesProfileAndReplacement) {
  TempDir dir;
  test::MetadataSpec spec;
  spec.Width = 600;
  spec.Height = 200;
  const std::string tif = dir.File("pano.tif");
  test::WriteMetadataTiff(tif, spec);
  const std::string raw = WriteRaw(dir, "s_100X40.raw", 100, 40);
  const struct {
    std::string input;
    std::vector<std::string> size;
    std::uint32_t w, h;
  } cases[] = {
      {tif, {}, 256, 85},  // the default size
      {tif, {"--size", "16"}, 16, 5},
      {tif, {"-s", "2048"}, 600, 200},  // smaller than asked: its own size
      {raw, {"--size", "50"}, 50, 20},
  };
  const std::string out = dir.File("thumb.png");
  // An existing output holding junk, which each run replaces.
  test::WriteBytes(out, {'o', 'l', 'd'});
  for (const auto& c : cases) {
    std::vector<std::string> args = {"thumbnail", c.input, out};
    args.insert(args.end(), c.size.begin(), c.size.end());
    const auto r = RunCli(dir, args);
    ASSERT_EQ(r.Code, 0) << r.Err;
    PngPicture png;
    std::string error;
    ASSERT_TRUE(ReadPngFile(out, 4096, png, error)) << error;
    EXPECT_EQ(png.Width, c.w) << c.input;
    EXPECT_EQ(png.Height, c.h) << c.input;
    // Only the TIFF input carries a profile; the RAW's thumbnail has none.
    EXPECT_EQ(png.IccProfile.empty(), c.input == raw);
  }
  PngPicture png;
  std::string error;
  // The file left by the last case is the 50 × 20 thumbnail of the RAW.
  ASSERT_TRUE(ReadPngFile(out, 4096, png, error));
  // A 50 x 20 of a 100 x 40: each pixel the mean of a 2 x 2 block.
  const std::vector<std::uint8_t> px = test::MakePixels(100, 40, 3, 8);
  for (std::uint32_t y : {0u, 7u, 19u})
    for (std::uint32_t x : {0u, 13u, 49u})
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (std::uint32_t j = 0; j < 2; ++j)
          for (std::uint32_t i = 0; i < 2; ++i)
            sum += px[((2 * y + j) * 100 + 2 * x + i) * 3 + c];
        // (sum + 2) / 4 is the mean rounded to nearest with halves up: a sum of 10 gives 3.
        EXPECT_EQ(png.Pixels[(y * 50 + x) * 3 + c], (sum + 2) / 4);
      }
  // Nothing but the inputs and the thumbnail: no temporary file.
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir.Path()))
    files += e.path().filename().string()[0] != '.';
  EXPECT_EQ(files, 3u);
}

TEST(Cli, ThumbnailThatCannotBeWrittenLeavesNothing) {
  TempDir dir;
  const std::string raw = WriteRaw(dir, "s_100X40.raw", 100, 40);
  // A folder that does not exist makes the write fail.
  auto r = RunCli(dir, {"thumbnail", raw, dir.File("no/such/t.png")});
  EXPECT_EQ(r.Code, 1);
  EXPECT_NE(r.Err.find("The thumbnail cannot be written"), std::string::npos)
      << r.Err;
  r = RunCli(dir, {"thumbnail", dir.File("missing.tif"), dir.File("t.png")});
  EXPECT_EQ(r.Code, 1);
  // A missing input fails before any thumbnail is written.
  EXPECT_FALSE(fs::exists(dir.File("t.png")));
}

}  // namespace
}  // namespace trelvi
