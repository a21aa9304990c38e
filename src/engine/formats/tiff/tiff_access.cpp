#include "engine/formats/tiff/tiff_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>

namespace trelvi {

namespace {
void TiffWarningHandler(const char*, const char*, va_list) {}
void TiffErrorHandler(const char*, const char*, va_list) {}

// Spreads one plane's row of samples over the interleaved row: sample s of
// every pixel, `stride` bytes apart.
template <std::size_t Bytes>
void Interleave(const std::uint8_t* plane, std::uint8_t* row,
                std::uint64_t pixels, std::size_t stride) {
  for (std::uint64_t x = 0; x < pixels; ++x) {
    for (std::size_t b = 0; b < Bytes; ++b) row[b] = plane[b];
    plane += Bytes;
    row += stride;
  }
}
}  // namespace

void InstallTiffHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetWarningHandler(TiffWarningHandler);
    TIFFSetErrorHandler(TiffErrorHandler);
  });
}

std::uint16_t CompressionTag(Compression codec) {
  switch (codec) {
    case Compression::Lzw:
      return COMPRESSION_LZW;
    case Compression::Deflate:
      return COMPRESSION_ADOBE_DEFLATE;
    case Compression::Zstd:
      return COMPRESSION_ZSTD;
    case Compression::Jpeg:
      return COMPRESSION_JPEG;
    case Compression::None:
      break;
  }
  return COMPRESSION_NONE;
}

TIFF* OpenTiff(const std::string& fileName, const char* mode) {
  InstallTiffHandlers();
  return TIFFOpen(fileName.c_str(), mode);
}

namespace {

tmsize_t CaptureRead(thandle_t, void*, tmsize_t) { return 0; }
tmsize_t CaptureWrite(thandle_t h, void* data, tmsize_t n) {
  auto* c = static_cast<TiffCapture*>(h);
  const auto* p = static_cast<const std::uint8_t*>(data);
  c->bytes.insert(c->bytes.end(), p, p + n);
  c->pos += static_cast<toff_t>(n);
  if (c->pos > c->size) c->size = c->pos;
  return n;
}
toff_t CaptureSeek(thandle_t h, toff_t off, int whence) {
  auto* c = static_cast<TiffCapture*>(h);
  if (whence == SEEK_SET)
    c->pos = off;
  else if (whence == SEEK_CUR)
    c->pos += off;
  else
    c->pos = c->size + off;
  return c->pos;
}
int CaptureClose(thandle_t) { return 0; }
toff_t CaptureSize(thandle_t h) { return static_cast<TiffCapture*>(h)->size; }
int CaptureMap(thandle_t, void**, toff_t*) { return 0; }
void CaptureUnmap(thandle_t, void*, toff_t) {}

}  // namespace

TIFF* OpenCaptureTiff(TiffCapture& capture) {
  InstallTiffHandlers();
  return TIFFClientOpen("capture", "w", &capture, CaptureRead, CaptureWrite,
                        CaptureSeek, CaptureClose, CaptureSize, CaptureMap,
                        CaptureUnmap);
}

namespace {

std::string Holds(const std::string& what) { return "The image holds " + what; }

std::string Bits(unsigned bits) { return std::to_string(bits) + "-bit"; }

// 1, 2 and 4-bit grey and palette samples: packed, from the most
// significant bit.
bool IsPacked(unsigned bits) { return bits == 1 || bits == 2 || bits == 4; }

}  // namespace

std::string ExaminePixels(TIFF* tiff, TiffPixels& p) {
  p = TiffPixels{};
  std::uint16_t bits = 0, samples = 0, format = SAMPLEFORMAT_UINT;
  // Both default to 1: a bilevel file may leave them out.
  if (TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits) != 1) bits = 0;
  if (TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples) != 1)
    samples = 0;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  p.FileBits = bits;
  p.FileSamples = samples;

  // The samples first: their type decides what any colour model can be.
  const bool isFloat = format == SAMPLEFORMAT_IEEEFP;
  if (format == SAMPLEFORMAT_INT) return Holds("signed integer samples");
  if (format != SAMPLEFORMAT_UINT && !isFloat)
    return Holds("samples of an undefined type");
  if (isFloat && bits != 16 && bits != 32)
    return Holds(Bits(bits) + " floating-point samples");
  if (!isFloat && bits == 32) return Holds("32-bit integer samples");
  if (!isFloat && bits != 8 && bits != 16 && !IsPacked(bits))
    return Holds(Bits(bits) + " samples");
  if (samples == 0) return Holds("no samples");

  // A file without the tag says nothing of its colours.
  std::uint16_t photometric = 0;
  if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1)
    return "The image does not say what its colours are";

  std::uint16_t extraCount = 0;
  std::uint16_t* extra = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) != 1)
    extraCount = 0;
  const auto premultiplied = [&] {
    return extraCount > 0 && extra && extra[0] == EXTRASAMPLE_ASSOCALPHA;
  };
  const SampleType sample = isFloat      ? SampleType::F32
                            : bits == 16 ? SampleType::U16
                                         : SampleType::U8;
  const auto tooMany = [&](const char* model) {
    return Holds(std::to_string(samples) + " " + model +
                 " samples per pixel without a colour meaning");
  };

  switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      if (samples > 2) return tooMany("grey");
      if (IsPacked(bits) && samples != 1)
        return Holds(Bits(bits) + " grey with alpha");
      p.Format = {IsPacked(bits) ? SampleType::U8 : sample, ColorModel::Grey,
                  samples == 2};
      p.Invert = photometric == PHOTOMETRIC_MINISWHITE;
      p.Premultiplied = samples == 2 && premultiplied();
      p.Stored = bits == 1 ? StoredModel::Bilevel : StoredModel::Grey;
      p.Unpack = IsPacked(bits)          ? TiffUnpack::Bits
                 : isFloat && bits == 16 ? TiffUnpack::Half
                                         : TiffUnpack::Copy;
      break;
    case PHOTOMETRIC_RGB:
      if (samples < 3)
        return Holds("RGB with " + std::to_string(samples) +
                     " samples per pixel");
      if (samples > 4) return tooMany("RGB");
      if (IsPacked(bits)) return Holds(Bits(bits) + " RGB samples");
      p.Format = {sample, ColorModel::Rgb, samples == 4};
      p.Premultiplied = samples == 4 && premultiplied();
      p.Stored = StoredModel::Rgb;
      p.Unpack = isFloat && bits == 16 ? TiffUnpack::Half : TiffUnpack::Copy;
      break;
    case PHOTOMETRIC_PALETTE: {
      if (samples != 1 || isFloat || bits == 16)
        return Holds("a palette of " + Bits(bits) + " indices in " +
                     std::to_string(samples) + " samples");
      std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
      if (TIFFGetField(tiff, TIFFTAG_COLORMAP, &r, &g, &b) != 1 || !r || !g ||
          !b)
        return Holds("a palette image without its colour map");
      p.Format = kRgb8;
      p.Stored = StoredModel::Palette;
      p.Unpack = TiffUnpack::Palette;
      break;
    }
    case PHOTOMETRIC_SEPARATED: {
      std::uint16_t inkSet = INKSET_CMYK;
      TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inkSet);
      if (inkSet != INKSET_CMYK) return Holds("inks other than CMYK");
      if (samples < 4 || samples > 5)
        return Holds(std::to_string(samples) + " inks");
      if (isFloat || IsPacked(bits))
        return Holds(Bits(bits) + (isFloat ? " floating-point" : "") +
                     " CMYK samples");
      p.Format = {sample, ColorModel::Cmyk, samples == 5};
      p.Premultiplied = samples == 5 && premultiplied();
      p.Stored = StoredModel::Cmyk;
      break;
    }
    case PHOTOMETRIC_YCBCR: {
      if (samples != 3 || bits != 8 || isFloat)
        return Holds(Bits(bits) + " YCbCr in " + std::to_string(samples) +
                     " samples");
      p.Format = kRgb8;
      p.Stored = StoredModel::Rgb;
      // libtiff converts JPEG's YCbCr to RGB when asked, but only for
      // interleaved samples; any other YCbCr goes through its RGBA
      // interface, which upsamples and converts at 8 bits.
      std::uint16_t compression = COMPRESSION_NONE;
      std::uint16_t planar = PLANARCONFIG_CONTIG;
      TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
      TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
      if (compression == COMPRESSION_JPEG && planar == PLANARCONFIG_CONTIG &&
          TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) == 1)
        break;
      char message[1024] = {};
      if (TIFFRGBAImageOK(tiff, message) != 1)
        return Holds("YCbCr that cannot be converted");
      p.Unpack = TiffUnpack::Rgba;
      break;
    }
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
      return Holds("Lab colours");
    default:
      return Holds("colours of photometric interpretation " +
                   std::to_string(photometric));
  }
  p.StoredFloat = isFloat;
  return {};
}

std::uint64_t TileBandBytes(std::uint32_t width, std::uint32_t tileWidth,
                            std::uint32_t tileHeight,
                            std::uint64_t pixelBytes) {
  if (width == 0 || tileWidth == 0 || tileHeight == 0 || pixelBytes == 0)
    return 0;
  // The rounded width stays below 2^33, and each further product is held
  // against the bound by a division before it is formed, so no step wraps.
  const std::uint64_t tiles =
      (std::uint64_t{width} + tileWidth - 1) / tileWidth;
  const std::uint64_t pixels = tiles * tileWidth;
  if (pixelBytes > kMaxTileBandBytes / pixels) return 0;
  const std::uint64_t rowBytes = pixels * pixelBytes;
  if (tileHeight > kMaxTileBandBytes / rowBytes) return 0;
  return rowBytes * tileHeight;
}

TiffRowReader::TiffRowReader(TIFF* tiff) : tiff_(tiff) {
  if (!tiff_ || !ExaminePixels(tiff_, pixels_).empty()) return;
  std::uint32_t width = 0, height = 0;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  const std::uint16_t bits = pixels_.FileBits, samples = pixels_.FileSamples;
  if (TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
      TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &height) != 1 || width == 0 ||
      height == 0)
    return;
  TIFFGetFieldDefaulted(tiff_, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff_, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip_);
  if (rowsPerStrip_ == 0 || rowsPerStrip_ > height) rowsPerStrip_ = height;
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff_, TIFFTAG_COMPRESSION, &compression);
  rowStrips_ = rowsPerStrip_ == 1 && compression == COMPRESSION_NONE;

  width_ = width;
  height_ = height;
  bits_ = bits;
  outBytes_ = width_ * pixels_.Format.PixelBytes();
  if (pixels_.Unpack == TiffUnpack::Rgba) {
    usable_ = PrepareRgba(width, height);
    return;
  }
  if (pixels_.Unpack == TiffUnpack::Palette) {
    std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (TIFFGetField(tiff_, TIFFTAG_COLORMAP, &r, &g, &b) != 1) return;
    // The colour map has 2^bits entries; each entry's high byte, whether
    // its writer stored v x 256 or v x 257.
    const unsigned entries = 1u << bits;
    for (unsigned i = 0; i < entries; ++i) {
      palette_[3 * i] = static_cast<std::uint8_t>(r[i] >> 8);
      palette_[3 * i + 1] = static_cast<std::uint8_t>(g[i] >> 8);
      palette_[3 * i + 2] = static_cast<std::uint8_t>(b[i] >> 8);
    }
  }
  sampleBytes_ = bits >= 8 ? bits / 8u : 1u;
  const bool separate = planar == PLANARCONFIG_SEPARATE && samples > 1;
  // Packed samples come one to a pixel: their rows are whole bytes.
  planeBytes_ = (width_ * bits + 7) / 8;
  rowBytes_ = bits >= 8 ? planeBytes_ * samples : planeBytes_;
  if (pixels_.Unpack != TiffUnpack::Copy) {
    fileRow_.reset(new (std::nothrow) std::uint8_t[rowBytes_]);
    if (!fileRow_) return;
  } else if (rowBytes_ != outBytes_) {
    return;
  }
  if (TIFFIsTiled(tiff_)) {
    usable_ = PrepareTiles(width, height, samples, separate);
    return;
  }
  // What libtiff delivers per call must be exactly the row the engine
  // expects, or one plane of it; anything else is another layout.
  const auto delivered = static_cast<std::uint64_t>(TIFFScanlineSize64(tiff_));
  if (delivered != (separate ? planeBytes_ : rowBytes_)) return;

  planes_.push_back({tiff_, false, 0});
  if (separate) {
    plane_.reset(new (std::nothrow) std::uint8_t[planeBytes_]);
    if (!plane_) return;
    // The other planes get handles of their own, opened like the engine's
    // input handle: without memory mapping, and at the same directory (a
    // pyramid's reduced level is not the first).
    const char* name = TIFFFileName(tiff_);
    const std::uint64_t directory = TIFFCurrentDirOffset(tiff_);
    for (std::uint16_t s = 1; s < samples; ++s) {
      TIFF* other = OpenTiff(name, "rm");
      if (!other) return;
      planes_.push_back({other, true, 0});
      if (TIFFCurrentDirOffset(other) != directory &&
          TIFFSetSubDirectory(other, directory) != 1)
        return;
    }
  }
  std::uint16_t fillOrder = FILLORDER_MSB2LSB;
  TIFFGetFieldDefaulted(tiff_, TIFFTAG_FILLORDER, &fillOrder);
  direct_ = compression == COMPRESSION_NONE && !separate && bits >= 8 &&
            fillOrder == FILLORDER_MSB2LSB &&
            (sampleBytes_ == 1 || !TIFFIsByteSwapped(tiff_));
  plain_ = direct_ && pixels_.Unpack == TiffUnpack::Copy && !pixels_.Invert &&
           !pixels_.Premultiplied;
  usable_ = true;
}

// ---------------------------------------------------------------------------
// Output file

namespace {
// What CopyMarker points at: never written, only compared with.
std::uint8_t copyMarker = 0;
// The largest run copied at once: copies are handed on at least this often.
constexpr std::uint64_t kCopyRunBytes = std::uint64_t{256} << 20;
// Where a long run is cut in this file. Measured on ext4, a file copied in
// runs that end off such a boundary takes about a tenth longer than the same
// file copied in runs cut on them, and longer than cp takes.
constexpr std::uint64_t kCopyAlign = std::uint64_t{2} << 20;
std::atomic<std::uint64_t> copyRunBytes{kCopyRunBytes};
std::atomic<std::uint64_t> copyAlign{kCopyAlign};
}  // namespace

void SetCopyRunsForTest(std::uint64_t runBytes, std::uint64_t align) {
  copyRunBytes = runBytes ? runBytes : kCopyRunBytes;
  copyAlign = align ? align : kCopyAlign;
}

std::uint8_t* TiffOutputFile::CopyMarker() { return &copyMarker; }

std::unique_ptr<TiffOutputFile> TiffOutputFile::Create(
    const std::string& name) {
  const int fd =
      ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return std::unique_ptr<TiffOutputFile>(new TiffOutputFile(fd, name));
}

TiffOutputFile::~TiffOutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

void TiffOutputFile::Reserve(std::uint64_t bytes) {
  if (bytes > 0 && bytes <= static_cast<std::uint64_t>(INT64_MAX))
    (void)::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
}

bool TiffOutputFile::WriteAt(const std::uint8_t* data, std::uint64_t bytes,
                             std::uint64_t at) {
  while (bytes > 0) {
    const ssize_t n = ::pwrite(fd_, data, bytes, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    at += static_cast<std::uint64_t>(n);
    bytes -= static_cast<std::uint64_t>(n);
  }
  return true;
}

// The gathered run, by the kernel where it can copy between the two files,
// else through a buffer of this object's.
bool TiffOutputFile::CopyRun(bool whole) {
  const std::uint64_t end = runAt_ + runBytes_, align = copyAlign;
  const std::uint64_t leave =
      whole || end % align >= runBytes_ ? 0 : end % align;
  while (runBytes_ > leave && !failed_) {
    loff_t from = static_cast<loff_t>(runFrom_),
           at = static_cast<loff_t>(runAt_);
    const ssize_t n =
        ::copy_file_range(runFd_, &from, fd_, &at, runBytes_ - leave, 0);
    if (n > 0) {
      runFrom_ += static_cast<std::uint64_t>(n);
      runAt_ += static_cast<std::uint64_t>(n);
      runBytes_ -= static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP ||
                  errno == EINVAL)) {
      if (buffer_.empty()) buffer_.resize(std::size_t{1} << 20);
      const std::size_t chunk = static_cast<std::size_t>(
          std::min<std::uint64_t>(runBytes_ - leave, buffer_.size()));
      ssize_t got;
      do {
        got = ::pread(runFd_, buffer_.data(), chunk,
                      static_cast<off_t>(runFrom_));
      } while (got < 0 && errno == EINTR);
      if (got > 0 &&
          WriteAt(buffer_.data(), static_cast<std::uint64_t>(got), runAt_)) {
        runFrom_ += static_cast<std::uint64_t>(got);
        runAt_ += static_cast<std::uint64_t>(got);
        runBytes_ -= static_cast<std::uint64_t>(got);
        continue;
      }
    }
    // A full disk, a file size limit, or a source that ended early.
    failed_ = true;
  }
  if (failed_) runBytes_ = 0;
  return !failed_;
}

bool TiffOutputFile::Flush() { return CopyRun(); }

bool TiffOutputFile::WriteInto(std::uint64_t at, const std::uint8_t* data,
                               std::uint64_t bytes) {
  if (failed_ || at > size_ || size_ - at < bytes || !Flush() ||
      !WriteAt(data, bytes, at))
    failed_ = true;
  return !failed_;
}

// libtiff's procedures on a TiffOutputFile.
struct TiffOutputFileIo {
  static TiffOutputFile& Of(thandle_t h) {
    return *static_cast<TiffOutputFile*>(h);
  }
  static tmsize_t Read(thandle_t h, void* data, tmsize_t size) {
    TiffOutputFile& f = Of(h);
    if (size < 0 || !f.Flush()) return -1;
    ssize_t n;
    do {
      n = ::pread(f.fd_, data, static_cast<std::size_t>(size),
                  static_cast<off_t>(f.pos_));
    } while (n < 0 && errno == EINTR);
    if (n > 0) f.pos_ += static_cast<std::uint64_t>(n);
    return n;
  }
  static tmsize_t Write(thandle_t h, void* data, tmsize_t size) {
    TiffOutputFile& f = Of(h);
    if (size < 0 || f.failed_) return -1;
    const auto bytes = static_cast<std::uint64_t>(size);
    if (data == TiffOutputFile::CopyMarker() && f.leave_ != 0) {
      // A place for bytes still to come: the file grows when they do.
      if (f.leave_ != bytes || !f.Flush()) {
        f.failed_ = true;
        return -1;
      }
      f.leave_ = 0;
    } else if (data == TiffOutputFile::CopyMarker()) {
      // Never the marker's own memory: only the copy it stands for.
      if (f.next_.Fd < 0 || f.next_.Bytes != bytes) {
        f.failed_ = true;
        return -1;
      }
      // Joined to the run when it follows on in both files; a run grown
      // long is copied up to its last boundary, its rest joined.
      const bool follows = f.runBytes_ > 0 && f.runFd_ == f.next_.Fd &&
                           f.runFrom_ + f.runBytes_ == f.next_.Offset &&
                           f.runAt_ + f.runBytes_ == f.pos_;
      if (f.runBytes_ > 0 &&
          !(follows ? f.runBytes_ < copyRunBytes || f.CopyRun(false)
                    : f.CopyRun()))
        return -1;
      if (f.runBytes_ == 0) {
        f.runFd_ = f.next_.Fd;
        f.runFrom_ = f.next_.Offset;
        f.runAt_ = f.pos_;
      }
      f.runBytes_ += bytes;
      f.next_ = FileBytes{};
    } else {
      if (!f.Flush() ||
          !f.WriteAt(static_cast<const std::uint8_t*>(data), bytes, f.pos_)) {
        f.failed_ = true;
        return -1;
      }
    }
    f.pos_ += bytes;
    f.size_ = std::max(f.size_, f.pos_);
    return size;
  }
  static toff_t Seek(thandle_t h, toff_t offset, int whence) {
    TiffOutputFile& f = Of(h);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = f.pos_;
    if (whence == SEEK_END) base = f.size_;
    // libtiff passes negative moves as their two's complement.
    f.pos_ = base + offset;
    return f.pos_;
  }
  static int Close(thandle_t h) {
    TiffOutputFile& f = Of(h);
    const bool flushed = f.Flush();
    const int closed = ::close(f.fd_);
    f.fd_ = -1;
    return flushed && closed == 0 ? 0 : -1;
  }
  static toff_t Size(thandle_t h) { return Of(h).size_; }
  static int Map(thandle_t, void**, toff_t*) { return 0; }
  static void Unmap(thandle_t, void*, toff_t) {}
};

TIFF* TiffOutputFile::Open(const char* mode) {
  InstallTiffHandlers();
  return TIFFClientOpen(name_.c_str(), mode, this, TiffOutputFileIo::Read,
                        TiffOutputFileIo::Write, TiffOutputFileIo::Seek,
                        TiffOutputFileIo::Close, TiffOutputFileIo::Size,
                        TiffOutputFileIo::Map, TiffOutputFileIo::Unmap);
}

bool TiffRowReader::RowInFile(std::uint32_t row, FileBytes& where) {
  std::uint64_t at = 0;
  if (!usable_ || !plain_ || !RowOffset(row, at)) return false;
  where.Fd = TIFFFileno(tiff_);
  where.Offset = at;
  where.Bytes = static_cast<std::uint32_t>(rowBytes_);
  return true;
}

bool TiffRowReader::RowOffset(std::uint32_t row, std::uint64_t& at) {
  if (!direct_ || row >= height_) return false;
  if (fileSize_ == 0) {
    struct stat st {};
    if (fstat(TIFFFileno(tiff_), &st) != 0 || st.st_size <= 0) return false;
    fileSize_ = static_cast<std::uint64_t>(st.st_size);
  }
  const std::uint32_t strip = row / rowsPerStrip_;
  const std::uint64_t first = std::uint64_t{strip} * rowsPerStrip_;
  const std::uint64_t rows =
      std::min<std::uint64_t>(rowsPerStrip_, height_ - first);
  int error = 0;
  const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tiff_, strip, &error);
  if (error != 0) return false;
  const std::uint64_t count =
      TIFFGetStrileByteCountWithErr(tiff_, strip, &error);
  // A strip the header claims beyond the file, or shorter than its rows,
  // is left to libtiff's reading, which knows what to make of it.
  if (error != 0 || offset == 0 || offset > fileSize_ ||
      count / rowBytes_ < rows)
    return false;
  at = offset + (row - first) * rowBytes_;
  return at <= fileSize_ && fileSize_ - at >= rowBytes_;
}

TiffRowReader::~TiffRowReader() {
  for (const Plane& plane : planes_)
    if (plane.Owned) TIFFClose(plane.Tiff);
}

bool TiffRowReader::ReadRow(std::uint32_t row, std::uint8_t* buffer,
                            std::uint32_t rowBytes) {
  if (!usable_ || rowBytes != outBytes_) return false;
  if (rgba_) return ReadRgbaRow(row, buffer);
  std::uint8_t* into = fileRow_ ? fileRow_.get() : buffer;
  if (!ReadFileRow(row, into)) return false;
  if (fileRow_) Unpack(fileRow_.get(), buffer);
  Finish(buffer);
  return true;
}

bool TiffRowReader::ReadFileRow(std::uint32_t row, std::uint8_t* into) {
  if (tiled_) return ReadTiledRow(row, into);
  // libtiff writes a whole scanline of the file's own layout; never let it
  // write more than the buffer it is given holds, whatever the header claims.
  const std::uint64_t target = planes_.size() > 1 ? planeBytes_ : rowBytes_;
  if (static_cast<std::uint64_t>(TIFFScanlineSize64(tiff_)) > target)
    return false;
  if (planes_.size() > 1) return ReadPlanes(row, into);
  std::uint64_t at = 0;
  if (!rowStrips_ && RowOffset(row, at)) {
    const int fd = TIFFFileno(tiff_);
    std::uint64_t done = 0;
    while (done < rowBytes_) {
      const ssize_t n = ::pread(fd, into + done, rowBytes_ - done,
                                static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::uint64_t>(n);
    }
    return true;
  }
  return ReadScanline(planes_[0], 0, row, into);
}

namespace {

// IEEE half to single precision, exactly (every half is a float).
float HalfToFloat(std::uint16_t h) {
  const std::uint32_t sign = std::uint32_t{h & 0x8000u} << 16;
  const std::uint32_t exponent = (h >> 10) & 0x1Fu;
  std::uint32_t mantissa = h & 0x3FFu;
  std::uint32_t bits;
  if (exponent == 0x1F) {
    bits = sign | 0x7F800000u | (mantissa << 13);  // infinity, NaN
  } else if (exponent != 0) {
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    // Subnormal: shifted until its leading bit is the implicit one.
    std::uint32_t e = 113;
    while (!(mantissa & 0x400u)) {
      mantissa <<= 1;
      --e;
    }
    bits = sign | (e << 23) | ((mantissa & 0x3FFu) << 13);
  }
  return std::bit_cast<float>(bits);
}

template <class T>
void InvertGrey(std::uint8_t* row, std::uint64_t pixels, unsigned channels) {
  for (std::uint64_t x = 0; x < pixels; ++x, row += channels * sizeof(T)) {
    T v;
    std::memcpy(&v, row, sizeof v);
    if constexpr (std::is_floating_point_v<T>)
      v = T{1} - v;
    else
      v = static_cast<T>(~v);
    std::memcpy(row, &v, sizeof v);
  }
}

// Associated alpha: each colour becomes stored x max / alpha, rounded and
// capped at max, and 0 where alpha is 0; floats are divided alone.
template <class T>
void Unpremultiply(std::uint8_t* row, std::uint64_t pixels, unsigned colours) {
  const unsigned channels = colours + 1;
  T px[5];
  for (std::uint64_t x = 0; x < pixels; ++x, row += channels * sizeof(T)) {
    std::memcpy(px, row, channels * sizeof(T));
    const T a = px[colours];
    if constexpr (std::is_floating_point_v<T>) {
      for (unsigned c = 0; c < colours; ++c)
        px[c] = a > T{0} ? px[c] / a : T{0};
    } else {
      constexpr std::uint64_t kMax = static_cast<T>(~T{0});
      if (a == kMax) continue;
      for (unsigned c = 0; c < colours; ++c)
        px[c] = a == 0 ? T{0}
                       : static_cast<T>(std::min<std::uint64_t>(
                             kMax, (px[c] * kMax + a / 2) / a));
    }
    std::memcpy(row, px, channels * sizeof(T));
  }
}

}  // namespace

void TiffRowReader::Unpack(const std::uint8_t* in, std::uint8_t* out) const {
  const std::uint64_t n = width_;
  switch (pixels_.Unpack) {
    case TiffUnpack::Bits: {
      // 0 .. 2^bits - 1 spread over 0 .. 255: x 255, x 85, x 17.
      const unsigned scale = 255u / ((1u << bits_) - 1);
      const unsigned perByte = 8 / bits_, mask = (1u << bits_) - 1;
      for (std::uint64_t x = 0; x < n; ++x) {
        const unsigned shift = 8 - bits_ * (1 + x % perByte);
        out[x] = static_cast<std::uint8_t>(((in[x / perByte] >> shift) & mask) *
                                           scale);
      }
      break;
    }
    case TiffUnpack::Palette: {
      const unsigned perByte = 8 / bits_, mask = (1u << bits_) - 1;
      for (std::uint64_t x = 0; x < n; ++x, out += 3) {
        const unsigned shift = 8 - bits_ * (1 + x % perByte);
        const unsigned i = (in[x / perByte] >> shift) & mask;
        std::memcpy(out, &palette_[3 * i], 3);
      }
      break;
    }
    case TiffUnpack::Half: {
      const std::uint64_t samples = n * pixels_.Format.Channels();
      for (std::uint64_t i = 0; i < samples; ++i) {
        std::uint16_t h;
        std::memcpy(&h, in + 2 * i, 2);
        const float f = HalfToFloat(h);
        std::memcpy(out + 4 * i, &f, 4);
      }
      break;
    }
    case TiffUnpack::Copy:
    case TiffUnpack::Rgba:
      break;
  }
}

void TiffRowReader::Finish(std::uint8_t* buffer) const {
  const PixelFormat& f = pixels_.Format;
  if (pixels_.Invert) {
    if (f.Sample == SampleType::U8)
      InvertGrey<std::uint8_t>(buffer, width_, f.Channels());
    else if (f.Sample == SampleType::U16)
      InvertGrey<std::uint16_t>(buffer, width_, f.Channels());
    else
      InvertGrey<float>(buffer, width_, f.Channels());
  }
  if (pixels_.Premultiplied) {
    if (f.Sample == SampleType::U8)
      Unpremultiply<std::uint8_t>(buffer, width_, f.ColorChannels());
    else if (f.Sample == SampleType::U16)
      Unpremultiply<std::uint16_t>(buffer, width_, f.ColorChannels());
    else
      Unpremultiply<float>(buffer, width_, f.ColorChannels());
  }
}

bool TiffRowReader::ReadScanline(Plane& plane, std::uint16_t sample,
                                 std::uint32_t row, std::uint8_t* into) {
  // A compressed strip is decoded from its start: a row further on (the
  // first row of a crop, say) is reached by reading the rows before it.
  if (rowStrips_) {
    // The strip is the row: read into place, without the copy out of
    // libtiff's strip buffer that a scanline read makes (a sixth of a
    // plain file's conversion). Byte order and fill order are put right
    // as for a scanline.
    const auto bytes = static_cast<tmsize_t>(TIFFScanlineSize64(plane.Tiff));
    return TIFFReadEncodedStrip(plane.Tiff,
                                TIFFComputeStrip(plane.Tiff, row, sample), into,
                                bytes) == bytes;
  }
  const std::uint32_t stripStart = row - row % rowsPerStrip_;
  std::uint32_t next = plane.NextRow >= stripStart && plane.NextRow <= row
                           ? plane.NextRow
                           : stripStart;
  plane.NextRow = UINT32_MAX;  // unknown until this read succeeds
  for (; next <= row; ++next)
    if (TIFFReadScanline(plane.Tiff, into, next, sample) != 1) return false;
  plane.NextRow = row + 1;
  return true;
}

namespace {
void InterleaveSamples(std::uint32_t sampleBytes, const std::uint8_t* plane,
                       std::uint8_t* row, std::uint64_t pixels,
                       std::size_t stride) {
  if (sampleBytes == 1)
    Interleave<1>(plane, row, pixels, stride);
  else if (sampleBytes == 2)
    Interleave<2>(plane, row, pixels, stride);
  else
    Interleave<4>(plane, row, pixels, stride);
}
}  // namespace

bool TiffRowReader::ReadPlanes(std::uint32_t row, std::uint8_t* buffer) {
  const std::size_t stride = planes_.size() * sampleBytes_;
  for (std::size_t s = 0; s < planes_.size(); ++s) {
    if (!ReadScanline(planes_[s], static_cast<std::uint16_t>(s), row,
                      plane_.get()))
      return false;
    InterleaveSamples(sampleBytes_, plane_.get(), buffer + s * sampleBytes_,
                      width_, stride);
  }
  return true;
}

bool TiffRowReader::PrepareTiles(std::uint32_t width, std::uint32_t height,
                                 std::uint16_t samples, bool separate) {
  std::uint32_t tileWidth = 0, tileHeight = 0, depth = 1;
  if (TIFFGetField(tiff_, TIFFTAG_TILEWIDTH, &tileWidth) != 1 ||
      TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &tileHeight) != 1)
    return false;
  // A stack of images in one file: its first slice alone would be delivered.
  TIFFGetFieldDefaulted(tiff_, TIFFTAG_IMAGEDEPTH, &depth);
  if (depth != 1) return false;
  // Packed samples: every tile must start on a byte of the row.
  if (bits_ < 8 && (std::uint64_t{tileWidth} * bits_) % 8 != 0) return false;

  // The band size is settled, and absurd tiles refused, before anything is
  // allocated or read; packed samples are counted as whole bytes there, more
  // than they take.
  const std::uint64_t bandBytes =
      TileBandBytes(width, tileWidth, tileHeight,
                    bits_ >= 8 ? std::uint64_t{samples} * sampleBytes_ : 1);
  if (bandBytes == 0) return false;
  const std::uint64_t planeSamples = separate ? 1 : samples;
  height_ = height;
  tileWidth_ = tileWidth;
  tileHeight_ = tileHeight;
  tilesAcross_ = static_cast<std::uint32_t>(
      (std::uint64_t{width} + tileWidth - 1) / tileWidth);
  bandPlanes_ = separate ? samples : 1;
  tileRowBytes_ = (std::uint64_t{tileWidth} * planeSamples * bits_ + 7) / 8;
  tileBytes_ = tileRowBytes_ * tileHeight;
  const std::uint64_t total = tileBytes_ * tilesAcross_ * bandPlanes_;
  // What libtiff decodes per tile must be exactly such a tile, or a tile
  // read would fill its place in the band only in part or overrun it:
  // anything else (subsampled chroma, deeper tiles) is another layout.
  if (static_cast<std::uint64_t>(TIFFTileSize64(tiff_)) != tileBytes_ ||
      total > bandBytes)
    return false;
  band_.reset(new (std::nothrow) std::uint8_t[total]);
  if (!band_) return false;
  tiled_ = true;
  return true;
}

bool TiffRowReader::ReadBand(std::uint32_t band) {
  loadedBand_ = kNoBand;  // a band read in part holds nothing to serve
  const std::uint32_t top = band * tileHeight_;
  std::uint8_t* into = band_.get();
  for (std::uint16_t s = 0; s < bandPlanes_; ++s)
    for (std::uint32_t t = 0; t < tilesAcross_; ++t, into += tileBytes_) {
      const std::uint32_t tile =
          TIFFComputeTile(tiff_, t * tileWidth_, top, 0, s);
      // The size given is the tile's place in the band: libtiff never
      // decodes more than that into it. A short tile (a truncated or
      // damaged file) is a failure, not a tile padded with old pixels.
      if (TIFFReadEncodedTile(tiff_, tile, into,
                              static_cast<tmsize_t>(tileBytes_)) !=
          static_cast<tmsize_t>(tileBytes_))
        return false;
    }
  loadedBand_ = band;
  return true;
}

bool TiffRowReader::ReadTiledRow(std::uint32_t row, std::uint8_t* buffer) {
  if (row >= height_) return false;
  const std::uint32_t band = row / tileHeight_;
  if (band != loadedBand_ && !ReadBand(band)) return false;

  // Tile t supplies pixels t * tileWidth_ on, as many as the row still has:
  // the padding of the last tile of the band is never copied.
  const std::uint8_t* tile =
      band_.get() +
      static_cast<std::size_t>((row % tileHeight_) * tileRowBytes_);
  if (bits_ < 8) {
    // One packed sample a pixel; tiles start on whole bytes.
    for (std::uint32_t t = 0; t < tilesAcross_; ++t, tile += tileBytes_) {
      const std::uint64_t first = std::uint64_t{t} * tileWidth_;
      const std::uint64_t count =
          std::min<std::uint64_t>(tileWidth_, width_ - first);
      std::memcpy(buffer + first * bits_ / 8, tile,
                  static_cast<std::size_t>((count * bits_ + 7) / 8));
    }
    return true;
  }
  const std::size_t pixelBytes = static_cast<std::size_t>(rowBytes_ / width_);
  for (std::uint16_t s = 0; s < bandPlanes_; ++s) {
    for (std::uint32_t t = 0; t < tilesAcross_; ++t, tile += tileBytes_) {
      const std::uint64_t first = std::uint64_t{t} * tileWidth_;
      const std::uint64_t count =
          std::min<std::uint64_t>(tileWidth_, width_ - first);
      std::uint8_t* into =
          buffer + static_cast<std::size_t>(first) * pixelBytes;
      if (bandPlanes_ == 1)
        std::memcpy(into, tile, static_cast<std::size_t>(count) * pixelBytes);
      else
        InterleaveSamples(sampleBytes_, tile, into + s * sampleBytes_, count,
                          pixelBytes);
    }
  }
  return true;
}

bool TiffRowReader::PrepareRgba(std::uint32_t width, std::uint32_t height) {
  height_ = height;
  std::uint64_t bandBytes = 0;
  if (TIFFIsTiled(tiff_)) {
    std::uint32_t tw = 0, th = 0;
    if (TIFFGetField(tiff_, TIFFTAG_TILEWIDTH, &tw) != 1 ||
        TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &th) != 1)
      return false;
    bandBytes = TileBandBytes(width, tw, th, 4);
    if (bandBytes == 0 || std::uint64_t{tw} * th * 4 > bandBytes) return false;
    tileWidth_ = tw;
    tileHeight_ = th;
    tilesAcross_ =
        static_cast<std::uint32_t>((std::uint64_t{width} + tw - 1) / tw);
    rgbaBandRows_ = th;
    rgbaTile_.reset(new (std::nothrow) std::uint32_t[std::uint64_t{tw} * th]);
    if (!rgbaTile_) return false;
    tiled_ = true;
  } else {
    bandBytes = TileBandBytes(width, width, rowsPerStrip_, 4);
    if (bandBytes == 0) return false;
    rgbaBandRows_ = rowsPerStrip_;
  }
  rgbaBand_.reset(new (std::nothrow)
                      std::uint32_t[std::uint64_t{width} * rgbaBandRows_]);
  if (!rgbaBand_) return false;
  rgba_ = true;
  return true;
}

bool TiffRowReader::ReadRgbaRow(std::uint32_t row, std::uint8_t* buffer) {
  if (row >= height_) return false;
  const std::uint32_t band = row / rgbaBandRows_;
  const std::uint32_t top = band * rgbaBandRows_;
  const std::uint32_t rows = std::min(rgbaBandRows_, height_ - top);
  std::uint32_t* raster = rgbaBand_.get();
  if (band != loadedBand_) {
    loadedBand_ = kNoBand;
    if (!tiled_) {
      // The strip arrives bottom row first.
      if (TIFFReadRGBAStrip(tiff_, top, raster) != 1) return false;
    } else {
      // Each tile arrives bottom row first, a whole tile's rows high.
      for (std::uint32_t t = 0; t < tilesAcross_; ++t) {
        if (TIFFReadRGBATile(tiff_, t * tileWidth_, top, rgbaTile_.get()) != 1)
          return false;
        const std::uint64_t first = std::uint64_t{t} * tileWidth_;
        const std::uint64_t count =
            std::min<std::uint64_t>(tileWidth_, width_ - first);
        for (std::uint32_t r = 0; r < rows; ++r)
          std::memcpy(
              raster + (rows - 1 - r) * width_ + first,
              rgbaTile_.get() + std::uint64_t{tileHeight_ - 1 - r} * tileWidth_,
              static_cast<std::size_t>(count) * 4);
      }
    }
    loadedBand_ = band;
  }
  const std::uint32_t* from =
      raster + std::uint64_t{rows - 1 - (row - top)} * width_;
  for (std::uint64_t x = 0; x < width_; ++x, buffer += 3) {
    buffer[0] = static_cast<std::uint8_t>(TIFFGetR(from[x]));
    buffer[1] = static_cast<std::uint8_t>(TIFFGetG(from[x]));
    buffer[2] = static_cast<std::uint8_t>(TIFFGetB(from[x]));
  }
  return true;
}

}  // namespace trelvi
