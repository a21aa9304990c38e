/*
 * Runs outside programs through the shell and turns their exit codes, output and files into values
 * tests can compare. Pillow is found once and run through RunPython, and its decoded samples come
 * back through a temporary file. Quote wraps every argument so it reaches the program as one word.
 * The rest makes inputs and measures results: PNM files, photo-like samples and PSNR.
 */
#include "support/oracles.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "support/fixtures.h"

namespace trelvi::test {

// Single quotes stop all shell expansion. An embedded quote closes the string, adds an escaped
// quote and reopens it, so it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  // A command ended by a signal has no exit code and gives -1, so a check against 0 cannot pass.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ShellOutput(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  // A pipe that cannot be opened gives an empty string, the same as a command that printed
  // nothing.
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

bool HaveCommand(const std::string& name) {
  return Shell("command -v " + Quote(name) + " >/dev/null 2>&1") == 0;
}

const std::string& PillowPython() {
  // The static is evaluated once per run. The fixed path must be executable and must import both
  // modules; otherwise the empty string tells callers to skip.
  static const std::string found =
      access("/usr/bin/python3", X_OK) == 0 &&
              Shell(
                  "/usr/bin/python3 -c 'import PIL, numpy' "
                  ">/dev/null 2>&1") == 0
          ? std::string("/usr/bin/python3")
          : std::string();
  return found;
}

std::string RunPython(const std::string& script,
                      const std::vector<std::string>& args) {
  std::string command = PillowPython() + " -c " + Quote(script);
  for (const std::string& a : args) command += " " + Quote(a);
  // popen's text alone does not carry the exit code, so the shell prints it after the script's
  // output.
  command += "; echo \"STATUS $?\"";
  std::string out = ShellOutput(command);
  const std::size_t at = out.rfind("STATUS ");
  if (at == std::string::npos) return "FAILED";
  // The last marker is used, so earlier output that contains the word is ignored. For "hi\nSTATUS
  // 0\n", status is "0" and out is cut back to "hi\n".
  const std::string status = out.substr(at + 7, out.find('\n', at) - at - 7);
  out.resize(at);
  if (status != "0") return "FAILED " + status;
  return out;
}

std::vector<std::uint8_t> PillowPixels(const std::string& file,
                                       const std::string& mode) {
  if (PillowPython().empty()) return {};
  TempDir dir;
  const std::string out = dir.File("pixels");
  const char* script = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
if sys.argv[3]:
    im = im.convert(sys.argv[3])
open(sys.argv[2], 'wb').write(im.tobytes())
)";
  // The script skips conversion when mode is empty. The prefix test catches both forms of FAILED.
  if (RunPython(script, {file, out, mode}).rfind("FAILED", 0) == 0) return {};
  return ReadBytes(out);
}

void WritePnm(const std::string& file, std::uint32_t width,
              std::uint32_t height, int channels,
              const std::vector<std::uint8_t>& pixels) {
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f << (channels == 1 ? "P5" : "P6") << "\n"
    << width << " " << height << "\n255\n";
  f.write(reinterpret_cast<const char*>(pixels.data()),
          static_cast<std::streamsize>(pixels.size()));
}

std::vector<std::uint8_t> PhotoPixels(std::uint32_t width, std::uint32_t height,
                                      int channels) {
  std::vector<std::uint8_t> out(std::size_t{width} * height * channels);
  std::uint32_t noise = 12345;
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        // Each sample advances a linear congruential state, so the noise is the same on every run.
        noise = noise * 1103515245u + 12345u;
        const double fx = static_cast<double>(x) / width;
        const double fy = static_cast<double>(y) / height;
        double v = 128 + 90 * std::sin(6.0 * fx + 2.0 * c + 3.0 * fy) *
                             std::cos(4.0 * fy - c);
        // A disc and a bar with sharp edges.
        const double dx = fx - 0.6, dy = fy - 0.4;
        // The disc has radius 0.2 in fractions of the image, centred at (0.6, 0.4), and each
        // channel gets its own level.
        if (dx * dx + dy * dy < 0.04) v = 40 + 60 * c;
        if (x % 97 < 6) v = 230 - 50 * c;
        // The state's upper bits modulo 9, less 4, add -4 to +4 before clamping to 0..255.
        v += static_cast<int>((noise >> 16) % 9) - 4;
        out[i++] = static_cast<std::uint8_t>(std::lround(v < 0     ? 0
                                                         : v > 255 ? 255
                                                                   : v));
      }
  return out;
}

double Psnr(const std::vector<std::uint8_t>& a,
            const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  if (sum == 0) return 1000;
  // For four samples with one off by 1, the result is 10·log10(65025·4/1), about 54.2 dB.
  // Different sizes or empty input give 0.
  return 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

}  // namespace trelvi::test
