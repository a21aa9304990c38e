#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "engine/file_info.h"
#include "resize/imaging/resample.h"

namespace trelvi {

// A tile read in place, from the image it is part of: the rectangle at
// (X, Y) of a described image whose rows are stored as they are, its pixels
// made the tile's as a split makes them. Its size is in the tile's name.
struct TTileSource {
  TFileInfo Image;
  std::uint32_t X = 0, Y = 0;
};

// Resizes one tile on a thread of its own: reads it whole, scales it by
// Divider and writes the result, named with its new size and the tile's
// grid position, into the output folder (the source's folder unless Init
// names another). A tile is a headerless file of rows whose name carries
// its size: RAW for RGB at 8 or 16 bits, PIX for every other pixel type;
// the result is of the same kind and pixel type. The driver creates it, calls
// Init, Start, polls Finished, then reads Error and OutFileName. It never
// touches a window or an engine.
class TRawResize {
 public:
  TRawResize() = default;
  // Waits for a started thread: a worker always runs to the end of its tile.
  ~TRawResize();
  TRawResize(const TRawResize&) = delete;
  TRawResize& operator=(const TRawResize&) = delete;

  // The tile's pixels: format. OutFolder: where the result goes, with its
  // trailing separator; empty: beside the source.
  void Init(const std::string& inFile, long double aDivider, bool fast,
            const PixelFormat& format,
            const std::string& outFolder = std::string());
  // A RAW tile: bits 8 for three-byte pixels, 16 for three 16-bit samples.
  void Init(const std::string& inFile, long double aDivider, bool fast,
            int bits = 8, const std::string& outFolder = std::string());
  // Raises std::system_error when no thread can be started.
  void Start();
  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  void WaitFor();

  // Written before Start, read afterwards.
  bool FastMethod = false;
  std::string SrcFileName;
  long double Divider = 1.0L;
  PixelFormat Format = kRgb8;
  std::string OutFolder;
  // When set, the tile is read from here, and SrcFileName only names it as
  // the split would have. Only the filtered resize reads a source.
  std::optional<TTileSource> Source;
  // Written by the worker; read only once Finished() is true.
  std::string OutFileName;
  bool Error = false;
  // The source's rows could not be read whole (Error is set too).
  bool ReadError = false;

  // Options of the in-memory scaling (threads inside the tile).
  TScaleOptions ScaleOptions;

 private:
  void Execute();
  // The work itself; raises on any failure, which Execute turns into Error.
  void ResizeTile();
  // The filtered resize of the source into outName, a band of rows at a
  // time; a failure leaves no file of that name.
  void ResizeStreamed(std::int64_t width, std::int64_t height,
                      std::int64_t newWidth, std::int64_t newHeight,
                      const PixelFormat& format, const std::string& outName);

  std::thread thread_;
  std::atomic<bool> finished_{false};
};

// Length / divider rounded to the nearest whole number, ties to even, in
// extended precision. -1 when the result does not fit 32 bits or the
// divider is not a positive number.
std::int64_t ResizedLength(std::uint32_t length, long double divider);

}  // namespace trelvi
