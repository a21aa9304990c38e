#pragma once

// The two halves of a format unit: a reader that delivers the rows of an
// input and a writer that takes the rows of an output. The engine chooses
// one of each when it opens an input or creates an output and then talks to
// it through these interfaces alone; everything a format knows (its header,
// its library, its compression) stays inside its unit.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/file_info.h"
#include "engine/image_metadata.h"

namespace trelvi {

class UiServices;

// The end of an output: whether every row and every structure the format
// needs after them reached the disk. An incomplete file is not a valid file.
struct [[nodiscard]] FinishResult {
  bool Complete = false;
};

// Bytes of a row as they lie in a file: Bytes bytes at Offset of the open
// file Fd, to be read while the reader that gave them is open.
struct FileBytes {
  int Fd = -1;
  std::uint64_t Offset = 0;
  std::uint32_t Bytes = 0;
};

// Delivers the rows of one open input.
class ImageReader {
 public:
  virtual ~ImageReader() = default;

  // Reads row `row` (0-based) into buffer, which holds rowBytes bytes: the
  // row in the pixel format the input was described with, samples in the
  // machine's byte order. Rows may be asked for in
  // any order a format allows (see the unit); asking in increasing order is
  // always allowed and is the cheap case. The result is the number of bytes
  // of the row the file held: rowBytes for a whole row, fewer for a row cut
  // short by the end of the file, 0 when nothing could be read. Bytes the
  // file did not hold are set to 0 (black).
  [[nodiscard]] virtual std::uint32_t ReadRow(std::uint32_t row,
                                              std::uint8_t* buffer,
                                              std::uint32_t rowBytes) = 0;

  // Only columns [first, first + count) of the rows read from now on are
  // needed. A format that can decode part of a row (JPEG) then decodes
  // little more than those, with the same pixels as a whole row has there,
  // and sets the rest of the buffer to 0; the others read whole rows.
  virtual void SetColumns(std::uint32_t /*first*/, std::uint32_t /*count*/) {}

  // Rows come in blocks of this many from row 0 (the last may be shorter),
  // and another reader of the same file reads any block, from its first
  // row on, at the cost this one would: readers of one file may then share
  // the blocks of a pass, each in increasing order. 0 (the default): rows
  // come out of one sequential decoder and are best read by one reader.
  virtual std::uint32_t IndependentRows() const { return 0; }

  // Where the bytes ReadRow would deliver for row lie in the file, when
  // they lie there as they are: stored uncompressed, in the machine's byte
  // order, with nothing to undo. A writer that stores rows as they are can
  // then have the kernel copy them, without their passing through memory.
  // False (the default) when they do not, or the file does not reach them.
  virtual bool RowInFile(std::uint32_t /*row*/, FileBytes& /*where*/) {
    return false;
  }
};

// The codec of an output whose format offers one; a codec is offered by the
// formats that write it and ignored by the others. Jpeg is lossy, and only
// the tiles of a pyramidal TIFF take it.
enum class Compression : std::uint8_t { None, Lzw, Deflate, Zstd, Jpeg };

// How a new output file is to be written. Fields a format does not know are
// ignored by it.
struct WriterOptions {
  std::string FileName;
  // The image the rows handed to WriteRow make: its pixel format is one of
  // those the format's row in the table says its writer takes, and its
  // metadata the blocks to store along with the pixels.
  ImageDescription Image;
  Compression Codec = Compression::None;
  // The codec's level; 0 is the codec's default.
  int Level = 0;
  // A lossy format's quality (JPEG: 1-100); 0 is the format's default.
  int Quality = 0;
  // The larger flavour of a format with a size limit (TIFF: BigTIFF), as
  // the format's output-name rule chose it.
  bool Large = false;
  // A TIFF of square tiles of TileSize pixels carrying its reduced levels
  // (Codec is then the tiles' codec, already chosen for the pixels); with
  // SubIfd the reduced levels hang from the first directory's SubIFDs
  // instead of following it in the main chain.
  bool Pyramid = false;
  std::uint32_t TileSize = 0;
  bool SubIfd = false;
  // What a writer with steps of its own says it is doing; may be empty.
  std::function<void(const std::string&)> OnStatus;

  std::uint32_t RowBytes() const {
    return static_cast<std::uint32_t>(Image.RowBytes());
  }
};

// Takes the rows of one output being created, in increasing row order.
class ImageWriter {
 public:
  virtual ~ImageWriter() = default;

  // Writes one whole row of RowBytes bytes; false when it did not reach the
  // file in full (every later row then fails too).
  [[nodiscard]] virtual bool WriteRow(std::uint32_t row,
                                      const std::uint8_t* data) = 0;

  // Where the next row may be put before WriteRow is called with it, so
  // that the writer need not copy it again: memory of the writer's that
  // stays the next row's until that WriteRow, or null.
  virtual std::uint8_t* NextRowSlot() { return nullptr; }

  // Whether WriteRowFrom takes rows: the writer stores them as they are.
  virtual bool TakesFileRows() const { return false; }
  // Writes one whole row whose bytes lie in another file (a reader's
  // RowInFile), copied there by the kernel, maybe only by Finish: that
  // reader stays open until then. False as WriteRow is. Only when
  // TakesFileRows says so.
  [[nodiscard]] virtual bool WriteRowFrom(std::uint32_t /*row*/,
                                          const FileBytes& /*bytes*/) {
    return false;
  }

  // Writes what the format needs after the rows and closes the file. Called
  // once; a writer destroyed without it closes the file as it stands.
  virtual FinishResult Finish() = 0;

  // What the person is told while the rows are written, when the format
  // has its own words for it (a pyramid writes tiles, not lines); null for
  // the operation's own text.
  virtual const char* RowText() const { return nullptr; }
};

// What an output-name rule knows of the output to be written.
struct OutputRequest {
  std::string BaseName;  // the caller's name, without extension
  // The output's image: its sizes, its pixel format and the metadata it
  // will store, for formats whose limits count them.
  ImageDescription Image;
  // Width × height × bytes per pixel, held (Image.PixelBytes()).
  std::uint64_t PixelBytes = 0;
  // What the output's metadata adds at most (MetadataBytes), held; 0 when
  // it keeps none.
  std::uint64_t MetadataBytes = 0;
  Compression Codec = Compression::None;
  bool ForceLarge = false;  // the caller needs the larger flavour
  // The base name carries the size already ("_<w>X<h>", as tile names do):
  // a format whose names carry their size does not add it again.
  bool NameHasSize = false;
  // A tiled pyramid of TileSize tiles (WriterOptions): its size counts
  // every level and the padding of its edge tiles.
  bool Pyramid = false;
  std::uint32_t TileSize = 0;
};

// The name an output gets and whether it is the larger flavour.
struct OutputName {
  std::string FileName;
  bool Large = false;
};

}  // namespace trelvi
