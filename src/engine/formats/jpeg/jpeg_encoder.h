#pragma once

// Turns a whole image's pixels, held in memory, into a JPEG file through
// TurboJPEG. The handle and the output buffer are made once, for the
// largest image it will be given, and reused for every image, so encoding
// allocates nothing per image. The settings are those of JpegRowStream, so
// an image encoded here is the file a row-fed stream must equal.

#include <sys/uio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/formats/jpeg/jpeg_settings.h"

namespace trelvi {

class JpegEncoder {
 public:
  // maxSide: the largest side it will be given; channels 1-4 (grey,
  // grey + alpha, RGB, RGBA), 8 bits each.
  JpegEncoder(const JpegSettings& settings, std::uint32_t maxSide,
              int channels);
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // Encodes width x height interleaved pixels, rows `stride` bytes apart;
  // alpha is dropped. The result stays valid until the next call. False
  // with `error` set on failure.
  bool Encode(const std::uint8_t* pixels, std::uint32_t width,
              std::uint32_t height, std::size_t stride, std::string& error);
  // The encoded file in memory (for tests; Write avoids this copy).
  std::vector<std::uint8_t> Bytes() const;
  // Writes the encoded file to `path`, replacing any file there. On
  // failure removes what it wrote and sets `error`.
  bool Write(const std::string& path, std::string& error) const;

 private:
  JpegSettings settings_;
  int channels_;
  std::uint32_t maxSide_;
  void* handle_ = nullptr;  // tjhandle
  unsigned char* buffer_ = nullptr;
  unsigned long capacity_ = 0;
  std::vector<std::uint8_t> iccSegments_;
  std::vector<std::uint8_t> grey_;  // grey + alpha images without alpha
  // The file as pieces: JPEG's start, the ICC segments, the rest.
  iovec pieces_[3] = {};
  int pieceCount_ = 0;
};

}  // namespace trelvi
