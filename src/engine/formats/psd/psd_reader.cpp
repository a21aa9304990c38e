#include "engine/formats/psd/psd_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <type_traits>

#include "engine/formats/psd/psd_planes.h"
#include "engine/formats/psd/psd_rle.h"

namespace trelvi::psd {
namespace {

std::uint16_t Get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
         std::uint32_t{p[2]} << 8 | p[3];
}

std::uint64_t Get64(const std::uint8_t* p) {
  return std::uint64_t{Get32(p)} << 32 | Get32(p + 4);
}

// A read of consecutive rows needs no system call for this many bytes of
// each channel; a row larger than that gets a window of its own size.
constexpr std::uint64_t kWindowBytes = std::uint64_t{1} << 20;

// A resource larger than this is not carried (no profile, XMP packet or
// EXIF block comes near it); it is skipped like any other.
constexpr std::uint32_t kMaxKeptResource = 256u << 20;

// The entries of the RLE row table are read in slices of this many bytes.
constexpr std::size_t kTableSlice = 64 * 1024;

bool IsKept(std::uint16_t id) {
  switch (id) {
    case kResResolution:
    case kResAlphaNames:
    case kResIptc:
    case kResIccProfile:
    case kResUnicodeAlphaNames:
    case kResAlphaIdentifiers:
    case kResVersionInfo:
    case kResExif1:
    case kResExif3:
    case kResXmp:
      return true;
    default:
      return false;
  }
}

bool IsResourceSignature(const std::uint8_t* p) {
  // Photoshop writes 8BIM; a few other programs sign their own blocks.
  for (const char* sig : {"8BIM", "MeSa", "PHUT", "AgHg", "DCSR"})
    if (std::memcmp(p, sig, 4) == 0) return true;
  return false;
}

// Tagged blocks whose length field is 8 bytes in a PSB.
bool HasLongLength(const std::uint8_t* key) {
  for (const char* k : {"LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn",
                        "Alph", "FMsk", "lnk2", "FEid", "FXid", "PxSD"})
    if (std::memcmp(key, k, 4) == 0) return true;
  return false;
}

bool KeyIs(const std::uint8_t* key, const char* name) {
  return std::memcmp(key, name, 4) == 0;
}

// One big-endian sample of a plane, in the machine's order.
template <class T>
T PlaneSample(const std::uint8_t* plane, std::size_t x) {
  const std::uint8_t* p = plane + x * sizeof(T);
  if constexpr (sizeof(T) == 1) {
    return *p;
  } else if constexpr (sizeof(T) == 2) {
    return static_cast<T>(p[0] << 8 | p[1]);
  } else {
    return std::bit_cast<T>(Get32(p));
  }
}

template <class T>
void MergePlanes(const std::uint8_t* const* planes, int channels,
                 std::size_t width, std::uint8_t* row) {
  for (int c = 0; c < channels; ++c) {
    std::uint8_t* out = row + c * sizeof(T);
    const std::size_t step = channels * sizeof(T);
    for (std::size_t x = 0; x < width; ++x, out += step) {
      const T v = PlaneSample<T>(planes[c], x);
      std::memcpy(out, &v, sizeof v);
    }
  }
}

// The merged image of a file with transparency is blended onto white:
// colour = (stored - (max - alpha)) x max / alpha, rounded and clamped to
// 0 .. max, and 0 where alpha is 0.
template <class T>
void Unblend(std::uint8_t* row, std::size_t width, int colours) {
  const std::size_t channels = static_cast<std::size_t>(colours) + 1;
  T px[5];
  for (std::size_t x = 0; x < width; ++x, row += channels * sizeof(T)) {
    std::memcpy(px, row, channels * sizeof(T));
    const T a = px[colours];
    if constexpr (std::is_floating_point_v<T>) {
      for (int c = 0; c < colours; ++c)
        px[c] =
            a > T{0} ? std::clamp((px[c] - (T{1} - a)) / a, T{0}, T{1}) : T{0};
    } else {
      constexpr std::int64_t kMax = static_cast<T>(~T{0});
      if (a == kMax) continue;
      for (int c = 0; c < colours; ++c) {
        if (a == 0) {
          px[c] = 0;
          continue;
        }
        const std::int64_t v = (std::int64_t{px[c]} - (kMax - a)) * kMax;
        // Rounded to nearest, halves away from zero, before clamping.
        const std::int64_t q = v >= 0 ? (v + a / 2) / a : -((-v + a / 2) / a);
        px[c] = static_cast<T>(std::clamp<std::int64_t>(q, 0, kMax));
      }
    }
    std::memcpy(row, px, channels * sizeof(T));
  }
}

// Inverts the first `inks` samples of every pixel.
template <class T>
void FlipInk(std::uint8_t* row, std::size_t width, int channels, int inks) {
  if (inks == 0) return;
  for (std::size_t x = 0; x < width; ++x, row += channels * sizeof(T))
    for (int c = 0; c < inks; ++c) {
      T v;
      std::memcpy(&v, row + c * sizeof(T), sizeof v);
      v = static_cast<T>(~v);
      std::memcpy(row + c * sizeof(T), &v, sizeof v);
    }
}

}  // namespace

PixelFormat PsdInfo::Format() const {
  const SampleType sample = Depth == 32   ? SampleType::F32
                            : Depth == 16 ? SampleType::U16
                                          : SampleType::U8;
  switch (ColorMode) {
    case kColorModeIndexed:
      return kRgb8;
    case kColorModeRgb:
      return {sample, ColorModel::Rgb, MergedAlpha};
    case kColorModeCmyk:
      return {sample, ColorModel::Cmyk, MergedAlpha};
    default:  // bitmap, grey, duotone
      return {sample, ColorModel::Grey, MergedAlpha};
  }
}

StoredModel PsdInfo::Stored() const {
  switch (ColorMode) {
    case kColorModeBitmap:
      return StoredModel::Bilevel;
    case kColorModeIndexed:
      return StoredModel::Palette;
    case kColorModeRgb:
      return StoredModel::Rgb;
    case kColorModeCmyk:
      return StoredModel::Cmyk;
    default:
      return StoredModel::Grey;
  }
}

std::string PsdOpenMessage(PsdOpenResult result, const PsdInfo& info) {
  switch (result) {
    case PsdOpenResult::ZeroSize:
      return "Height or Width = 0";
    case PsdOpenResult::ModeNotSupported:
      if (info.ColorMode == kColorModeMultichannel)
        return "The image holds multichannel pixels without a colour meaning";
      if (info.ColorMode == kColorModeLab) return "The image holds Lab colours";
      return "The image holds colour mode " + std::to_string(info.ColorMode);
    case PsdOpenResult::DepthNotSupported:
      return "The image holds " + std::to_string(info.Depth) + "-bit " +
             (info.ColorMode == kColorModeBitmap    ? "bitmap"
              : info.ColorMode == kColorModeIndexed ? "indexed"
              : info.ColorMode == kColorModeRgb     ? "RGB"
              : info.ColorMode == kColorModeCmyk    ? "CMYK"
                                                    : "grey") +
             " samples";
    case PsdOpenResult::CompressionNotSupported:
      return "The image compression is not supported";
    case PsdOpenResult::NoMergedImage:
      return "The file holds no merged image: save it with maximum "
             "compatibility";
    case PsdOpenResult::Damaged:
      return "Read file error";
    case PsdOpenResult::Ok:
    case PsdOpenResult::CannotOpen:
    case PsdOpenResult::NotPsd:
      break;
  }
  return "";
}

namespace {

// Whether a colour mode stores samples of this depth.
bool ModeHasDepth(std::uint16_t mode, std::uint16_t depth) {
  switch (mode) {
    case kColorModeBitmap:
      return depth == 1;
    case kColorModeIndexed:
      return depth == 8;
    case kColorModeCmyk:
      return depth == 8 || depth == 16;
    default:  // grey, RGB, duotone
      return depth == 8 || depth == 16 || depth == 32;
  }
}

}  // namespace

PsdReader::PsdReader() = default;

PsdReader::~PsdReader() { Close(); }

void PsdReader::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  rleOffsets_.clear();
  rleOffsets_.shrink_to_fit();
  windows_.clear();
  plane_.reset();
}

const PsdResource* PsdReader::Resource(std::uint16_t id) const {
  for (const PsdResource& r : resources_)
    if (r.Id == id) return &r;
  return nullptr;
}

bool PsdReader::ReadAt(std::uint64_t offset, void* into, std::uint64_t length) {
  if (offset > fileSize_ || length > fileSize_ - offset) return false;
  auto* p = static_cast<std::uint8_t*>(into);
  while (length > 0) {
    const std::size_t chunk = static_cast<std::size_t>(
        std::min<std::uint64_t>(length, std::uint64_t{1} << 30));
    const ssize_t got = ::pread(fd_, p, chunk, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    offset += static_cast<std::uint64_t>(got);
    length -= static_cast<std::uint64_t>(got);
  }
  return true;
}

PsdOpenResult PsdReader::Open(const std::string& fileName) {
  Close();
  info_ = PsdInfo{};
  resources_.clear();
  fd_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return PsdOpenResult::CannotOpen;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    Close();
    return PsdOpenResult::CannotOpen;
  }
  fileSize_ = static_cast<std::uint64_t>(st.st_size);
  info_.FileSize = st.st_size;
  const PsdOpenResult result = ReadSections();
  if (result != PsdOpenResult::Ok) Close();
  return result;
}

PsdOpenResult PsdReader::ReadSections() {
  std::uint8_t head[26] = {};
  const std::uint64_t headBytes = std::min<std::uint64_t>(fileSize_, 26);
  if (!ReadAt(0, head, headBytes)) return PsdOpenResult::CannotOpen;
  const auto version = DetectPsd(head, static_cast<std::size_t>(headBytes));
  if (!version) return PsdOpenResult::NotPsd;
  if (headBytes < 26) return PsdOpenResult::Damaged;
  const bool psb = *version == PsdVersion::Psb;
  info_.Version = *version;
  info_.Channels = Get16(head + 12);
  info_.Height = Get32(head + 14);
  info_.Width = Get32(head + 18);
  info_.Depth = Get16(head + 22);
  info_.ColorMode = Get16(head + 24);

  if (info_.Width == 0 || info_.Height == 0) return PsdOpenResult::ZeroSize;
  const std::uint32_t maxSide = psb ? kPsbMaxSide : kPsdMaxSide;
  if (info_.Width > maxSide || info_.Height > maxSide || info_.Channels == 0 ||
      info_.Channels > 56)
    return PsdOpenResult::Damaged;
  const std::uint16_t mode = info_.ColorMode;
  if (mode != kColorModeBitmap && mode != kColorModeGrey &&
      mode != kColorModeIndexed && mode != kColorModeRgb &&
      mode != kColorModeCmyk && mode != kColorModeDuotone)
    return PsdOpenResult::ModeNotSupported;
  if (!ModeHasDepth(mode, info_.Depth)) return PsdOpenResult::DepthNotSupported;
  if (info_.Channels < info_.ColorChannels()) return PsdOpenResult::Damaged;

  std::uint8_t field[8];
  std::uint64_t pos = 26;
  // Colour mode data: an indexed image's colour table (all reds, all
  // greens, all blues); skipped for the others, a duotone's inks included.
  if (!ReadAt(pos, field, 4)) return PsdOpenResult::Damaged;
  const std::uint64_t colourData = Get32(field);
  if (colourData > fileSize_ - pos - 4) return PsdOpenResult::Damaged;
  if (mode == kColorModeIndexed) {
    if (colourData < 768) return PsdOpenResult::Damaged;
    std::uint8_t table[768];
    if (!ReadAt(pos + 4, table, sizeof table)) return PsdOpenResult::Damaged;
    palette_.resize(768);
    for (int i = 0; i < 256; ++i)
      for (int c = 0; c < 3; ++c) palette_[3 * i + c] = table[256 * c + i];
  }
  pos += 4 + colourData;

  if (!ReadAt(pos, field, 4)) return PsdOpenResult::Damaged;
  const std::uint64_t resourcesLength = Get32(field);
  pos += 4;
  if (resourcesLength > fileSize_ - pos) return PsdOpenResult::Damaged;
  bool noMergedImage = false;
  if (!ReadResources(pos, resourcesLength, noMergedImage))
    return PsdOpenResult::Damaged;
  if (noMergedImage) return PsdOpenResult::NoMergedImage;
  pos += resourcesLength;

  const std::uint64_t lengthField = psb ? 8 : 4;
  if (!ReadAt(pos, field, lengthField)) return PsdOpenResult::Damaged;
  const std::uint64_t layersLength = psb ? Get64(field) : Get32(field);
  pos += lengthField;
  if (layersLength > fileSize_ - pos) return PsdOpenResult::Damaged;
  FindMergedAlpha(pos, layersLength);
  pos += layersLength;

  if (!ReadAt(pos, field, 2)) return PsdOpenResult::Damaged;
  const std::uint16_t compression = Get16(field);
  if (compression != 0 && compression != 1) {
    info_.Compression =
        compression == 2 ? PsdCompression::Zip : PsdCompression::ZipPredicted;
    return PsdOpenResult::CompressionNotSupported;
  }
  info_.Compression =
      compression == 0 ? PsdCompression::Raw : PsdCompression::Rle;
  pos += 2;

  planeBytes_ = (std::uint64_t{info_.Width} * info_.Depth + 7) / 8;
  rowsStart_ = pos;
  maxRowBytes_ = planeBytes_;
  firstBadRow_ = info_.Height;
  if (info_.Compression == PsdCompression::Rle) {
    PrepareRle();
    // A decoded row of each channel, merged once all are in.
    plane_ =
        std::make_unique<std::uint8_t[]>(planeBytes_ * info_.RowChannels());
  }
  // Windows never outgrow the file, so that a small file claiming a huge
  // image costs no more memory than its size.
  const std::uint64_t capacity =
      std::min(std::max(kWindowBytes, maxRowBytes_),
               std::max<std::uint64_t>(fileSize_, 1));
  windows_.resize(static_cast<std::size_t>(info_.RowChannels()));
  for (Window& w : windows_) w.Capacity = capacity;
  return PsdOpenResult::Ok;
}

bool PsdReader::ReadResources(std::uint64_t start, std::uint64_t length,
                              bool& noMergedImage) {
  const std::uint64_t end = start + length;
  std::uint64_t pos = start;
  // The smallest block: signature, ID, empty name (2 bytes), size.
  while (end - pos >= 12) {
    std::uint8_t head[7];
    if (!ReadAt(pos, head, sizeof head)) return false;
    if (!IsResourceSignature(head)) return false;
    const std::uint16_t id = Get16(head + 4);
    std::uint64_t nameField = 1 + std::uint64_t{head[6]};
    nameField += nameField & 1;
    const std::uint64_t sizeAt = pos + 6 + nameField;
    if (sizeAt > end || end - sizeAt < 4) return false;
    std::uint8_t sizeField[4];
    if (!ReadAt(sizeAt, sizeField, 4)) return false;
    const std::uint32_t size = Get32(sizeField);
    const std::uint64_t dataAt = sizeAt + 4;
    if (size > end - dataAt) return false;
    if (IsKept(id) && size <= kMaxKeptResource) {
      PsdResource r;
      r.Id = id;
      r.Data.resize(size);
      if (!ReadAt(dataAt, r.Data.data(), size)) return false;
      if (id == kResVersionInfo) {
        bool merged = true;
        if (ParseVersionInfoData(r.Data.data(), r.Data.size(), merged) &&
            !merged)
          noMergedImage = true;
      }
      resources_.push_back(std::move(r));
    }
    // The pad byte after odd data may be missing at the section's end.
    pos = std::min(end, dataAt + size + (size & 1));
  }
  return true;
}

void PsdReader::FindMergedAlpha(std::uint64_t start, std::uint64_t length) {
  // Photoshop marks a composite whose first extra channel is the merged
  // transparency by a negative layer count, in the layer info or, for 16
  // and 32 bits, in the layer info's tagged block; or by a tagged block of
  // its own. Anything unreadable here just leaves the extra channels out.
  // Bitmaps and indexed images have no merged transparency to show.
  if (info_.Channels <= info_.ColorChannels() ||
      info_.ColorMode == kColorModeBitmap ||
      info_.ColorMode == kColorModeIndexed)
    return;
  const bool psb = info_.Version == PsdVersion::Psb;
  const std::uint64_t lengthField = psb ? 8 : 4;
  const std::uint64_t end = start + length;
  std::uint8_t b[16];
  bool found = false;
  auto negativeCount = [&](std::uint64_t at, std::uint64_t size) {
    std::uint8_t c[2];
    return size >= 2 && ReadAt(at, c, 2) &&
           static_cast<std::int16_t>(Get16(c)) < 0;
  };
  if (length < lengthField || !ReadAt(start, b, lengthField)) return;
  const std::uint64_t infoLength = psb ? Get64(b) : Get32(b);
  std::uint64_t pos = start + lengthField;
  if (infoLength > end - pos) return;
  found = negativeCount(pos, infoLength);
  pos += infoLength;
  // Global layer mask info.
  if (end - pos < 4 || !ReadAt(pos, b, 4)) {
    info_.MergedAlpha = found;
    return;
  }
  const std::uint64_t maskLength = Get32(b);
  pos += 4;
  if (maskLength > end - pos) {
    info_.MergedAlpha = found;
    return;
  }
  pos += maskLength;
  for (int block = 0; block < 256 && !found; ++block) {
    // Writers pad the blocks to 2 or to 4 bytes.
    bool signed_ = false;
    for (std::uint64_t pad = 0; pad < 4 && !signed_; ++pad) {
      if (end - pos < 12 + pad || !ReadAt(pos + pad, b, 12)) break;
      if (KeyIs(b, "8BIM") || KeyIs(b, "8B64")) {
        pos += pad;
        signed_ = true;
      }
    }
    if (!signed_) break;
    const std::uint8_t* key = b + 4;
    std::uint64_t dataLength = Get32(b + 8);
    std::uint64_t dataAt = pos + 12;
    if (psb && HasLongLength(key)) {
      std::uint8_t low[4];
      if (end - pos < 16 || !ReadAt(pos + 12, low, 4)) break;
      dataLength = dataLength << 32 | Get32(low);
      dataAt += 4;
    }
    if (dataLength > end - dataAt) break;
    if (KeyIs(key, "Mtrn") || KeyIs(key, "Mt16") || KeyIs(key, "Mt32"))
      found = true;
    else if (KeyIs(key, "Lr16") || KeyIs(key, "Lr32") || KeyIs(key, "Layr"))
      found = negativeCount(dataAt, dataLength);
    pos = dataAt + dataLength;
  }
  info_.MergedAlpha = found;
}

void PsdReader::PrepareRle() {
  const std::uint64_t entryBytes = info_.Version == PsdVersion::Psb ? 4 : 2;
  const std::uint64_t height = info_.Height;
  const std::uint64_t tableBytes = entryBytes * info_.Channels * height;
  // A table that does not fit the file shows the file truncated at its
  // first row; nothing is allocated for it.
  if (tableBytes > fileSize_ - rowsStart_) {
    firstBadRow_ = 0;
    return;
  }
  const std::uint64_t entries = height * info_.RowChannels();
  rleOffsets_.resize(static_cast<std::size_t>(entries + 1));
  // No honest coder doubles a row; a larger count is a damaged row (and
  // would make the read window as large as the count claims).
  const std::uint64_t rowLimit = 2 * planeBytes_ + 2;
  std::uint64_t offset = rowsStart_ + tableBytes;
  std::uint64_t firstBad = height;
  std::uint8_t slice[kTableSlice];
  std::uint64_t done = 0;
  while (done < entries) {
    const std::uint64_t n =
        std::min<std::uint64_t>(entries - done, kTableSlice / entryBytes);
    if (!ReadAt(rowsStart_ + done * entryBytes, slice, n * entryBytes)) {
      firstBadRow_ = 0;
      rleOffsets_.clear();
      return;
    }
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint8_t* e = slice + i * entryBytes;
      const std::uint64_t count = entryBytes == 4 ? Get32(e) : Get16(e);
      const std::uint64_t y = (done + i) % height;
      rleOffsets_[static_cast<std::size_t>(done + i)] = offset;
      if (count > rowLimit)
        firstBad = std::min(firstBad, y);
      else
        maxRowBytes_ = std::max(maxRowBytes_, count);
      offset += count;
      if (offset > fileSize_) firstBad = std::min(firstBad, y);
    }
    done += n;
  }
  rleOffsets_[static_cast<std::size_t>(entries)] = offset;
  rowsStart_ += tableBytes;
  firstBadRow_ = static_cast<std::uint32_t>(firstBad);
}

const std::uint8_t* PsdReader::Fetch(int channel, std::uint64_t offset,
                                     std::uint64_t length) {
  Window& w = windows_[static_cast<std::size_t>(channel)];
  if (offset >= w.Start && offset - w.Start <= w.Size &&
      length <= w.Size - (offset - w.Start))
    return w.Data.get() + (offset - w.Start);
  if (offset > fileSize_ || length > fileSize_ - offset || length > w.Capacity)
    return nullptr;
  if (!w.Data) w.Data = std::make_unique<std::uint8_t[]>(w.Capacity);
  // Reading forward, the window starts at the row; going backward (a row
  // before the window), it ends with the row, so that rows read in either
  // direction cost one read per window.
  std::uint64_t start = offset;
  if (w.Size > 0 && offset < w.Start)
    start = offset + length >= w.Capacity ? offset + length - w.Capacity : 0;
  const std::uint64_t size = std::min(w.Capacity, fileSize_ - start);
  w.Size = 0;
  if (!ReadAt(start, w.Data.get(), size)) return nullptr;
  w.Start = start;
  w.Size = size;
  return w.Data.get() + (offset - start);
}

bool PsdReader::ReadRow(std::uint32_t row, std::uint8_t* buffer) {
  if (fd_ < 0 || row >= info_.Height || row >= firstBadRow_) return false;
  const int channels = info_.RowChannels();
  const std::uint64_t height = info_.Height;
  const std::size_t width = info_.Width;
  // Each channel has a window of its own, so the rows of all the channels
  // stay in place together and merge in one pass.
  const std::uint8_t* planes[5] = {};
  for (int c = 0; c < channels; ++c) {
    if (info_.Compression == PsdCompression::Raw) {
      const std::uint64_t at =
          rowsStart_ + (std::uint64_t(c) * height + row) * planeBytes_;
      planes[c] = Fetch(c, at, planeBytes_);
      if (!planes[c]) return false;
    } else {
      const std::size_t i = static_cast<std::size_t>(c * height + row);
      const std::uint64_t at = rleOffsets_[i];
      const std::uint64_t size = rleOffsets_[i + 1] - at;
      const std::uint8_t* coded = Fetch(c, at, size);
      std::uint8_t* plane = plane_.get() + c * planeBytes_;
      if (!coded || !UnpackBitsRow(coded, static_cast<std::size_t>(size), plane,
                                   static_cast<std::size_t>(planeBytes_)))
        return false;
      planes[c] = plane;
    }
  }
  if (channels == 3 && info_.ColorMode == kColorModeRgb && info_.Depth != 32) {
    MergeRgbRow(planes[0], planes[1], planes[2], width, info_.Depth, buffer);
    return true;
  }
  if (info_.ColorMode == kColorModeBitmap) {
    // A set bit is black.
    for (std::size_t x = 0; x < width; ++x)
      buffer[x] = (planes[0][x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    return true;
  }
  if (info_.ColorMode == kColorModeIndexed) {
    for (std::size_t x = 0; x < width; ++x)
      std::memcpy(buffer + 3 * x, &palette_[3 * std::size_t{planes[0][x]}], 3);
    return true;
  }
  // CMYK is stored inverted: 255 is no ink. The colours are inverted after
  // un-blending, which works on the values as stored.
  const int inks = info_.ColorMode == kColorModeCmyk ? 4 : 0;
  switch (info_.Depth) {
    case 8:
      MergePlanes<std::uint8_t>(planes, channels, width, buffer);
      if (info_.MergedAlpha) Unblend<std::uint8_t>(buffer, width, channels - 1);
      FlipInk<std::uint8_t>(buffer, width, channels, inks);
      break;
    case 16:
      MergePlanes<std::uint16_t>(planes, channels, width, buffer);
      if (info_.MergedAlpha)
        Unblend<std::uint16_t>(buffer, width, channels - 1);
      FlipInk<std::uint16_t>(buffer, width, channels, inks);
      break;
    default:
      MergePlanes<float>(planes, channels, width, buffer);
      if (info_.MergedAlpha) Unblend<float>(buffer, width, channels - 1);
      break;
  }
  return true;
}

}  // namespace trelvi::psd
