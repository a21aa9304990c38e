/*
 * Encodes a whole image held in memory into JPEG through TurboJPEG and keeps the result as up to
 * three pieces for a gathered write. The constructor makes the handle, the ICC segments and an
 * output buffer sized for a maxSide square, once. Encode compresses into that fixed buffer, then
 * splits it after the JFIF segment, so that the profile sits between the two parts without the
 * compressed data being copied. Bytes and Write read the pieces left by the last Encode.
 */
#include "engine/formats/jpeg/jpeg_encoder.h"

#include <turbojpeg.h>

#include "engine/formats/jpeg/jpeg_icc.h"
#include "engine/write_all.h"

namespace trelvi {

namespace {

// Grey and grey + alpha get no chroma at all; a colour image gets 4:2:0 when ResolvedSubsampling
// says so and 4:4:4 otherwise.
int Subsampling(const JpegSettings& s, int channels) {
  if (channels <= 2) return TJSAMP_GRAY;
  return ResolvedSubsampling(s) == ChromaSubsampling::S420 ? TJSAMP_420
                                                           : TJSAMP_444;
}

int TurboPixelFormat(int channels) {
  switch (channels) {
    case 3:
      return TJPF_RGB;
    case 4:
      return TJPF_RGBA;  // the encoder skips the fourth byte
    default:
      return TJPF_GRAY;  // grey + alpha is stripped to grey first
  }
}

}  // namespace

JpegEncoder::JpegEncoder(const JpegSettings& settings, std::uint32_t maxSide,
                         int channels)
    : settings_(settings), channels_(channels), maxSide_(maxSide) {
  JpegIccSegments(settings_.IccProfile, iccSegments_);
  handle_ = tjInitCompress();
  // tjBufSize gives the worst case for a maxSide x maxSide image at this subsampling, so any image
  // within maxSide fits and TJFLAG_NOREALLOC can keep this buffer fixed.
  capacity_ = tjBufSize(static_cast<int>(maxSide), static_cast<int>(maxSide),
                        Subsampling(settings_, channels_));
  buffer_ = tjAlloc(static_cast<int>(capacity_));
  if (channels_ == 2) grey_.resize(std::size_t{maxSide} * maxSide);
}

JpegEncoder::~JpegEncoder() {
  if (buffer_) tjFree(buffer_);
  if (handle_) tjDestroy(static_cast<tjhandle>(handle_));
}

bool JpegEncoder::Encode(const std::uint8_t* pixels, std::uint32_t width,
                         std::uint32_t height, std::size_t stride,
                         std::string& error) {
  // Reset first, so that after a failed Encode, Bytes and Write hold nothing of the previous
  // image.
  pieceCount_ = 0;
  if (width == 0 || height == 0 || width > maxSide_ || height > maxSide_) {
    error = "tile size out of range";
    return false;
  }
  if (!handle_ || !buffer_) {
    error = "cannot start the JPEG encoder";
    return false;
  }
  // Keeps the first byte of each two-byte pixel: a row G0 A0 G1 A1 G2 A2 becomes G0 G1 G2, packed
  // at width bytes per row.
  if (channels_ == 2) {
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint8_t* in = pixels + y * stride;
      std::uint8_t* out = grey_.data() + std::size_t{y} * width;
      for (std::uint32_t x = 0; x < width; ++x) out[x] = in[2 * x];
    }
    pixels = grey_.data();
    stride = width;
  }
  unsigned long size = capacity_;
  if (tjCompress2(static_cast<tjhandle>(handle_), pixels,
                  static_cast<int>(width), static_cast<int>(stride),
                  static_cast<int>(height), TurboPixelFormat(channels_),
                  &buffer_, &size, Subsampling(settings_, channels_),
                  settings_.Quality, TJFLAG_NOREALLOC) != 0) {
    error = tjGetErrorStr2(static_cast<tjhandle>(handle_));
    return false;
  }
  // The profile goes after the start of image and the JFIF segment, where
  // readers look for it.
  std::size_t head = 2;
  // Example: an APP0 whose length field reads 16 gives head = 2 + 2 + 16 = 20, the start of image
  // and the whole JFIF segment. Without an APP0 right after the start, the profile follows the
  // start of image directly.
  if (size >= 6 && buffer_[2] == 0xFF && buffer_[3] == 0xE0)
    head += 2 + ((std::size_t{buffer_[4]} << 8) | buffer_[5]);
  // A length field pointing past the output cannot make the split run beyond it.
  if (head > size) head = size;
  pieces_[0] = {buffer_, head};
  pieceCount_ = 1;
  if (!iccSegments_.empty())
    pieces_[pieceCount_++] = {iccSegments_.data(), iccSegments_.size()};
  pieces_[pieceCount_++] = {buffer_ + head, size - head};
  return true;
}

std::vector<std::uint8_t> JpegEncoder::Bytes() const {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < pieceCount_; ++i) {
    const auto* p = static_cast<const std::uint8_t*>(pieces_[i].iov_base);
    bytes.insert(bytes.end(), p, p + pieces_[i].iov_len);
  }
  return bytes;
}

bool JpegEncoder::Write(const std::string& path, std::string& error) const {
  return WriteFilePieces(path, pieces_, pieceCount_, error);
}

}  // namespace trelvi
