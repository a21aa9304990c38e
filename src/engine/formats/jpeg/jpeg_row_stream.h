#pragma once

// JPEG files compressed through libjpeg as their rows arrive, one after
// another. An image held whole before it is encoded costs all of its rows;
// fed a row at a time, it costs only the compressor's own few dozen
// kilobytes, whatever its height. A pyramid keeps one stream per column of
// tiles, so that a tile row of a wide level never sits whole in memory.
//
// The stream writes its output through a small buffer straight into the
// file (opened for each flush, so that many streams do not hold a file
// descriptor each). The file is complete once the last row is in; a file
// that does not get that far is removed.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/formats/jpeg/jpeg_settings.h"

namespace trelvi {

class JpegRowStream {
 public:
  // channels 1-4 (grey, grey + alpha, RGB, RGBA), 8 bits; alpha is
  // dropped. The settings apply to every image, as JpegEncoder applies
  // them to whole images, so the same pixels give the same bytes.
  JpegRowStream(const JpegSettings& settings, int channels);
  // Drops an unfinished image, removing its file.
  ~JpegRowStream();
  JpegRowStream(const JpegRowStream&) = delete;
  JpegRowStream& operator=(const JpegRowStream&) = delete;

  // Begins an image of width x height pixels to be written to `path`. The
  // previous one must be finished (or aborted).
  bool Start(std::uint32_t width, std::uint32_t height, std::string path,
             std::string& error);
  // The image's next row: width x channels bytes. After the last row the
  // image is finished and its file complete.
  bool WriteRow(const std::uint8_t* row, std::string& error);
  // True between Start and the last row.
  bool Active() const { return active_; }
  // Drops the image in progress and removes its file.
  void Abort();

  // The compressor's bytes while an image is in progress, about: what a
  // pyramid reckons for its memory figure.
  static std::uint64_t MemoryBytes(std::uint32_t maxSide, int channels);

  // libjpeg's structures, reached from its callbacks.
  struct State;

 private:
  bool Flush(const std::uint8_t* data, std::size_t size);
  bool Fail(std::string& error);

  JpegSettings settings_;
  int channels_;
  std::unique_ptr<State> state_;
  std::string path_;
  std::uint32_t height_ = 0, rows_ = 0;
  bool active_ = false;
  bool created_ = false;  // the file exists
  int writeErrno_ = 0;
};

}  // namespace trelvi
