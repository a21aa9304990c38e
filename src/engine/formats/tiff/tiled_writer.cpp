#include "engine/formats/tiff/tiled_writer.h"

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/formats/jpeg/jpeg_tile_stream.h"
#include "engine/formats/ordered_bands.h"
#include "engine/formats/tiff/tiff_access.h"
#include "engine/formats/tiff/tiff_format.h"
#include "engine/formats/tiff/tiff_metadata.h"
#include "engine/formats/tiff/tile_pieces.h"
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
std::atomic<std::uint64_t> bandBudget{0};
}  // namespace

void SetPyramidBandBudget(std::uint64_t bytes) { bandBudget.store(bytes); }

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
  // Bytes of a tile that is not yet whole, right behind what came before.
  bool AppendChunk(const std::uint8_t* data, std::size_t size) {
    if (!WriteAt(data, size, end_)) return false;
    end_ += size;
    return true;
  }
  std::uint64_t End() const { return end_; }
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

// The rows a level hands to the compressing threads at once when its
// tiles are JPEG: a row group of 4:2:0, so that libjpeg takes each batch
// whole. Tiles are a multiple of 16 rows, so a batch never straddles two
// rows of tiles, and a row of tiles is complete with the batch that ends
// it.
constexpr std::uint32_t kStreamRows = 16;
// A batch of pieces is a multiple of 8 rows (tiles are a multiple of 16, so
// batches still end where tiles do), the fewest that make a piece of
// kSegmentBytes at least: smaller Deflate segments compress a little worse,
// even primed with the rows before them, and larger ones hold more rows of
// every column at once.
constexpr std::uint32_t kPieceRows = 8;
constexpr std::size_t kSegmentBytes = 16384;

std::uint32_t PieceBatchRows(std::uint32_t tile, std::size_t tileRowBytes) {
  const std::uint32_t eights = tile / kPieceRows;
  for (std::uint32_t d = 1; d < eights; ++d)
    if (eights % d == 0 &&
        std::size_t{d} * kPieceRows * tileRowBytes >= kSegmentBytes)
      return d * kPieceRows;
  return tile;
}

// How a level's tiles are compressed.
enum class TileMode {
  Whole,   // by libtiff, once the band of tile rows is in memory
  Jpeg,    // as the rows arrive, a libjpeg compressor per column
  Pieces,  // as the rows arrive, a few rows at a time (Deflate, LZW, none)
};

// The bytes the levels' bands of whole tiles may take, for an image of
// width pixels: what the pyramid may hold at that width with room to
// spare (under 64 MB at 30000 pixels, 400 MB at 150000).
std::uint64_t BandBudget(std::uint64_t width) {
  const std::uint64_t set = bandBudget.load();
  if (set != 0) return set;
  return std::max<std::uint64_t>(std::uint64_t{48} << 20, width * 1536);
}

// Whole tiles are compressed by libtiff, with libdeflate for Deflate: a
// third of zlib's time, which segments need. So tiles are made in pieces
// only where the bands of whole tiles would take more memory than the
// budget (16-bit colour and floating point at the larger widths). ZSTD
// cannot take that way: a stream continued piece by piece would keep a
// compressor of several megabytes for every column.
TileMode ModeOf(const TileSetup& setup, std::uint64_t wholeBandBytes,
                std::uint64_t width) {
  if (setup.Codec == Compression::Jpeg &&
      (setup.Format.Channels() == 1 || setup.Format.Channels() == 3))
    return TileMode::Jpeg;
  const bool pieces = setup.Codec == Compression::Deflate ||
                      setup.Codec == Compression::Lzw ||
                      setup.Codec == Compression::None;
  if (pieces && wholeBandBytes > BandBudget(width)) return TileMode::Pieces;
  return TileMode::Whole;
}

// The levels' rows as the pyramid makes them. A JPEG tile is compressed
// as its rows arrive: each column of tiles of each level has its own
// compressor, fed a few rows at a time on the compressing threads, so
// that no level holds a whole band of tile rows; wide pyramids of the
// other codecs but ZSTD take the same way, a piece of a few rows at a
// time. Otherwise a tile is compressed only whole: each level's band of
// tile rows is cut into tiles once its last row arrived, and the tiles go
// to the compressing threads in a fixed order. Either way a tile's bytes
// depend on its pixels alone, and level 0's reach the file in the same
// order, so the file is the same whatever the number of threads.
class LevelTiles final : public PyramidOutput {
 public:
  LevelTiles(TIFF* out, TiffOutputFile* file, const TileSetup& setup,
             int levels, Staging& staging,
             const std::function<void(const std::string&)>& onStatus)
      : out_(out),
        file_(file),
        setup_(setup),
        levelCount_(levels),
        staging_(staging),
        onStatus_(onStatus),
        mode_(TileMode::Whole) {}

  ~LevelTiles() override { StopThreads(); }

  PyramidLevelRange Levels(std::uint64_t, std::uint64_t) const override {
    return {0, levelCount_ - 1};
  }

  Error Start(const PyramidShape& shape) override {
    if (static_cast<int>(shape.Levels.size()) != levelCount_)
      return Error::Failed("The pyramid has other levels than its file");
    const std::uint64_t tile = setup_.Tile;
    pixelBytes_ = setup_.Format.PixelBytes();
    std::uint64_t wholeBands = 0;
    for (const auto& level : shape.Levels)
      wholeBands += std::min<std::uint64_t>(tile, level.Height) * level.Width *
                    pixelBytes_;
    mode_ = ModeOf(setup_, wholeBands,
                   shape.Levels.empty() ? 0 : shape.Levels[0].Width);
    streamed_ = mode_ != TileMode::Whole;
    streamRows_ =
        mode_ == TileMode::Pieces
            ? PieceBatchRows(setup_.Tile, std::size_t{setup_.Tile} *
                                              setup_.Format.PixelBytes())
            : kStreamRows;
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
        if (k > 0 && mode_ != TileMode::Pieces)
          lv.Staged.resize(std::uint64_t{lv.Across} * lv.Down);
        tileRows += std::uint64_t{lv.Across} * lv.Down * tile;
        if (!streamed_) {
          lv.Band.resize(std::min<std::uint64_t>(tile, lv.Height) *
                         lv.RowBytes);
          continue;
        }
        const std::size_t rows = static_cast<std::size_t>(
            std::min<std::uint64_t>(streamRows_, lv.Height));
        for (Batch& b : lv.Batches) b.Rows.resize(rows * lv.RowBytes);
        lv.Columns.resize(lv.Across);
        for (std::uint32_t c = 0; c < lv.Across; ++c) {
          Column& col = lv.Columns[c];
          if (mode_ == TileMode::Jpeg)
            col.Stream = std::make_unique<JpegTileStream>(
                static_cast<int>(setup_.Format.Channels()), setup_.Quality);
          if ((std::uint64_t{c} + 1) * tile > lv.Width)
            col.Pad.resize(static_cast<std::size_t>(tile * pixelBytes_));
        }
      }
      pad_.resize(static_cast<std::size_t>(tile * pixelBytes_));
      if (mode_ == TileMode::Pieces && setup_.Codec == Compression::None)
        placed_.resize(levels_[0].Across);
    } catch (const std::bad_alloc&) {
      return Error::Refused("Not enough memory");
    }
    if (streamed_) {
      const int threads = CompressionThreads();
      try {
        for (int i = 0; threads > 1 && i < threads; ++i)
          workers_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        StopThreads();  // the caller's thread compresses what is left
      }
      return {};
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
    if (streamed_)
      return lv.Batches[lv.Filling].Rows.data() +
             (y % streamRows_) * lv.RowBytes;
    return lv.Band.data() + (y % setup_.Tile) * lv.RowBytes;
  }

  Error Row(int level, std::uint64_t y, const std::uint8_t* row) override {
    Level& lv = levels_[static_cast<std::size_t>(level)];
    // Rows are made in the band (RowSlot); another output's place would be
    // copied in.
    std::uint8_t* slot = RowSlot(level, y);
    if (row != slot) std::memcpy(slot, row, lv.RowBytes);
    const bool bandEnd = (y + 1) % setup_.Tile == 0 || y + 1 == lv.Height;
    if (level == 0 && bandEnd && y + 1 <= setup_.Tile && onStatus_)
      onStatus_("Writing level 0 tiles...");
    if (streamed_) {
      if ((y + 1) % streamRows_ != 0 && y + 1 != lv.Height) return {};
      return SubmitBatch(level, y);
    }
    if (!bandEnd) return {};
    return CutBand(level, static_cast<std::uint32_t>(y / setup_.Tile),
                   static_cast<std::uint32_t>(y % setup_.Tile + 1));
  }

  Error Finish() override {
    if (streamed_) {
      for (int k = 0; k < levelCount_ && !failed_; ++k)
        for (Batch& b : levels_[static_cast<std::size_t>(k)].Batches)
          if (b.Pending && !Complete(k, b)) failed_ = true;
      StopThreads();
      if (failed_) return Error::Failed("Write to file error");
      return {};
    }
    if (!bands_ || !bands_->Finish() || failed_)
      return Error::Failed("Write to file error");
    return {};
  }

  void Cancel() override {
    failed_ = true;
    StopThreads();
  }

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
      if (mode_ == TileMode::Pieces) {
        if (!CopyPieces(lv, tile)) return false;
      }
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
  // A column of tiles: JPEG's compressor or the tile's pieces so far, and
  // a row of an edge tile widened to the whole tile.
  struct Column {
    std::unique_ptr<JpegTileStream> Stream;
    PieceTile Piece;
    std::vector<std::uint8_t> Pad;
  };
  // A few rows of a level, compressed column by column on the threads
  // while the level's next rows fill its other batch.
  struct Batch {
    std::vector<std::uint8_t> Rows;
    std::uint64_t FirstRow = 0;
    std::uint32_t Count = 0;
    // Guarded by mutex_: the next column to hand out, and those not done.
    std::uint32_t NextColumn = 0, ColumnsLeft = 0;
    bool InFlight = false;
    bool Failed = false;
    // Submitted and its tiles not yet stored (the caller's thread's).
    bool Pending = false;
  };
  struct Level {
    std::uint64_t Width = 0, Height = 0;
    std::uint32_t Across = 0, Down = 0;
    std::size_t RowBytes = 0;
    // One band of tile rows (fewer rows for a level lower than a tile),
    // for the codecs that compress whole tiles.
    std::vector<std::uint8_t> Band;
    std::vector<StagedTile> Staged;  // reduced levels, by tile number
    // A reduced level's pieces are staged a batch at a time: every
    // batch leaves one piece of each column's tile, left to right, one
    // after the other in the temporary file (other levels' batches come
    // between batches). The pieces' sizes in that order, and where each
    // batch's pieces begin.
    std::vector<std::uint32_t> Pieces;
    std::vector<std::uint64_t> BatchOffsets;
    // JPEG's: a compressor per column, and two batches of rows.
    std::vector<Column> Columns;
    Batch Batches[2];
    int Filling = 0;
  };
  struct Task {
    int Level = 0;
    Batch* Rows = nullptr;
  };

  // Hands the batch that ends with row lastY to the threads. The level's
  // batch before it must be compressed first: the columns' compressors
  // take their rows in order.
  Error SubmitBatch(int level, std::uint64_t lastY) {
    Level& lv = levels_[static_cast<std::size_t>(level)];
    Batch& batch = lv.Batches[lv.Filling];
    Batch& before = lv.Batches[1 - lv.Filling];
    if (before.Pending && !Complete(level, before))
      return Error::Failed("Write to file error");
    batch.Count = static_cast<std::uint32_t>(lastY % streamRows_ + 1);
    batch.FirstRow = lastY + 1 - batch.Count;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      batch.NextColumn = 0;
      batch.ColumnsLeft = lv.Across;
      batch.InFlight = true;
      batch.Failed = false;
      tasks_.push_back({level, &batch});
    }
    batch.Pending = true;
    work_.notify_all();
    lv.Filling = 1 - lv.Filling;
    return {};
  }

  // Waits for a batch, compressing columns meanwhile, then stores the
  // tiles it completed (level 0's into the output, in order).
  bool Complete(int level, Batch& batch) {
    batch.Pending = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      while (batch.InFlight)
        if (!RunOne(lock)) done_.wait(lock);
      if (batch.Failed) return false;
    }
    Level& lv = levels_[static_cast<std::size_t>(level)];
    const std::uint64_t end = batch.FirstRow + batch.Count;
    if (mode_ == TileMode::Pieces && level > 0) return StagePieces(lv);
    if (!placed_.empty()) return PlacePieces(lv, batch);
    if (end % setup_.Tile != 0 && end != lv.Height) return true;
    const std::uint64_t band = (end - 1) / setup_.Tile;
    if (mode_ == TileMode::Pieces) {
      for (std::uint32_t c = 0; c < lv.Across; ++c) {
        std::vector<std::uint8_t>& bytes = lv.Columns[c].Piece.Bytes;
        const tmsize_t size = static_cast<tmsize_t>(bytes.size());
        if (TIFFWriteRawTile(out_,
                             static_cast<std::uint32_t>(band * lv.Across + c),
                             bytes.data(), size) != size)
          return false;
        bytes.clear();
      }
      return true;
    }
    for (std::uint32_t c = 0; c < lv.Across; ++c) {
      const std::vector<std::uint8_t>& bytes = lv.Columns[c].Stream->Bytes();
      const std::uint32_t number =
          static_cast<std::uint32_t>(band * lv.Across + c);
      if (level == 0) {
        const tmsize_t size = static_cast<tmsize_t>(bytes.size());
        if (TIFFWriteRawTile(out_, number,
                             const_cast<std::uint8_t*>(bytes.data()),
                             size) != size)
          return false;
      } else if (!staging_.Append(bytes, lv.Staged[number])) {
        return false;
      }
    }
    return true;
  }

  // Level 0's uncompressed pieces where they belong in the output: a
  // band's tiles take their places in the file with its first batch (their
  // size is known), and each batch's pieces are written into them.
  bool PlacePieces(Level& lv, const Batch& batch) {
    const std::uint64_t tile = setup_.Tile;
    const std::uint64_t tileBytes = tile * tile * pixelBytes_;
    const std::uint64_t band = batch.FirstRow / tile;
    if (batch.FirstRow % tile == 0) {
      for (std::uint32_t c = 0; c < lv.Across; ++c) {
        const auto number = static_cast<std::uint32_t>(band * lv.Across + c);
        file_->LeaveNext(tileBytes);
        if (TIFFWriteRawTile(out_, number, TiffOutputFile::CopyMarker(),
                             static_cast<tmsize_t>(tileBytes)) !=
            static_cast<tmsize_t>(tileBytes))
          return false;
        placed_[c] = TIFFGetStrileOffset(out_, number);
      }
    }
    const std::size_t tileRow = static_cast<std::size_t>(tile * pixelBytes_);
    for (std::uint32_t c = 0; c < lv.Across; ++c) {
      PieceTile& piece = lv.Columns[c].Piece;
      std::uint64_t into = batch.FirstRow % tile * tileRow;
      const auto write = [&](const std::uint8_t* data, std::size_t bytes) {
        const bool ok = into + bytes <= tileBytes &&
                        file_->WriteInto(placed_[c] + into, data, bytes);
        into += bytes;
        return ok;
      };
      const std::vector<std::uint8_t>& bytes = piece.Bytes;
      if (!write(bytes.data(), bytes.size())) return false;
      for (; piece.Repeats > 0; --piece.Repeats)
        if (bytes.size() < tileRow ||
            !write(bytes.data() + bytes.size() - tileRow, tileRow))
          return false;
      piece.Bytes.clear();
    }
    return true;
  }

  // A reduced level's batch of pieces into the temporary file, one per
  // column, left to right.
  bool StagePieces(Level& lv) {
    lv.BatchOffsets.push_back(staging_.End());
    const std::size_t tileRow =
        static_cast<std::size_t>(setup_.Tile * pixelBytes_);
    for (std::uint32_t c = 0; c < lv.Across; ++c) {
      PieceTile& piece = lv.Columns[c].Piece;
      const std::vector<std::uint8_t>& bytes = piece.Bytes;
      if (!staging_.AppendChunk(bytes.data(), bytes.size())) return false;
      std::size_t staged = bytes.size();
      for (; piece.Repeats > 0; --piece.Repeats) {
        if (bytes.size() < tileRow ||
            !staging_.AppendChunk(bytes.data() + bytes.size() - tileRow,
                                  tileRow))
          return false;
        staged += tileRow;
      }
      lv.Pieces.push_back(static_cast<std::uint32_t>(staged));
      piece.Bytes.clear();
    }
    return true;
  }

  // Copies a reduced level's staged tiles into the output, each tile's
  // pieces joined.
  bool CopyPieces(const Level& lv, std::vector<std::uint8_t>& tile) {
    std::vector<std::uint64_t> offsets;
    const std::size_t perBand = setup_.Tile / streamRows_;
    for (std::size_t b = 0; b * perBand < lv.BatchOffsets.size(); ++b) {
      const std::size_t firstBatch = b * perBand;
      const std::size_t batches =
          std::min(perBand, lv.BatchOffsets.size() - firstBatch);
      const std::size_t first = firstBatch * lv.Across;
      offsets.resize(batches * lv.Across);
      for (std::size_t j = 0; j < batches; ++j) {
        std::uint64_t at = lv.BatchOffsets[firstBatch + j];
        for (std::size_t c = 0; c < lv.Across; ++c) {
          offsets[j * lv.Across + c] = at;
          at += lv.Pieces[first + j * lv.Across + c];
        }
      }
      for (std::uint32_t c = 0; c < lv.Across; ++c) {
        std::size_t bytes = 0;
        for (std::size_t j = 0; j < batches; ++j)
          bytes += lv.Pieces[first + j * lv.Across + c];
        try {
          if (tile.size() < bytes) tile.resize(bytes);
        } catch (const std::bad_alloc&) {
          return false;
        }
        std::size_t filled = 0;
        for (std::size_t j = 0; j < batches; ++j) {
          const std::size_t i = j * lv.Across + c;
          const StagedTile piece{offsets[i], lv.Pieces[first + i]};
          if (!staging_.Read(piece, tile.data() + filled)) return false;
          filled += piece.Bytes;
        }
        const auto number = static_cast<std::uint32_t>(b * lv.Across + c);
        if (TIFFWriteRawTile(out_, number, tile.data(),
                             static_cast<tmsize_t>(bytes)) !=
            static_cast<tmsize_t>(bytes))
          return false;
      }
    }
    return true;
  }

  // Compresses one column of the oldest batch waiting, if any; the lock is
  // released meanwhile.
  bool RunOne(std::unique_lock<std::mutex>& lock) {
    if (tasks_.empty()) return false;
    const Task task = tasks_.front();
    Level& lv = levels_[static_cast<std::size_t>(task.Level)];
    const std::uint32_t column = task.Rows->NextColumn++;
    if (task.Rows->NextColumn == lv.Across) tasks_.pop_front();
    // The pieces' compressors are the threads': one taken for the column.
    std::unique_ptr<PieceCompressor> compressor;
    if (mode_ == TileMode::Pieces && !idle_.empty()) {
      compressor = std::move(idle_.back());
      idle_.pop_back();
    }
    lock.unlock();
    bool ok = true;
    if (mode_ == TileMode::Pieces && !compressor) {
      compressor = PieceCompressor::Create(setup_.Codec, setup_.Format,
                                           setup_.Level, setup_.Tile);
      ok = compressor && compressor->Ok();
    }
    ok = ok && CompressColumn(lv, *task.Rows, column, compressor.get());
    lock.lock();
    if (compressor) idle_.push_back(std::move(compressor));
    if (!ok) task.Rows->Failed = true;
    if (--task.Rows->ColumnsLeft == 0) {
      task.Rows->InFlight = false;
      done_.notify_all();
    }
    return true;
  }

  // A batch's rows of one column of tiles into its compressor. Edge tiles
  // are whole, the last column and row repeated into them, as the other
  // codecs' tiles are cut.
  bool CompressColumn(Level& lv, const Batch& batch, std::uint32_t column,
                      PieceCompressor* compressor) {
    Column& col = lv.Columns[column];
    const std::uint64_t tile = setup_.Tile;
    const std::uint64_t x0 = column * tile;
    const std::uint64_t cols = std::min<std::uint64_t>(tile, lv.Width - x0);
    if (compressor) return CompressPiece(lv, batch, col, x0, cols, *compressor);
    JpegTileStream& stream = *col.Stream;
    for (std::uint32_t i = 0; i < batch.Count; ++i) {
      const std::uint64_t y = batch.FirstRow + i;
      const std::uint8_t* row =
          batch.Rows.data() + i * lv.RowBytes + x0 * pixelBytes_;
      if (cols < tile) {
        std::uint8_t* pad = col.Pad.data();
        const std::size_t have = static_cast<std::size_t>(cols * pixelBytes_);
        std::memcpy(pad, row, have);
        for (std::uint64_t x = cols; x < tile; ++x)
          std::memcpy(pad + x * pixelBytes_, row + (cols - 1) * pixelBytes_,
                      pixelBytes_);
        row = pad;
      }
      if (y % tile == 0 && !stream.Start(setup_.Tile, setup_.Tile))
        return false;
      if (!stream.WriteRow(row)) return false;
      if (y + 1 == lv.Height)
        while (stream.Active())
          if (!stream.WriteRow(row)) return false;
    }
    return true;
  }

  // A batch's rows of one column of tiles as the next piece of its tile:
  // edge tiles widened and, at the level's end, lengthened with the last
  // row, as whole tiles are cut.
  bool CompressPiece(Level& lv, const Batch& batch, Column& col,
                     std::uint64_t x0, std::uint64_t cols,
                     PieceCompressor& compressor) {
    const std::uint64_t tile = setup_.Tile;
    const std::uint64_t end = batch.FirstRow + batch.Count;
    const bool levelEnd = end == lv.Height;
    const std::uint32_t extra =
        levelEnd && end % tile != 0
            ? static_cast<std::uint32_t>(tile - end % tile)
            : 0;
    std::uint8_t* to = compressor.Rows(batch.Count + extra);
    if (!to) return false;
    const std::size_t have = static_cast<std::size_t>(cols * pixelBytes_);
    const std::size_t tileRow = static_cast<std::size_t>(tile * pixelBytes_);
    for (std::uint32_t i = 0; i < batch.Count; ++i) {
      std::uint8_t* row = to + i * tileRow;
      const std::uint8_t* from =
          batch.Rows.data() + i * lv.RowBytes + x0 * pixelBytes_;
      std::memcpy(row, from, have);
      for (std::uint64_t x = cols; x < tile; ++x)
        std::memcpy(row + x * pixelBytes_, from + (cols - 1) * pixelBytes_,
                    pixelBytes_);
    }
    return compressor.Add(col.Piece, batch.Count, extra,
                          levelEnd || end % tile == 0);
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_)
      if (!RunOne(lock)) work_.wait(lock);
  }

  // Drops the batches not begun, waits for those being compressed and
  // ends the threads.
  void StopThreads() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      for (const Task& t : tasks_) {
        const Level& lv = levels_[static_cast<std::size_t>(t.Level)];
        t.Rows->ColumnsLeft -= lv.Across - t.Rows->NextColumn;
        t.Rows->Failed = true;
        if (t.Rows->ColumnsLeft == 0) t.Rows->InFlight = false;
      }
      tasks_.clear();
      for (Level& lv : levels_)
        for (Batch& b : lv.Batches)
          while (b.InFlight) done_.wait(lock);
      stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }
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
  TiffOutputFile* file_;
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
  // Where level 0's band of uncompressed tiles lies in the output, by
  // column; empty unless such tiles are written in pieces.
  std::vector<std::uint64_t> placed_;
  // JPEG's and the pieces' columns and the threads that compress them.
  TileMode mode_;
  bool streamed_ = false;
  std::uint32_t streamRows_ = kStreamRows;
  std::vector<std::unique_ptr<PieceCompressor>> idle_;  // mutex_
  std::mutex mutex_;
  std::condition_variable work_, done_;
  std::deque<Task> tasks_;  // batches with columns not handed out
  std::vector<std::thread> workers_;
  bool stop_ = false;
};

class TiledWriter final : public ImageWriter {
 public:
  TiledWriter(std::unique_ptr<TiffOutputFile> file, TiffHandle out,
              const WriterOptions& options, const TileSetup& setup, int levels,
              std::vector<std::uint8_t> jpegTables)
      : file_(std::move(file)),
        out_(std::move(out)),
        options_(options),
        jpegTables_(std::move(jpegTables)),
        tiles_(out_.get(), file_.get(), setup, levels, staging_,
               options_.OnStatus),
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

  std::unique_ptr<TiffOutputFile> file_;  // outlives out_, which writes to it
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
  std::unique_ptr<TiffOutputFile> file =
      TiffOutputFile::Create(options.FileName);
  TiffHandle tiff(file ? file->Open(options.Large ? "w8" : "w") : nullptr);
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
  auto writer =
      std::make_unique<TiledWriter>(std::move(file), std::move(tiff), options,
                                    setup, levels, std::move(jpegTables));
  if (!writer->Start()) {
    writer.reset();
    if (!existed) std::filesystem::remove(options.FileName, ec);
    return nullptr;
  }
  return writer;
}

}  // namespace trelvi::tiff
