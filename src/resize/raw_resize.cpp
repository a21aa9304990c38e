/*
 * Resizes one tile on a worker thread. Execute fixes the rounding mode and runs ResizeTile, which
 * takes the tile's size and grid position from its name, sizes the result with ResizedLength and
 * chooses a path. The filtered resize streams bands of rows through ScaleFilteredRows, from the
 * tile file or, when Source is set, from rows of the larger image through TTileRows. The nearest
 * and reference paths load rows into a TImageData, scale it and save it. Any exception becomes
 * Error, and finished_ is published last so a poller that sees it also sees Error, ReadError and
 * OutFileName.
 */
#include "resize/raw_resize.h"

#include <pthread.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>

#include "engine/image_input.h"
#include "engine/naming.h"
#include "engine/row_converter.h"
#include "engine/utils.h"
#include "resize/imaging/buffered_stream.h"
#include "resize/imaging/image_data.h"

namespace trelvi {

// nearbyint follows the thread's rounding mode, which Execute sets to nearest-even: 25 / 2.0 gives
// 12.5, which becomes 12, while 27 / 2.0 gives 13.5, which becomes 14.
std::int64_t ResizedLength(std::uint32_t length, long double divider) {
  // The negated test returns -1 for a NaN divider as well as for zero or negative ones.
  if (!(divider > 0.0L)) return -1;
  const long double q =
      std::nearbyint(static_cast<long double>(length) / divider);
  // The negated test also rejects a NaN or infinite quotient, such as one produced by a tiny
  // divider.
  if (!(q <=
        static_cast<long double>(std::numeric_limits<std::int32_t>::max())))
    return -1;
  return static_cast<std::int64_t>(q);
}

namespace {

// The rows of a tile read in place: each source row read whole, its part
// made the tile's pixels. The split requires whole rows; so does this.
class TTileRows {
 public:
  // Opens a copy of the image's description with its metadata dropped, so rows convert without a
  // profile. from_ is the byte offset of column X within a row returned by ReadRow.
  TTileRows(const TTileSource& source, std::uint32_t width,
            const PixelFormat& format, bool& readError)
      : source_(source), readError_(readError), width_(width) {
    TFileInfo bare = source.Image;
    bare.Metadata.reset();  // the split's tiles are made without profile
    if (input_.Open(bare)) Fail();
    input_.SetColumns(source.X, width_);
    convert_ = RowConverter::Between(source.Image.Format, format,
                                     std::span<const std::uint8_t>{});
    if (!convert_) throw TImagingError("No conversion into the tile.");
    rowBytes_ = GetPixelsSize(format, width_, 1);
    from_ = std::size_t{source.X} * source.Image.Format.PixelBytes();
  }

  // first is relative to the tile, and source_.Y shifts it into the image. Each converted row
  // lands rowBytes_ further into the buffer.
  void Read(std::int32_t first, std::int32_t count, std::uint8_t* into) {
    for (std::int32_t i = 0; i < count; ++i) {
      const std::uint32_t row =
          source_.Y + static_cast<std::uint32_t>(first + i);
      if (input_.ReadRow(row) != input_.RowBytes()) Fail();
      convert_->Convert(input_.Row() + from_, into + i * rowBytes_, width_);
    }
  }

 private:
  // Setting the shared flag before throwing lets the driver tell a read failure from any other
  // Error.
  [[noreturn]] void Fail() {
    readError_ = true;
    throw TImagingError("Input file read error");
  }

  const TTileSource& source_;
  // This refers to the worker's ReadError, so a TTileRows must not outlive the worker.
  bool& readError_;
  ImageInput input_;
  const std::uint32_t width_;
  std::optional<RowConverter> convert_;
  std::int64_t rowBytes_ = 0;
  std::size_t from_ = 0;
};

}  // namespace

// Blocks until a started worker has finished its tile.
TRawResize::~TRawResize() { WaitFor(); }

void TRawResize::Init(const std::string& inFile, long double aDivider,
                      bool fast, const PixelFormat& format,
                      const std::string& outFolder) {
  SrcFileName = inFile;
  OutFileName.clear();
  Divider = aDivider;
  FastMethod = fast;
  Format = format;
  OutFolder = outFolder;
  Error = false;
  ReadError = false;
}

void TRawResize::Init(const std::string& inFile, long double aDivider,
                      bool fast, int bits, const std::string& outFolder) {
  // 16 selects kRgb16; any other value selects kRgb8.
  Init(inFile, aDivider, fast, bits == 16 ? kRgb16 : kRgb8, outFolder);
}

void TRawResize::Start() {
  // The store may be relaxed because starting the thread orders it before Execute runs.
  finished_.store(false, std::memory_order_relaxed);
  thread_ = std::thread([this] { Execute(); });
}

void TRawResize::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TRawResize::Execute() {
#if defined(__linux__)
  pthread_setname_np(pthread_self(), "TRawResizeTh");  // for debuggers
#endif
  // The sizes and the filter round to nearest, ties to even.
  std::fesetround(FE_TONEAREST);
  try {
    ResizeTile();
  } catch (...) {
    Error = true;
  }
  // The release store pairs with the acquire in Finished().
  finished_.store(true, std::memory_order_release);
}

void TRawResize::ResizeStreamed(std::int64_t width, std::int64_t height,
                                std::int64_t newWidth, std::int64_t newHeight,
                                const PixelFormat& format,
                                const std::string& outName) {
  const std::int64_t rowBytes = GetPixelsSize(format, width, 1);
  const TFilterKernel& kernel = GetFilterKernel(rfLanczos);
  std::optional<TBufferedStream> in;
  std::optional<TTileRows> rows;
  if (Source)
    rows.emplace(*Source, static_cast<std::uint32_t>(width), format, ReadError);
  else
    in.emplace(SrcFileName, TBufferedStream::Mode::Read);
  TBufferedStream out(outName, TBufferedStream::Mode::Create);
  try {
    // A file that ends early reads as zero from there on, as a whole tile
    // loaded from it would.
    auto read = [&](std::int32_t first, std::int32_t count,
                    std::uint8_t* into) {
      if (rows) return rows->Read(first, count, into);
      // first is widened to 64 bits by rowBytes. With rowBytes 30000 and first 100, at is
      // 3,000,000.
      const std::int64_t at = first * rowBytes, bytes = count * rowBytes;
      std::int64_t got = 0;
      // An offset past the end reads nothing, so the whole band is zero-filled.
      if (at <= in->Size()) {
        in->Seek(at);
        got = in->Read(into, bytes);
      }
      if (got < bytes)
        std::memset(into + got, 0, static_cast<std::size_t>(bytes - got));
    };
    auto write = [&](const std::uint8_t* rows, std::int32_t count) {
      out.Write(rows, count * GetPixelsSize(format, newWidth, 1));
    };
    // These casts fit because ResizeTile rejected sides above the int32 maximum, and ResizedLength
    // never exceeds it.
    ScaleFilteredRows(static_cast<std::int32_t>(width),
                      static_cast<std::int32_t>(height), format,
                      static_cast<std::int32_t>(newWidth),
                      static_cast<std::int32_t>(newHeight), kernel.Kernel,
                      kernel.Radius, read, write, ScaleOptions);
    if (in) in->Close();
    out.Close();
  } catch (...) {
    // A half-written file would pass for a whole tile by its name.
    try {
      out.Close();
    } catch (...) {
    }
    std::error_code ec;
    if (std::filesystem::is_regular_file(outName, ec))
      std::filesystem::remove(outName, ec);
    // Rethrown so that Execute records Error.
    throw;
  }
}

void TRawResize::ResizeTile() {
  std::uint32_t width = 0, height = 0;
  GetSizeFromName(SrcFileName, width, height);
  // A name without a size produces no output and no exception; OutFileName stays empty.
  if (width == 0 || height == 0) {
    OutFileName.clear();
    return;
  }
  const std::int64_t newWidth = ResizedLength(width, Divider);
  const std::int64_t newHeight = ResizedLength(height, Divider);

  std::string baseName, ext;
  SplitFileName(SrcFileName, baseName, ext);
  std::uint32_t col = 0, row = 0;
  GetTilePosFromName(SrcFileName, col, row);
  const std::string folder =
      OutFolder.empty() ? DirectoryPart(SrcFileName) : OutFolder;

  constexpr std::uint32_t kMax = std::numeric_limits<std::int32_t>::max();
  if (width > kMax || height > kMax) throw TImagingError("Image too large.");
  // -1 from ResizedLength means the divider was not positive, or the result exceeds the int32
  // range.
  if (newWidth < 0 || newHeight < 0) throw TImagingError("Invalid divider.");
  const PixelFormat format = Format;
  if (newWidth == 0 || newHeight == 0)
    throw TImagingError("New width or height is zero.");
  std::string name = folder + baseName + SizeSuffix(newWidth, newHeight);
  if (col != 0) name += TilePositionSuffix(col, row);
  name += "." + ext;
  if (Source) {
    // Only the filter's bands read in place, and only inside the image.
    const bool filtered = !FastMethod && !ScaleOptions.Reference &&
                          (newWidth != width || newHeight != height);
    // The sum is computed in 64 bits so that X + width cannot wrap past the image's bounds.
    if (!filtered || std::uint64_t{Source->X} + width > Source->Image.Width ||
        std::uint64_t{Source->Y} + height > Source->Image.Height)
      throw TImagingError("The tile cannot be read in place.");
  }
  // An unchanged size, the fast method or the reference option skips the filter and goes through
  // the in-memory path instead.
  if (!FastMethod && !ScaleOptions.Reference &&
      (newWidth != width || newHeight != height)) {
    // The filter reads the tile a band of rows at a time and writes each
    // band of its result as it is made: a tile of any height is never
    // whole in memory.
    ResizeStreamed(width, height, newWidth, newHeight, format, name);
    OutFileName = name;
    return;
  }
  TImageData image;
  // Only the rows that NearestIndices selects are loaded, which keeps memory to the output's
  // height in rows.
  if (FastMethod && !ScaleOptions.Reference) {
    // Nearest neighbour takes whole source rows: only those are read, and
    // the columns are picked from them as from the whole tile.
    LoadRawImageRows(SrcFileName, static_cast<std::int32_t>(width),
                     static_cast<std::int32_t>(height), format,
                     NearestIndices(static_cast<std::int32_t>(height),
                                    static_cast<std::int32_t>(newHeight)),
                     image);
    ScaleImage(image, static_cast<std::int32_t>(newWidth),
               static_cast<std::int32_t>(newHeight), rfNearest, ScaleOptions);
  } else {
    LoadRawImageFile(SrcFileName, static_cast<std::int32_t>(width),
                     static_cast<std::int32_t>(height), format, image);
    ScaleImage(image, static_cast<std::int32_t>(newWidth),
               static_cast<std::int32_t>(newHeight),
               FastMethod ? rfNearest : rfLanczos, ScaleOptions);
  }

  SaveRawImageFile(name, image);
  // OutFileName is set only after the save succeeds, so any failure leaves it empty.
  OutFileName = name;
}

}  // namespace trelvi
