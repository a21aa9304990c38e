#pragma once

// The rows of a plain PNG (8 or 16 bits, grey, grey and alpha, RGB or RGBA,
// not interlaced, no tRNS) decoded without libpng: its IDAT stream inflated
// by ISA-L, several times faster than zlib, and its rows unfiltered here.
// Every other PNG is libpng's.

#include <cstdint>
#include <memory>
#include <string>

namespace trelvi::png {

class FastRows {
 public:
  // The file's rows when it is such a PNG of that size and sample layout
  // (channels 1 to 4, bits 8 or 16); null otherwise, or when it cannot be
  // opened.
  static std::unique_ptr<FastRows> Open(const std::string& fileName,
                                        std::uint32_t width,
                                        std::uint32_t height, int channels,
                                        int bits);
  ~FastRows();
  FastRows(const FastRows&) = delete;
  FastRows& operator=(const FastRows&) = delete;

  // The next row as the file stores it (16-bit samples most significant
  // byte first) into `into`; false for damage, the end of the data, or a
  // row past the last. Every later call fails too.
  bool Read(std::uint8_t* into);

 private:
  struct State;
  explicit FastRows(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace trelvi::png
