#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/file_info.h"
#include "engine/image_format.h"

typedef struct tiff TIFF;

namespace trelvi {

// Opens a TIFF through libtiff after making sure the program's silent
// warning and error handlers are installed; every TIFF open goes through here.
TIFF* OpenTiff(const std::string& fileName, const char* mode);

// Installs the two handlers that discard libtiff's messages. Idempotent.
void InstallTiffHandlers();

// libtiff's Compression tag value of a codec; JPEG only a pyramid's tiles
// take.
std::uint16_t CompressionTag(Compression codec);

// How long a run of rows copied from file to file may grow before it is
// handed to the kernel, and the boundary of the output where such a run is
// cut; 0 restores the defaults. For tests, which make the cuts happen in
// small files.
void SetCopyRunsForTest(std::uint64_t runBytes, std::uint64_t align);

// An in-memory "file" that keeps only what was written since `bytes` was
// last cleared: after one strip or tile is encoded it holds exactly that
// strip's or tile's bytes. How a codec of libtiff's own compresses pieces of
// an output on other threads than the output's.
struct TiffCapture {
  std::vector<std::uint8_t> bytes;
  std::uint64_t pos = 0;
  std::uint64_t size = 0;
};

// A TIFF opened for writing into capture, which must outlive it; null when
// libtiff cannot open it.
TIFF* OpenCaptureTiff(TiffCapture& capture);

// A TIFF output file under libtiff whose place in the file is kept here:
// the seek libtiff makes before every strip it appends costs no system
// call, and a strip's bytes may be copied by the kernel from another file
// (CopyNext) instead of passing through memory. Copies are gathered into
// runs; a failure of one is the next write's, or Flush's, or Close's.
class TiffOutputFile {
 public:
  // Creates (or empties) the file; null when it cannot be opened.
  static std::unique_ptr<TiffOutputFile> Create(const std::string& name);
  ~TiffOutputFile();
  TiffOutputFile(const TiffOutputFile&) = delete;
  TiffOutputFile& operator=(const TiffOutputFile&) = delete;

  // libtiff's handle on the file ("w" or "w8"), which closes the file when
  // it is closed; at most one. This object must outlive it.
  TIFF* Open(const char* mode);

  // The next data libtiff writes, Bytes bytes given as CopyMarker(), are
  // those at `from` instead.
  void CopyNext(const FileBytes& from) { next_ = from; }
  static std::uint8_t* CopyMarker();

  // The next data libtiff writes, `bytes` bytes given as CopyMarker(), only
  // take their place in the file: their bytes come later, through
  // WriteInto. How a piece of a tile reaches its place while the tile's
  // other rows are still to come.
  void LeaveNext(std::uint64_t bytes) { leave_ = bytes; }
  // Writes bytes at `at` of the file, inside what libtiff wrote or left;
  // false (and every later write failing) when they did not reach it.
  bool WriteInto(std::uint64_t at, const std::uint8_t* data,
                 std::uint64_t bytes);

  // Has the file system take the blocks of the file's first `bytes` bytes
  // now, without changing its size: no more than the file will hold, as
  // blocks beyond its end would stay taken. Where it cannot (another file
  // system, a full disk), the writes find out as before.
  void Reserve(std::uint64_t bytes);

  // Puts the gathered copies into the file; false when something did not
  // reach it.
  bool Flush();
  bool Failed() const { return failed_; }

 private:
  friend struct TiffOutputFileIo;  // libtiff's procedures on it
  TiffOutputFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  // Copies the gathered run, or with `whole` false only as much of it as
  // ends on a boundary of this file, the rest staying gathered.
  bool CopyRun(bool whole = true);
  bool WriteAt(const std::uint8_t* data, std::uint64_t bytes, std::uint64_t at);

  int fd_;
  std::string name_;
  std::uint64_t pos_ = 0, size_ = 0;
  bool failed_ = false;
  FileBytes next_;
  std::uint64_t leave_ = 0;
  // The run of copies gathered: from srcFd at srcAt to runAt here.
  int runFd_ = -1;
  std::uint64_t runFrom_ = 0, runAt_ = 0, runBytes_ = 0;
  std::vector<std::uint8_t> buffer_;  // only where the kernel cannot copy
};

// How the samples libtiff delivers for a row become the row in memory.
enum class TiffUnpack : std::uint8_t {
  Copy,     // as they are: 8, 16 or 32 bits, the delivered pixel format
  Bits,     // 1, 2 or 4-bit grey, widened to 8 bits
  Palette,  // 1 to 8-bit colour-map indices, looked up as 8-bit RGB
  Half,     // 16-bit half floats, widened to 32 bits
  Rgba,     // YCbCr that libtiff's RGBA interface converts, 8-bit RGB
};

// What an input holds and how it is delivered, worked out once from its
// tags.
struct TiffPixels {
  PixelFormat Format;  // the rows in memory
  StoredModel Stored = StoredModel::Rgb;
  bool StoredFloat = false;
  std::uint16_t FileBits = 0;     // bits per sample in the file
  std::uint16_t FileSamples = 0;  // samples per pixel in the file
  TiffUnpack Unpack = TiffUnpack::Copy;
  bool Invert = false;         // MinIsWhite: 0 is white in the file
  bool Premultiplied = false;  // associated alpha
};

// Examines the samples and the photometric interpretation of an open
// input: the pixels it delivers, or the refusal that says what it holds.
// A JPEG-compressed interleaved YCbCr file has libtiff convert it to RGB,
// which changes the size of its rows, so call this before asking for any
// row size.
std::string ExaminePixels(TIFF* tiff, TiffPixels& pixels);

// The largest band of tiles a tiled input may need in memory: one row of
// tiles, every sample plane. 1 GiB holds a band of 1024-pixel-high tiles of
// a 100000-pixel-wide 16-bit RGBA image; a header that asks for more (a
// single tile as tall as the image, say) is refused before anything is
// allocated.
inline constexpr std::uint64_t kMaxTileBandBytes = std::uint64_t{1} << 30;

// Bytes of one band of tiles of an image `width` pixels wide: tileHeight
// rows of the width rounded up to whole tiles, pixelBytes bytes per pixel
// over all sample planes. 0 when a size is 0 or the band would exceed
// kMaxTileBandBytes; never overflows, whatever the sizes.
std::uint64_t TileBandBytes(std::uint32_t width, std::uint32_t tileWidth,
                            std::uint32_t tileHeight, std::uint64_t pixelBytes);

// Delivers the rows of an open TIFF input as interleaved samples in the
// pixel format ExaminePixels gives, whatever the file's own layout: a
// planar-separate file is read plane by plane and interleaved, a tiled file
// one row of tiles at a time; packed bits, palettes and half floats are
// widened, MinIsWhite inverted and associated alpha un-premultiplied as
// each row arrives. Rows may be asked for from any row on, in increasing
// order.
class TiffRowReader {
 public:
  explicit TiffRowReader(TIFF* tiff);
  ~TiffRowReader();
  TiffRowReader(const TiffRowReader&) = delete;
  TiffRowReader& operator=(const TiffRowReader&) = delete;

  // Reads row into buffer (exactly rowBytes bytes); true on success. Fails,
  // rather than deliver pixels of another layout, when the file's rows are
  // not of a kind ExaminePixels accepts or do not fill exactly rowBytes.
  bool ReadRow(std::uint32_t row, std::uint8_t* buffer, std::uint32_t rowBytes);

  // Where row lies in the file as ReadRow delivers it: only for strips
  // stored uncompressed, interleaved, whole bytes in the machine's order,
  // with nothing to unpack, invert or un-premultiply, inside the file.
  bool RowInFile(std::uint32_t row, FileBytes& where);

  const TiffPixels& Pixels() const { return pixels_; }
  // Whether rows can be read at all: false for a layout it does not read.
  bool Usable() const { return usable_; }
  // The rows decoded together: a strip's, or a row of tiles'.
  std::uint32_t BlockRows() const {
    return rgba_ ? rgbaBandRows_ : tiled_ ? tileHeight_ : rowsPerStrip_;
  }

 private:
  // One sample plane read row after row through its own handle (an
  // interleaved file has one plane holding every sample). libtiff cannot
  // seek inside a compressed strip, so each plane keeps its own place.
  struct Plane {
    TIFF* Tiff = nullptr;
    bool Owned = false;  // opened here, closed here
    std::uint32_t NextRow = 0;
  };
  bool ReadScanline(Plane& plane, std::uint16_t sample, std::uint32_t row,
                    std::uint8_t* into);
  bool ReadFileRow(std::uint32_t row, std::uint8_t* into);
  // Where a row of a direct_ file lies; false when its strip does not hold
  // it inside the file.
  bool RowOffset(std::uint32_t row, std::uint64_t& at);
  bool ReadPlanes(std::uint32_t row, std::uint8_t* buffer);
  void Unpack(const std::uint8_t* fileRow, std::uint8_t* buffer) const;
  void Finish(std::uint8_t* buffer) const;
  bool PrepareRgba(std::uint32_t width, std::uint32_t height);
  bool ReadRgbaRow(std::uint32_t row, std::uint8_t* buffer);
  bool PrepareTiles(std::uint32_t width, std::uint32_t height,
                    std::uint16_t samples, bool separate);
  bool ReadTiledRow(std::uint32_t row, std::uint8_t* buffer);
  bool ReadBand(std::uint32_t band);

  TIFF* tiff_;
  bool usable_ = false;
  TiffPixels pixels_;
  std::uint32_t bits_ = 0;         // bits of one sample in the file
  std::uint32_t sampleBytes_ = 0;  // 1, 2 or 4; 1 for packed bits
  std::uint32_t rowsPerStrip_ = 1;
  // Uncompressed strips of one row each: libtiff reads them straight into
  // the row instead of through its own strip buffer.
  bool rowStrips_ = false;
  // Strips of several rows stored uncompressed, interleaved, whole bytes
  // in the machine's order: each row is read from the file on its own.
  // libtiff would read the whole strip into a buffer of its own first,
  // hundreds of megabytes for wide images in strips of many rows.
  bool direct_ = false;
  // Rows that lie in the file as they are delivered (RowInFile), and the
  // file's size, asked for once.
  bool plain_ = false;
  std::uint64_t fileSize_ = 0;
  std::uint64_t width_ = 0;       // pixels of one row
  std::uint64_t rowBytes_ = 0;    // one interleaved row as the file has it
  std::uint64_t planeBytes_ = 0;  // one row of one plane
  std::uint64_t outBytes_ = 0;    // one row in memory
  // The file's row, when it is not the row in memory; allocated once.
  std::unique_ptr<std::uint8_t[]> fileRow_;
  // Palette: the 8-bit red, green and blue of every index.
  std::array<std::uint8_t, 3 * 256> palette_{};
  std::vector<Plane> planes_;
  // One row of one sample plane, for planar-separate files only; allocated
  // once for the open file.
  std::unique_ptr<std::uint8_t[]> plane_;

  // Tiled files: the row of tiles holding the rows being asked for, read
  // whole (a tile is the smallest unit libtiff decodes) and kept until a
  // row of another band is wanted. The band holds its tiles one after the
  // other, plane by plane: tile t of plane s starts at (s * tilesAcross_ + t) *
  // tileBytes_.
  static constexpr std::uint32_t kNoBand = UINT32_MAX;
  bool tiled_ = false;
  std::uint32_t height_ = 0;
  std::uint32_t tileWidth_ = 0;
  std::uint32_t tileHeight_ = 0;
  std::uint32_t tilesAcross_ = 0;
  std::uint16_t bandPlanes_ = 1;    // sample planes in the band
  std::uint64_t tileBytes_ = 0;     // one tile of one plane
  std::uint64_t tileRowBytes_ = 0;  // one row of such a tile
  std::uint32_t loadedBand_ = kNoBand;
  std::unique_ptr<std::uint8_t[]> band_;  // allocated once for the open file

  // YCbCr through the RGBA interface: a strip, or a row of tiles, of
  // 32-bit RGBA pixels as libtiff's TIFFReadRGBAStrip and TIFFReadRGBATile
  // deliver them (bottom row first).
  bool rgba_ = false;
  std::uint32_t rgbaBandRows_ = 0;
  std::unique_ptr<std::uint32_t[]> rgbaBand_;
  std::unique_ptr<std::uint32_t[]> rgbaTile_;
};

}  // namespace trelvi
