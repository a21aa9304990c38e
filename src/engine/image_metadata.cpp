/*
 * Converts metadata between its in-memory form and the bytes of TIFF directories, and derives
 * summaries and adjusted copies from it. SerializeIfd lays out one directory for a given file
 * offset. ExifTiffBlob builds a little-endian TIFF structure from three such layouts: a first
 * directory whose pointer entries give the offsets of the EXIF and GPS directories.
 * ReadExifTiffBlob walks the same shape back through BlobSource, which checks each range against
 * the blob's size, and ParseBlobIfd. Entry values stay least significant byte first in memory, and
 * SwapUnit decides which byte groups are reversed on the way to or from big-endian bytes.
 */
#include "engine/image_metadata.h"

#include <lcms2.h>

#include <algorithm>
#include <cstring>

namespace trelvi {

namespace {

// Baseline and BigTIFF tags of the first directory of an EXIF structure.
constexpr std::uint16_t kTagImageDescription = 270;
constexpr std::uint16_t kTagMake = 271;
constexpr std::uint16_t kTagModel = 272;
constexpr std::uint16_t kTagOrientation = 274;
constexpr std::uint16_t kTagDateTime = 306;
constexpr std::uint16_t kTagArtist = 315;
constexpr std::uint16_t kTagCopyright = 33432;
// The LONG values of these two tags are offsets of the EXIF and GPS directories: ExifTiffBlob
// writes them, ReadExifTiffBlob follows them, and IsBlobPointer drops them from the
// sub-directories it keeps.
constexpr std::uint16_t kTagExifIfd = 34665;
constexpr std::uint16_t kTagGpsIfd = 34853;

// Bytes of one number inside a value: what a byte order reverses.
std::uint32_t SwapUnit(std::uint16_t type) {
  // A rational is two 32-bit numbers, so its 8 bytes are reversed as two groups of 4. For example,
  // a big-endian RATIONAL 00 00 00 01 00 00 00 02 is held as 01 00 00 00 02 00 00 00. Any other
  // type uses its own size, and one-byte or unknown types (0) are not reversed.
  switch (type) {
    case kTiffRational:
    case kTiffSRational:
      return 4;
    default:
      return TiffTypeSize(type);
  }
}

// Only the low `bytes` bytes of value are written. For example, 0x0102 over 2 bytes gives 01 02
// big-endian and 02 01 little-endian.
void PutNumber(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes,
               bool bigEndian) {
  for (int i = 0; i < bytes; ++i) {
    const int shift = 8 * (bigEndian ? bytes - 1 - i : i);
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// TIFF values begin on even offsets: 7 becomes 8, and 8 stays 8.
std::uint64_t EvenUp(std::uint64_t v) { return v + (v & 1); }

// The value is stored least significant byte first, as TiffEntry::Value requires, so the
// serializer can reverse it for big-endian output.
TiffEntry LongEntry(std::uint16_t tag, std::uint32_t value) {
  TiffEntry e;
  e.Tag = tag;
  e.Type = kTiffLong;
  e.Count = 1;
  for (int i = 0; i < 4; ++i)
    e.Value.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return e;
}

// The terminating NUL is part of the value and of Count, so "abc" gives 4 bytes and Count 4.
TiffEntry AsciiEntry(std::uint16_t tag, const std::string& text) {
  TiffEntry e;
  e.Tag = tag;
  e.Type = kTiffAscii;
  e.Value.assign(text.begin(), text.end());
  e.Value.push_back(0);
  e.Count = e.Value.size();
  return e;
}

// A directory's own bytes and the bytes of its values, upper bound.
std::uint64_t IfdBytes(const std::vector<TiffEntry>& entries) {
  // This uses BigTIFF sizes (8-byte count, 20-byte entries, 8-byte next offset) plus a byte to
  // align the directory, and counts every value as if stored outside its entry. For example,
  // values of 3 and 10 bytes give 17 + 24 + 30 = 71.
  std::uint64_t bytes = 1 + 8 + 8;  // alignment, count, next offset
  for (const TiffEntry& e : entries) bytes += 20 + EvenUp(e.Value.size());
  return bytes;
}

// Set as Little CMS's error handler so that a damaged profile prints nothing.
void NoLcmsMessages(cmsContext, cmsUInt32Number, const char*) {}

}  // namespace

// Both rationals take 8 bytes as a pair of 32-bit numbers. An unknown type gives 0, which
// ParseBlobIfd uses to skip the entry.
std::uint32_t TiffTypeSize(std::uint16_t type) {
  switch (type) {
    case kTiffByte:
    case kTiffAscii:
    case kTiffSByte:
    case kTiffUndefined:
      return 1;
    case kTiffShort:
    case kTiffSShort:
      return 2;
    case kTiffLong:
    case kTiffSLong:
    case kTiffFloat:
    case kTiffIfd:
      return 4;
    case kTiffRational:
    case kTiffSRational:
    case kTiffDouble:
    case kTiffLong8:
    case kTiffSLong8:
    case kTiffIfd8:
      return 8;
    default:
      return 0;
  }
}

bool ImageMetadata::Empty() const {
  return IccProfile.empty() && Xmp.empty() && Iptc.empty() && Exif.empty() &&
         Gps.empty() && Orientation == 0 && ImageDescription.empty() &&
         Artist.empty() && Copyright.empty() && DateTime.empty() &&
         Make.empty() && Model.empty() && !Resolution.Present && Geo.Empty();
}

std::uint64_t MetadataBytes(const ImageMetadata& m) {
  // Each tag of the main directory: a BigTIFF entry, its value and a byte
  // to bring the next value to an even offset.
  std::uint64_t bytes = 0;
  // Each block and string becomes one entry with its value outside it. A string adds its NUL, so
  // "abc" counts 20 + EvenUp(4) = 24.
  for (const auto* block : {&m.IccProfile, &m.Xmp, &m.Iptc})
    if (!block->empty()) bytes += 20 + EvenUp(block->size());
  for (const auto* text : {&m.ImageDescription, &m.Artist, &m.Copyright,
                           &m.DateTime, &m.Make, &m.Model})
    if (!text->empty()) bytes += 20 + EvenUp(text->size() + 1);
  // A SHORT orientation fits inside its entry, so only the entry itself is counted.
  if (m.Orientation != 0) bytes += 20;
  // The pointer tag's entry, plus the upper bound of the directory it points to.
  if (!m.Exif.empty()) bytes += 20 + IfdBytes(m.Exif);
  if (!m.Gps.empty()) bytes += 20 + IfdBytes(m.Gps);
  // At most eight tags, each value brought to an even offset.
  if (!m.Geo.Empty()) bytes += 8 * (20 + 1) + m.Geo.Bytes();
  return bytes;
}

// When the georeference has to move, the whole metadata is copied and only Geo differs. Outputs
// that share the original pointer are left unchanged.
std::shared_ptr<const ImageMetadata> CroppedMetadata(
    const std::shared_ptr<const ImageMetadata>& m, std::uint32_t x,
    std::uint32_t y) {
  if (!m || m->Geo.Empty() || (x == 0 && y == 0)) return m;
  auto moved = std::make_shared<ImageMetadata>(*m);
  moved->Geo = m->Geo.Cropped(x, y);
  return moved;
}

std::shared_ptr<const ImageMetadata> ScaledMetadata(
    const std::shared_ptr<const ImageMetadata>& m, std::uint32_t w,
    std::uint32_t h, std::uint32_t newW, std::uint32_t newH) {
  if (!m || m->Geo.Empty() || (w == newW && h == newH)) return m;
  auto scaled = std::make_shared<ImageMetadata>(*m);
  scaled->Geo = m->Geo.Scaled(w, h, newW, newH);
  return scaled;
}

// The entry is replaced whole, so a dimension stored as SHORT becomes a LONG. The tag does not
// change, so Exif stays sorted.
void SetExifPixelDimensions(ImageMetadata& m, std::uint32_t width,
                            std::uint32_t height) {
  for (TiffEntry& e : m.Exif) {
    if (e.Tag == kExifPixelXDimension) e = LongEntry(e.Tag, width);
    if (e.Tag == kExifPixelYDimension) e = LongEntry(e.Tag, height);
  }
}

void RemoveExifPixelDimensions(ImageMetadata& m) {
  std::erase_if(m.Exif, [](const TiffEntry& e) {
    return e.Tag == kExifPixelXDimension || e.Tag == kExifPixelYDimension;
  });
}

// Separators go only between present kinds: with GPS absent this gives "EXIF, XMP, IPTC".
std::string MetadataKinds(const ImageMetadata& m) {
  std::string kinds;
  const auto add = [&kinds](bool present, const char* name) {
    if (!present) return;
    if (!kinds.empty()) kinds += ", ";
    kinds += name;
  };
  add(!m.Exif.empty(), "EXIF");
  add(!m.Gps.empty(), "GPS");
  add(!m.Xmp.empty(), "XMP");
  add(!m.Iptc.empty(), "IPTC");
  return kinds;
}

std::string DescribeProfile(const std::vector<std::uint8_t>& icc) {
  const std::string unreadable = "(unreadable)";
  // The size cap comes before Little CMS is called, and it also keeps the size within
  // cmsUInt32Number for the cast below.
  if (icc.empty() || icc.size() > kMaxMetadataBlockBytes) return unreadable;
  // A context of its own: Little CMS's messages go nowhere, and no state is
  // shared with another thread describing another file.
  cmsContext context = cmsCreateContext(nullptr, nullptr);
  if (!context) return unreadable;
  cmsSetLogErrorHandlerTHR(context, NoLcmsMessages);
  std::string text;
  cmsHPROFILE profile = cmsOpenProfileFromMemTHR(
      context, icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  if (profile) {
    // A first call with no buffer returns the size needed, including the terminator. A result of 1
    // or less leaves no text, so the answer is "(unreadable)".
    const cmsUInt32Number n = cmsGetProfileInfoASCII(
        profile, cmsInfoDescription, "en", "US", nullptr, 0);
    if (n > 1) {
      text.resize(n);
      cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US",
                             text.data(), n);
      // Cutting at the first NUL drops the terminator and anything after an embedded NUL.
      text.resize(std::strlen(text.c_str()));
    }
    cmsCloseProfile(profile);
  }
  cmsDeleteContext(context);
  // Bytes of 0x80 and above pass unchanged. A description of only spaces ends up empty and is
  // reported as unreadable.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text.empty() ? unreadable : text;
}

std::string DroppedWarning(const ImageMetadata& m) {
  if (m.Dropped.empty()) return std::string();
  std::string line = "Metadata not copied: ";
  for (std::size_t i = 0; i < m.Dropped.size(); ++i) {
    if (i > 0) line += ", ";
    line += m.Dropped[i];
  }
  return line;
}

// Sorting pointers with a stable sort, then std::unique, keeps the first entry of each repeated
// tag in input order.
std::vector<std::uint8_t> SerializeIfd(const std::vector<TiffEntry>& entries,
                                       std::uint64_t at, bool bigTiff,
                                       bool bigEndian, std::uint64_t nextIfd) {
  std::vector<const TiffEntry*> sorted;
  sorted.reserve(entries.size());
  for (const TiffEntry& e : entries) sorted.push_back(&e);
  std::stable_sort(
      sorted.begin(), sorted.end(),
      [](const TiffEntry* a, const TiffEntry* b) { return a->Tag < b->Tag; });
  sorted.erase(std::unique(sorted.begin(), sorted.end(),
                           [](const TiffEntry* a, const TiffEntry* b) {
                             return a->Tag == b->Tag;
                           }),
               sorted.end());

  const int offsetBytes = bigTiff ? 8 : 4;
  const std::uint64_t countBytes = bigTiff ? 8 : 2;
  const std::uint64_t entryBytes = bigTiff ? 20 : 12;
  // For a classic directory at 8 with 3 entries, the table ends at 8 + 2 + 36 + 4 = 50, where the
  // first out-of-line value may start.
  const std::uint64_t tableEnd =
      at + countBytes + entryBytes * sorted.size() + offsetBytes;

  // Where each value that does not fit its entry goes.
  std::uint64_t valueAt = tableEnd;
  std::vector<std::uint64_t> offsets(sorted.size(), 0);
  // A value that fits the offset field (4 bytes classic, 8 BigTIFF) stays in its entry and keeps
  // offset 0. An out-of-line offset is at least tableEnd, so 0 can mark "inline".
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (sorted[i]->Value.size() <= static_cast<std::size_t>(offsetBytes))
      continue;
    valueAt = EvenUp(valueAt);
    offsets[i] = valueAt;
    valueAt += sorted[i]->Value.size();
  }
  // A classic file's 32-bit offsets cannot reach past 4 GiB, so the whole directory is refused
  // rather than written with truncated offsets.
  if (!bigTiff && valueAt > UINT32_MAX) return {};
  if (!bigTiff && nextIfd > UINT32_MAX) return {};

  // A value in the file's byte order: each number reversed for big-endian.
  const auto putValue = [bigEndian](std::vector<std::uint8_t>& out,
                                    const TiffEntry& e) {
    const std::uint32_t unit = SwapUnit(e.Type);
    if (!bigEndian || unit <= 1) {
      out.insert(out.end(), e.Value.begin(), e.Value.end());
      return;
    }
    for (std::size_t i = 0; i + unit <= e.Value.size(); i += unit)
      for (std::uint32_t b = unit; b > 0; --b)
        out.push_back(e.Value[i + b - 1]);
  };

  std::vector<std::uint8_t> out;
  // valueAt - at is the directory's final length, since the bytes returned start at file offset
  // `at`.
  out.reserve(static_cast<std::size_t>(valueAt - at));
  PutNumber(out, sorted.size(), static_cast<int>(countBytes), bigEndian);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const TiffEntry& e = *sorted[i];
    PutNumber(out, e.Tag, 2, bigEndian);
    PutNumber(out, e.Type, 2, bigEndian);
    PutNumber(out, e.Count, offsetBytes, bigEndian);
    if (offsets[i] != 0) {
      PutNumber(out, offsets[i], offsetBytes, bigEndian);
    } else {
      const std::size_t start = out.size();
      putValue(out, e);
      // An inline value shorter than the field is padded with zeros to the full 4 or 8 bytes.
      out.resize(start + static_cast<std::size_t>(offsetBytes), 0);
    }
  }
  PutNumber(out, nextIfd, offsetBytes, bigEndian);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (offsets[i] == 0) continue;
    // Positions in out are file offsets minus `at`, so this zero-fills up to the value's even
    // offset.
    out.resize(static_cast<std::size_t>(offsets[i] - at), 0);
    putValue(out, *sorted[i]);
  }
  return out;
}

// Only the fields ExifTiffBlob reads are copied, so ICC, XMP and IPTC blocks are not duplicated
// just to set two dimensions.
std::vector<std::uint8_t> SizedExifTiffBlob(const ImageMetadata& m,
                                            std::uint32_t width,
                                            std::uint32_t height) {
  if (m.Exif.empty() && m.Gps.empty()) return {};
  ImageMetadata sized;
  sized.Exif = m.Exif;
  sized.Gps = m.Gps;
  sized.Orientation = m.Orientation;
  sized.ImageDescription = m.ImageDescription;
  sized.Artist = m.Artist;
  sized.Copyright = m.Copyright;
  sized.DateTime = m.DateTime;
  sized.Make = m.Make;
  sized.Model = m.Model;
  SetExifPixelDimensions(sized, width, height);
  return ExifTiffBlob(sized);
}

std::vector<std::uint8_t> ExifTiffBlob(const ImageMetadata& m) {
  if (m.Exif.empty() && m.Gps.empty()) return {};
  std::vector<TiffEntry> first;
  if (m.Orientation != 0) {
    TiffEntry e;
    e.Tag = kTagOrientation;
    e.Type = kTiffShort;
    e.Count = 1;
    // Two bytes, least significant first, which fits inside the entry.
    e.Value = {static_cast<std::uint8_t>(m.Orientation),
               static_cast<std::uint8_t>(m.Orientation >> 8)};
    first.push_back(e);
  }
  const std::pair<std::uint16_t, const std::string*> texts[] = {
      {kTagImageDescription, &m.ImageDescription},
      {kTagMake, &m.Make},
      {kTagModel, &m.Model},
      {kTagDateTime, &m.DateTime},
      {kTagArtist, &m.Artist},
      {kTagCopyright, &m.Copyright}};
  for (const auto& [tag, text] : texts)
    if (!text->empty()) first.push_back(AsciiEntry(tag, *text));
  // The pointer entries hold 0 for now. Their indices are kept so that they can be replaced once
  // the sub-directories' offsets are known.
  const std::size_t exifPointer = first.size();
  if (!m.Exif.empty()) first.push_back(LongEntry(kTagExifIfd, 0));
  const std::size_t gpsPointer = first.size();
  if (!m.Gps.empty()) first.push_back(LongEntry(kTagGpsIfd, 0));

  // The pointers' values do not change the first directory's size, so a
  // first layout gives where the others go.
  const std::uint64_t firstAt = 8;
  // Inline 4-byte pointers do not change the size. For example, orientation plus the EXIF pointer
  // gives 2 + 24 + 4 = 30 bytes at 8, so exifAt = 38.
  const std::uint64_t exifAt =
      EvenUp(firstAt + SerializeIfd(first, firstAt, false, false).size());
  std::vector<std::uint8_t> exif;
  if (!m.Exif.empty()) exif = SerializeIfd(m.Exif, exifAt, false, false);
  // Without EXIF, exif is empty and the GPS directory starts where EXIF would have.
  const std::uint64_t gpsAt = EvenUp(exifAt + exif.size());
  std::vector<std::uint8_t> gps;
  if (!m.Gps.empty()) gps = SerializeIfd(m.Gps, gpsAt, false, false);
  if (!m.Exif.empty()) {
    // A directory SerializeIfd refused makes the whole blob empty, so no pointer is left aimed at
    // nothing.
    if (exif.empty()) return {};
    first[exifPointer] =
        LongEntry(kTagExifIfd, static_cast<std::uint32_t>(exifAt));
  }
  if (!m.Gps.empty()) {
    if (gps.empty()) return {};
    first[gpsPointer] =
        LongEntry(kTagGpsIfd, static_cast<std::uint32_t>(gpsAt));
  }

  // Little-endian header: "II", 42, and the first directory at offset 8, matching firstAt.
  std::vector<std::uint8_t> blob = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const std::vector<std::uint8_t> firstBytes =
      SerializeIfd(first, firstAt, false, false);
  blob.insert(blob.end(), firstBytes.begin(), firstBytes.end());
  if (!exif.empty()) {
    // Zero padding up to the even offset that the pointer entry names.
    blob.resize(static_cast<std::size_t>(exifAt), 0);
    blob.insert(blob.end(), exif.begin(), exif.end());
  }
  if (!gps.empty()) {
    blob.resize(static_cast<std::size_t>(gpsAt), 0);
    blob.insert(blob.end(), gps.begin(), gps.end());
  }
  return blob;
}

}  // namespace trelvi

namespace trelvi {

namespace {

// A TIFF structure held in memory, every read checked against its size.
class BlobSource {
 public:
  BlobSource(const std::uint8_t* data, std::size_t size, bool bigEndian)
      : data_(data), size_(size), bigEndian_(bigEndian) {}

  // Checking at against size_ first keeps size_ - at from wrapping. For example, at near 2^64
  // fails instead of passing.
  bool Fits(std::uint64_t at, std::uint64_t bytes) const {
    return at <= size_ && bytes <= size_ - at;
  }
  // No bounds check is done here: each caller checks the range with Fits first, and the header
  // reads rely on the size of at least 8 checked by ReadExifTiffBlob.
  std::uint64_t Number(std::uint64_t at, int bytes) const {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
      v = (v << 8) | data_[at + (bigEndian_ ? i : bytes - 1 - i)];
    return v;
  }
  const std::uint8_t* At(std::uint64_t at) const { return data_ + at; }
  bool BigEndian() const { return bigEndian_; }
  std::uint64_t Size() const { return size_; }

 private:
  const std::uint8_t* data_;
  std::uint64_t size_;
  bool bigEndian_;
};

// No directory of a photograph comes near this many entries.
constexpr std::uint64_t kMaxBlobIfdEntries = 4096;

// The entries of the directory at `at`, values turned least significant
// byte first; false when the table or a value lies outside the blob.
bool ParseBlobIfd(const BlobSource& s, std::uint64_t at,
                  std::vector<TiffEntry>& out) {
  // out is emptied first, so a failed parse leaves no partial entries.
  out.clear();
  if (!s.Fits(at, 2)) return false;
  const std::uint64_t count = s.Number(at, 2);
  // An empty directory is refused. The cap on count also keeps count * 12 from overflowing.
  if (count == 0 || count > kMaxBlobIfdEntries || !s.Fits(at + 2, count * 12))
    return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t p = at + 2 + i * 12;
    TiffEntry e;
    e.Tag = static_cast<std::uint16_t>(s.Number(p, 2));
    e.Type = static_cast<std::uint16_t>(s.Number(p + 2, 2));
    e.Count = s.Number(p + 4, 4);
    const std::uint32_t size = TiffTypeSize(e.Type);
    if (size == 0) continue;  // unknown types are skipped, as TIFF asks
    // Bounding Count by the blob's size before multiplying keeps bytes at most 8 × size, so it
    // cannot wrap.
    if (e.Count > s.Size()) return false;
    const std::uint64_t bytes = e.Count * size;
    std::uint64_t valueAt = p + 8;
    // Values over 4 bytes sit at a 32-bit offset, and smaller ones sit inside the entry at p + 8.
    if (bytes > 4) valueAt = s.Number(p + 8, 4);
    if (!s.Fits(valueAt, bytes)) return false;
    e.Value.assign(s.At(valueAt), s.At(valueAt) + bytes);
    const std::uint32_t unit = SwapUnit(e.Type);
    // Big-endian numbers are reversed into the least-significant-first form, one SwapUnit group at
    // a time.
    if (s.BigEndian() && unit > 1)
      for (std::size_t k = 0; k + unit <= e.Value.size(); k += unit)
        std::reverse(e.Value.begin() + k, e.Value.begin() + k + unit);
    out.push_back(std::move(e));
  }
  std::stable_sort(
      out.begin(), out.end(),
      [](const TiffEntry& a, const TiffEntry& b) { return a.Tag < b.Tag; });
  // Equal tags are adjacent after the stable sort, so the first one in directory order is kept.
  out.erase(std::unique(out.begin(), out.end(),
                        [](const TiffEntry& a, const TiffEntry& b) {
                          return a.Tag == b.Tag;
                        }),
            out.end());
  return true;
}

// An entry of an IFD type, a known pointer tag or tag 40965 counts as a pointer.
bool IsBlobPointer(const TiffEntry& e) {
  return e.Type == kTiffIfd || e.Type == kTiffIfd8 || e.Tag == kTagExifIfd ||
         e.Tag == kTagGpsIfd || e.Tag == 40965;
}

// The first number of a little-endian integer value; 0 when it is none.
std::uint64_t FirstValue(const TiffEntry& e) {
  const std::uint32_t size = TiffTypeSize(e.Type);
  const bool integer = e.Type == kTiffShort || e.Type == kTiffLong ||
                       e.Type == kTiffIfd || e.Type == kTiffLong8 ||
                       e.Type == kTiffIfd8;
  if (!integer || e.Count < 1 || e.Value.size() < size) return 0;
  std::uint64_t v = 0;
  for (std::uint32_t i = size; i > 0; --i) v = (v << 8) | e.Value[i - 1];
  return v;
}

}  // namespace

bool ReadExifTiffBlob(const std::uint8_t* data, std::size_t size,
                      ImageMetadata& m) {
  // At least 8 bytes make the unchecked header reads below stay inside the blob.
  if (!data || size < 8) return false;
  bool bigEndian;
  if (data[0] == 'I' && data[1] == 'I')
    bigEndian = false;
  else if (data[0] == 'M' && data[1] == 'M')
    bigEndian = true;
  else
    return false;
  const BlobSource s(data, size, bigEndian);
  // Only classic TIFF's 42 is accepted: BigTIFF's 8-byte offsets are not read here.
  if (s.Number(2, 2) != 42) return false;
  const std::uint64_t firstAt = s.Number(4, 4);
  std::vector<TiffEntry> first;
  // This is the last check that returns false, and it comes before any member of m is written.
  if (!ParseBlobIfd(s, firstAt, first)) return false;

  std::uint64_t exifAt = 0, gpsAt = 0;
  // Only ASCII entries are read, and only up to the first NUL. A value with no NUL is taken whole.
  const auto text = [](const TiffEntry& e, std::string& into) {
    if (e.Type != kTiffAscii) return;
    const auto end = std::find(e.Value.begin(), e.Value.end(), 0);
    into.assign(e.Value.begin(), end);
  };
  for (const TiffEntry& e : first) {
    switch (e.Tag) {
      case kTagOrientation:
        // An orientation outside 1 to 8 leaves m.Orientation as it was.
        if (const std::uint64_t o = FirstValue(e); o >= 1 && o <= 8)
          m.Orientation = static_cast<std::uint16_t>(o);
        break;
      case kTagImageDescription:
        text(e, m.ImageDescription);
        break;
      case kTagMake:
        text(e, m.Make);
        break;
      case kTagModel:
        text(e, m.Model);
        break;
      case kTagDateTime:
        text(e, m.DateTime);
        break;
      case kTagArtist:
        text(e, m.Artist);
        break;
      case kTagCopyright:
        text(e, m.Copyright);
        break;
      case kTagExifIfd:
        exifAt = FirstValue(e);
        break;
      case kTagGpsIfd:
        gpsAt = FirstValue(e);
        break;
      default:
        break;
    }
  }
  // A pointer back at the first directory, or both at one place, is a
  // damaged block: its tags are not the scene's.
  const auto sub = [&](std::uint64_t at, const char* what,
                       std::vector<TiffEntry>& into) {
    std::vector<TiffEntry> entries;
    // A sub-directory that fails is named in Dropped while the rest of the blob is still read, so
    // the call still returns true.
    if (at == firstAt || !ParseBlobIfd(s, at, entries)) {
      m.Dropped.push_back(std::string(what) + " (unreadable)");
      return;
    }
    std::erase_if(entries, IsBlobPointer);
    into = std::move(entries);
  };
  // A pointer of 0 or a missing pointer tag means the directory is absent.
  if (exifAt != 0) sub(exifAt, "EXIF", m.Exif);
  if (gpsAt != 0) {
    // Two pointers to one offset would give both lists the same entries, so GPS is dropped and
    // EXIF is kept.
    if (gpsAt == exifAt)
      m.Dropped.push_back("GPS (unreadable)");
    else
      sub(gpsAt, "GPS", m.Gps);
  }
  return true;
}

}  // namespace trelvi
