#include "engine/formats/tiff/tiled_writer.h"

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "engine/formats/ordered_bands.h"
#include "engine/formats/tiff/tiff_access.h"
#include "engine/formats/tiff/tiff_format.h"
#include "engine/formats/tiff/tiff_metadata.h"
#include "engine/pyramid/row_pyramid.h"

namespace trelvi::tiff {

int PyramidLevelCount(std::uint64_t width, std::uint64_t height,
                      std::uint32_t tileSize) {
  return HalvingsToFit(width, height, std::max<std::uint32_t>(tileSize, 1)) + 1;
}

std::uint64_t PyramidStoredBytes(std::uint64_t width, std::uint64_t height,
                                 std::uint64_t pixelBytes,
                                 std::uint32_t tileSize) {
  const std::uint64_t tile = std::max<std::uint32_t>(tileSize, 1);
  const std::uint64_t tileBytes = tile * tile * pixelBytes;
  if (tileBytes == 0) return 0;
  std::uint64_t total = 0;
  const int levels = PyramidLevelCount(width, height, tileSize);
  for (int k = 0; k < levels; ++k) {
    const std::uint64_t across = (HalvedLength(width, k) + tile - 1) / tile;
    const std::uint64_t down = (HalvedLength(height, k) + tile - 1) / tile;
    if (down != 0 && across > UINT64_MAX / down) return UINT64_MAX;
    const std::uint64_t tiles = across * down;
    if (tiles > (UINT64_MAX - total) / tileBytes) return UINT64_MAX;
    total += tiles * tileBytes;
  }
  return total;
}

namespace {

struct TiffCloser {
  void operator()(TIFF* tiff) const {
    if (tiff) TIFFClose(tiff);
  }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// How every tile of the output is stored, whatever its level.
struct TileSetup {
  std::uint32_t Tile = 0;
  PixelFormat Format;
  Compression Codec = Compression::None;
  int Level = 0;    // Deflate's or ZSTD's
  int Quality = 0;  // JPEG's
};

bool Predicts(Compression codec) {
  return codec == Compression::Lzw || codec == Compression::Deflate ||
         codec == Compression::Zstd;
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

// The tags of a level of width x height. The output's directories and the
// scratch TIFFs its tiles are compressed in get the same, so that a tile
// compressed in one is a tile of the other.
bool SetLevelTags(TIFF* t, const TileSetup& s, std::uint32_t width,
                  std::uint32_t height) {
  bool ok = true;
  const auto set = [&](int result) { ok = ok && result == 1; };
  const PixelFormat& f = s.Format;
  const bool isFloat = f.Sample == SampleType::F32;
  set(TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width));
  set(TIFFSetField(t, TIFFTAG_IMAGELENGTH, height));
  set(TIFFSetField(t, TIFFTAG_TILEWIDTH, s.Tile));
  set(TIFFSetField(t, TIFFTAG_TILELENGTH, s.Tile));
  set(TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, f.Bits()));
  set(TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, f.Channels()));
  set(TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG));
  set(TIFFSetField(t, TIFFTAG_COMPRESSION, CompressionTag(s.Codec)));
  if (isFloat) set(TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP));
  // Photographs shrink only once neighbouring samples are differenced
  // (floats by the predictor made for them).
  if (Predicts(s.Codec))
    set(TIFFSetField(t, TIFFTAG_PREDICTOR,
                     isFloat ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL));
  if (s.Codec == Compression::Deflate)
    set(TIFFSetField(t, TIFFTAG_ZIPQUALITY, s.Level));
  if (s.Codec == Compression::Zstd)
    set(TIFFSetField(t, TIFFTAG_ZSTD_LEVEL, s.Level));
  const bool jpeg = s.Codec == Compression::Jpeg;
  switch (f.Model) {
    case ColorModel::Grey:
      set(TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK));
      break;
    case ColorModel::Cmyk:
      set(TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED));
      set(TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK));
      break;
    case ColorModel::Rgb:
      if (jpeg) {
        // YCbCr 4:2:0, as viewers expect of JPEG tiles: libtiff converts
        // the RGB rows it is given. The reference values a YCbCr reader
        // needs are JPEG's own; TIFF's default is wrong for them.
        static const float kRefBlackWhite[6] = {0, 255, 128, 255, 128, 255};
        set(TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR));
        set(TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 2));
        set(TIFFSetField(t, TIFFTAG_REFERENCEBLACKWHITE, kRefBlackWhite));
      } else {
        set(TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB));
      }
      break;
  }
  if (jpeg) {
    set(TIFFSetField(t, TIFFTAG_JPEGQUALITY, s.Quality));
    if (f.Model == ColorModel::Rgb)
      set(TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB));
  }
  return ok;
}

// Compresses one tile at a time with libtiff's own codec, in a private
// in-memory TIFF of one tile: the bytes are those libtiff would write.
class TileEncoder final : public OrderedBands::Encoder {
 public:
  static std::unique_ptr<TileEncoder> Create(const TileSetup& setup) {
    std::unique_ptr<TileEncoder> e(new TileEncoder(setup));
    if (setup.Codec == Compression::None) return e;
    e->scratch_ = OpenCaptureTiff(e->capture_);
    if (!e->scratch_ ||
        !SetLevelTags(e->scratch_, setup, setup.Tile, setup.Tile))
      return nullptr;
    return e;
  }
  ~TileEncoder() override {
    if (scratch_) TIFFClose(scratch_);
  }

  bool Encode(OrderedBands::Band& band) override {
    return Encode(band.Pixels.data(), band.Encoded);
  }

  bool Encode(std::uint8_t* tile, std::vector<std::uint8_t>& encoded) {
    if (!scratch_) {
      encoded.assign(tile, tile + tileBytes_);
      return true;
    }
    capture_.bytes.clear();
    if (TIFFWriteEncodedTile(scratch_, 0, tile,
                             static_cast<tmsize_t>(tileBytes_)) < 0)
      return false;
    encoded.swap(capture_.bytes);
    return true;
  }

  // The quantisation and Huffman tables every JPEG tile shares, once a
  // tile was encoded; empty for the other codecs.
  std::vector<std::uint8_t> JpegTables() const {
    std::uint32_t count = 0;
    const void* data = nullptr;
    if (!scratch_ || CompressionTag(setup_.Codec) != COMPRESSION_JPEG ||
        TIFFGetField(scratch_, TIFFTAG_JPEGTABLES, &count, &data) != 1 || !data)
      return {};
    const auto* p = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(p, p + count);
  }

 private:
  explicit TileEncoder(const TileSetup& setup)
      : setup_(setup),
        tileBytes_(std::size_t{setup.Tile} * setup.Tile *
                   setup.Format.PixelBytes()) {}

  TileSetup setup_;
  std::size_t tileBytes_;
  TiffCapture capture_;
  TIFF* scratch_ = nullptr;
};

// Where a reduced level's tile waits in the temporary file.
struct StagedTile {
  std::uint64_t Offset = 0;
  std::uint32_t Bytes = 0;
};

// The temporary file of the reduced levels: created beside the output and
// unlinked at once, so that nothing is left of it whatever happens to the
// run.
class Staging {
 public:
  ~Staging() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Open(const std::string& besideFile) {
    const std::string name = besideFile + ".levels";
    fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) return false;
    ::unlink(name.c_str());
    return true;
  }
  bool Append(const std::vector<std::uint8_t>& bytes, StagedTile& where) {
    where.Offset = end_;
    where.Bytes = static_cast<std::uint32_t>(bytes.size());
    if (!WriteAt(bytes.data(), bytes.size(), end_)) return false;
    end_ += bytes.size();
    largest_ = std::max<std::size_t>(largest_, bytes.size());
    return true;
  }
  bool Read(const StagedTile& tile, std::uint8_t* into) const {
    std::size_t done = 0;
    while (done < tile.Bytes) {
      const ssize_t n = ::pread(fd_, into + done, tile.Bytes - done,
                                static_cast<off_t>(tile.Offset + done));
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  std::size_t Largest() const { return largest_; }

 private:
  bool WriteAt(const std::uint8_t* data, std::size_t size,
               std::uint64_t at) const {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(fd_, data + done, size - done,
                                 static_cast<off_t>(at + done));
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_ = -1;
  std::uint64_t end_ = 0;
  std::size_t largest_ = 0;
};

// The levels' rows as the pyramid makes them: each level's band of tile
// rows is cut into tiles once its last row arrived, and the tiles go to
// the compressing threads in a fixed order (level 0's of a band, or a
// reduced level's, as their bands complete), which keeps the file the same
// whatever the number of threads.
class LevelTiles final : public PyramidOutput {
 public:
  LevelTiles(TIFF* out, const TileSetup& setup, int levels, Staging& staging,
             const std::function<void(const std::string&)>& onStatus)
      : out_(out),
        setup_(setup),
        levelCount_(levels),
        staging_(staging),
        onStatus_(onStatus) {}

  PyramidLevelRange Levels(std::uint64_t, std::uint64_t) const override {
    return {0, levelCount_ - 1};
  }

  Error Start(const PyramidShape& shape) override {
    if (static_cast<int>(shape.Levels.size()) != levelCount_)
      return Error::Failed("The pyramid has other levels than its file");
    const std::uint64_t tile = setup_.Tile;
    pixelBytes_ = setup_.Format.PixelBytes();
    std::uint64_t tileRows = 0;
    try {
      levels_.resize(shape.Levels.size());
      for (std::size_t k = 0; k < levels_.size(); ++k) {
        Level& lv = levels_[k];
        lv.Width = shape.Levels[k].Width;
        lv.Height = shape.Levels[k].Height;
        lv.Across = static_cast<std::uint32_t>((lv.Width + tile - 1) / tile);
        lv.Down = static_cast<std::uint32_t>((lv.Height + tile - 1) / tile);
        lv.RowBytes = static_cast<std::size_t>(lv.Width * pixelBytes_);
        lv.Band.resize(std::min<std::uint64_t>(tile, lv.Height) * lv.RowBytes);
        if (k > 0) lv.Staged.resize(std::uint64_t{lv.Across} * lv.Down);
        tileRows += std::uint64_t{lv.Across} * lv.Down * tile;
      }
      pad_.resize(static_cast<std::size_t>(tile * pixelBytes_));
    } catch (const std::bad_alloc&) {
      return Error::Refused("Not enough memory");
    }
    // The compressing threads take each tile as a band of its rows.
    if (tileRows > UINT32_MAX) return Error::Refused("Image size out of range");
    const TileSetup setup = setup_;
    bands_ = OrderedBands::Create(
        static_cast<std::size_t>(tile * pixelBytes_),
        static_cast<std::uint32_t>(tileRows), setup_.Tile, 0,
        CompressionThreads(),
        [setup]() -> std::unique_ptr<OrderedBands::Encoder> {
          return TileEncoder::Create(setup);
        },
        [this](const OrderedBands::Band& band) { return Store(band); });
    if (!bands_) return Error::Refused("Not enough memory");
    return {};
  }

  std::uint8_t* RowSlot(int level, std::uint64_t y) override {
    Level& lv = levels_[static_cast<std::size_t>(level)];
    return lv.Band.data() + (y % setup_.Tile) * lv.RowBytes;
  }

  Error Row(int level, std::uint64_t y, const std::uint8_t* row) override {
    Level& lv = levels_[static_cast<std::size_t>(level)];
    // Rows are made in the band (RowSlot); another output's place would be
    // copied in.
    std::uint8_t* slot = RowSlot(level, y);
    if (row != slot) std::memcpy(slot, row, lv.RowBytes);
    if ((y + 1) % setup_.Tile != 0 && y + 1 != lv.Height) return {};
    if (level == 0 && y + 1 <= setup_.Tile && onStatus_)
      onStatus_("Writing level 0 tiles...");
    return CutBand(level, static_cast<std::uint32_t>(y / setup_.Tile),
                   static_cast<std::uint32_t>(y % setup_.Tile + 1));
  }

  Error Finish() override {
    if (!bands_ || !bands_->Finish() || failed_)
      return Error::Failed("Write to file error");
    return {};
  }

  void Cancel() override { failed_ = true; }

  // Copies the reduced levels into the output behind level 0's directory,
  // each a directory of its own; with subIfd, the first directory lists
  // them.
  bool WriteDirectories(const std::vector<std::uint8_t>& jpegTables,
                        const std::vector<std::uint8_t>& profile, bool subIfd) {
    if (subIfd && levelCount_ > 1) {
      const std::vector<toff_t> offsets(levelCount_ - 1, 0);
      if (TIFFSetField(out_, TIFFTAG_SUBIFD,
                       static_cast<std::uint16_t>(offsets.size()),
                       offsets.data()) != 1)
        return false;
    }
    if (TIFFWriteDirectory(out_) != 1) return false;
    std::vector<std::uint8_t> tile;
    try {
      tile.resize(std::max<std::size_t>(staging_.Largest(), 1));
    } catch (const std::bad_alloc&) {
      return false;
    }
    for (int k = 1; k < levelCount_; ++k) {
      if (onStatus_)
        onStatus_("Writing level " + std::to_string(k) + " tiles...");
      const Level& lv = levels_[static_cast<std::size_t>(k)];
      if (TIFFSetField(out_, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE) != 1 ||
          !SetLevelTags(out_, setup_, static_cast<std::uint32_t>(lv.Width),
                        static_cast<std::uint32_t>(lv.Height)))
        return false;
      if (!jpegTables.empty() &&
          TIFFSetField(out_, TIFFTAG_JPEGTABLES,
                       static_cast<std::uint32_t>(jpegTables.size()),
                       jpegTables.data()) != 1)
        return false;
      if (!profile.empty() &&
          TIFFSetField(out_, TIFFTAG_ICCPROFILE,
                       static_cast<std::uint32_t>(profile.size()),
                       profile.data()) != 1)
        return false;
      for (std::size_t t = 0; t < lv.Staged.size(); ++t) {
        const StagedTile& at = lv.Staged[t];
        if (!staging_.Read(at, tile.data()) ||
            TIFFWriteRawTile(out_, static_cast<std::uint32_t>(t), tile.data(),
                             at.Bytes) != static_cast<tmsize_t>(at.Bytes))
          return false;
      }
      if (TIFFWriteDirectory(out_) != 1) return false;
    }
    return true;
  }

 private:
  struct Level {
    std::uint64_t Width = 0, Height = 0;
    std::uint32_t Across = 0, Down = 0;
    std::size_t RowBytes = 0;
    // One band of tile rows (fewer rows for a level lower than a tile).
    std::vector<std::uint8_t> Band;
    std::vector<StagedTile> Staged;  // reduced levels, by tile number
  };
  struct TileRef {
    int Level = 0;
    std::uint32_t Number = 0;
  };

  // Hands the tiles of a band of `rows` rows to the compressing threads,
  // left to right. Edge tiles are whole, the last column and row repeated
  // into them: what compresses best, and what a reader never shows.
  Error CutBand(int level, std::uint32_t bandIndex, std::uint32_t rows) {
    const Level& lv = levels_[static_cast<std::size_t>(level)];
    const std::uint64_t tile = setup_.Tile;
    for (std::uint32_t c = 0; c < lv.Across; ++c) {
      const std::uint64_t x0 = c * tile;
      const std::uint64_t cols = std::min<std::uint64_t>(tile, lv.Width - x0);
      // Named before its rows: with one thread, the last row's AddRow
      // stores the tile at once.
      pending_.push_back({level, bandIndex * lv.Across + c});
      for (std::uint64_t i = 0; i < tile; ++i) {
        const std::uint8_t* src =
            lv.Band.data() +
            std::min<std::uint64_t>(i, rows - 1) * lv.RowBytes +
            x0 * pixelBytes_;
        const std::uint8_t* row = src;
        if (cols < tile) {
          const std::size_t have = static_cast<std::size_t>(cols * pixelBytes_);
          std::memcpy(pad_.data(), src, have);
          for (std::uint64_t x = cols; x < tile; ++x)
            std::memcpy(pad_.data() + x * pixelBytes_,
                        src + (cols - 1) * pixelBytes_, pixelBytes_);
          row = pad_.data();
        }
        if (!bands_->AddRow(row)) return Error::Failed("Write to file error");
      }
    }
    return {};
  }

  // A compressed tile, in the order the tiles were cut: level 0's into the
  // output, the others' into the temporary file.
  bool Store(const OrderedBands::Band& band) {
    if (pending_.empty()) return false;
    const TileRef ref = pending_.front();
    pending_.pop_front();
    const tmsize_t size = static_cast<tmsize_t>(band.Encoded.size());
    if (ref.Level == 0)
      return TIFFWriteRawTile(out_, ref.Number,
                              const_cast<std::uint8_t*>(band.Encoded.data()),
                              size) == size;
    return staging_.Append(
        band.Encoded,
        levels_[static_cast<std::size_t>(ref.Level)].Staged[ref.Number]);
  }

  TIFF* out_;
  TileSetup setup_;
  int levelCount_;
  Staging& staging_;
  const std::function<void(const std::string&)>& onStatus_;
  std::uint64_t pixelBytes_ = 0;
  std::vector<Level> levels_;
  std::vector<std::uint8_t> pad_;  // an edge tile's row
  std::deque<TileRef> pending_;    // tiles cut and not yet stored
  std::unique_ptr<OrderedBands> bands_;
  bool failed_ = false;
};

class TiledWriter final : public ImageWriter {
 public:
  TiledWriter(TiffHandle out, const WriterOptions& options,
              const TileSetup& setup, int levels,
              std::vector<std::uint8_t> jpegTables)
      : out_(std::move(out)),
        options_(options),
        jpegTables_(std::move(jpegTables)),
        tiles_(out_.get(), setup, levels, staging_, options_.OnStatus),
        pyramid_(options.Image.Width, options.Image.Height, setup.Format,
                 {&tiles_}),
        levels_(levels) {}

  ~TiledWriter() override {
    // Rows still being compressed use the handle: they end first.
    pyramid_.Cancel();
  }

  bool Start() {
    if (levels_ > 1 && !staging_.Open(options_.FileName)) return false;
    return !pyramid_.Start();
  }

  bool WriteRow(std::uint32_t row, const std::uint8_t* data) override {
    if (failed_ || !out_ || row != nextRow_) return Fail();
    if (pyramid_.PushRow(data)) return Fail();
    ++nextRow_;
    return true;
  }

  const char* RowText() const override { return "Writing level 0 tiles..."; }

  FinishResult Finish() override {
    bool ok = !failed_ && out_ && !pyramid_.Finish();
    if (ok) {
      const ImageMetadata* m = options_.Image.Metadata.get();
      static const std::vector<std::uint8_t> kNone;
      ok = tiles_.WriteDirectories(jpegTables_, m ? m->IccProfile : kNone,
                                   options_.SubIfd);
    } else {
      pyramid_.Cancel();
    }
    // TIFFClose cannot report that the end of the file failed to reach the
    // disk; flushing first can.
    if (ok && TIFFFlush(out_.get()) != 1) ok = false;
    out_.reset();
    failed_ = !ok;
    return FinishResult{ok};
  }

 private:
  bool Fail() {
    failed_ = true;
    return false;
  }

  TiffHandle out_;
  WriterOptions options_;
  std::vector<std::uint8_t> jpegTables_;
  Staging staging_;
  LevelTiles tiles_;  // writes into out_ and staging_
  RowPyramid pyramid_;
  int levels_;
  std::uint32_t nextRow_ = 0;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<ImageWriter> CreateTiledWriter(const WriterOptions& options) {
  const ImageDescription& image = options.Image;
  TileSetup setup;
  setup.Tile = options.TileSize != 0 ? options.TileSize : 256;
  setup.Format = image.Format;
  setup.Codec = options.Codec;
  setup.Level = options.Level;
  if (setup.Level <= 0)
    setup.Level = options.Codec == Compression::Zstd ? kZstdDefaultLevel
                                                     : kDeflateDefaultLevel;
  setup.Quality = options.Quality > 0 ? options.Quality : kDefaultJpegQuality;
  if (image.Width == 0 || image.Height == 0 || setup.Tile % 16 != 0 ||
      TileCodecRefusal(setup.Codec, setup.Format))
    return nullptr;

  // The JPEG tables every tile shares, from a tile of nothing.
  std::vector<std::uint8_t> jpegTables;
  if (setup.Codec == Compression::Jpeg) {
    std::unique_ptr<TileEncoder> probe = TileEncoder::Create(setup);
    std::vector<std::uint8_t> blank(std::size_t{setup.Tile} * setup.Tile *
                                    setup.Format.PixelBytes());
    std::vector<std::uint8_t> encoded;
    if (!probe || !probe->Encode(blank.data(), encoded)) return nullptr;
    jpegTables = probe->JpegTables();
    if (jpegTables.empty()) return nullptr;
  }

  std::error_code ec;
  const bool existed = std::filesystem::exists(options.FileName, ec);
  TiffHandle tiff(OpenTiff(options.FileName, options.Large ? "w8" : "w"));
  const auto fail = [&]() -> std::unique_ptr<ImageWriter> {
    tiff.reset();
    if (!existed) std::filesystem::remove(options.FileName, ec);
    return nullptr;
  };
  if (!tiff) return fail();
  TIFF* t = tiff.get();
  if (!SetLevelTags(t, setup, image.Width, image.Height)) return fail();
  if (!jpegTables.empty() &&
      TIFFSetField(t, TIFFTAG_JPEGTABLES,
                   static_cast<std::uint32_t>(jpegTables.size()),
                   jpegTables.data()) != 1)
    return fail();
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 240.0);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 240.0);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  // Before any tile: the EXIF and GPS directories go to the end of the
  // file as it stands, ahead of the first tile.
  if (image.Metadata && !image.Metadata->Empty() &&
      !WriteTiffMetadata(t, *image.Metadata, image.Width, image.Height))
    return fail();

  const int levels = PyramidLevelCount(image.Width, image.Height, setup.Tile);
  auto writer = std::make_unique<TiledWriter>(std::move(tiff), options, setup,
                                              levels, std::move(jpegTables));
  if (!writer->Start()) {
    writer.reset();
    if (!existed) std::filesystem::remove(options.FileName, ec);
    return nullptr;
  }
  return writer;
}

}  // namespace trelvi::tiff
