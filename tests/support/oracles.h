#pragma once

// Independent programs as oracles: Debian's Python with Pillow and numpy,
// libvips' command line, ImageMagick, libjpeg-turbo's cjpeg, exiftool.
// Each test that needs one skips when it is missing (scripts/install-deps.sh
// installs them all).

#include <cstdint>
#include <string>
#include <vector>

namespace trelvi::test {

std::string Quote(const std::string& text);
// The exit status of a shell command.
int Shell(const std::string& command);
// A shell command's standard output.
std::string ShellOutput(const std::string& command);
bool HaveCommand(const std::string& name);

// Debian's /usr/bin/python3 when it has Pillow and numpy; empty otherwise.
// Never the python3 first on PATH, which may be another installation.
const std::string& PillowPython();
// Runs a Python script (its text) with arguments; its standard output, or
// "FAILED <status>" when it does not end with status 0.
std::string RunPython(const std::string& script,
                      const std::vector<std::string>& args);

// Pillow's decoding of an image file, converted to `mode` ("RGB", "L",
// "CMYK", "LA", "RGBA"; empty: the file's own mode): its samples, 8 bits
// each. Empty when Pillow cannot read it.
std::vector<std::uint8_t> PillowPixels(const std::string& file,
                                       const std::string& mode = "");

// Binary PPM (3 channels) or PGM (1 channel) of 8-bit samples, the input
// of cjpeg, ImageMagick and libvips.
void WritePnm(const std::string& file, std::uint32_t width,
              std::uint32_t height, int channels,
              const std::vector<std::uint8_t>& pixels);

// A picture that compresses as photographs do: smooth gradients, a few
// sharp edges and a little noise, of 1 (grey), 3 or 4 (CMYK) channels.
std::vector<std::uint8_t> PhotoPixels(std::uint32_t width, std::uint32_t height,
                                      int channels);

// Peak signal-to-noise ratio of two equal arrays of 8-bit samples, in dB;
// 1000 when they are equal.
double Psnr(const std::vector<std::uint8_t>& a,
            const std::vector<std::uint8_t>& b);

}  // namespace trelvi::test
