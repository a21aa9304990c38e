/*
 * Walks a JPEG's marker segments from the start of image to the first scan or the end of image,
 * gathering the frame header's sizes, the Adobe transform, the JFIF density, EXIF, XMP, ICC chunks
 * and IPTC into a JpegFrame and an ImageMetadata. Bytes come from a callback, or through a second
 * entry point from a buffer in memory. MarkerReader takes each segment's data as it comes, and its
 * Finish joins the profile once the walk ends. The writing side builds the EXIF, XMP and IPTC
 * segments of an output and turns a resolution into JFIF density.
 */
#include "engine/formats/jpeg/jpeg_markers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace trelvi::jpeg {

namespace {

// A segment's data: its length field counts itself, two bytes.
constexpr std::size_t kMaxSegmentData = 65533;

constexpr char kExifId[] = "Exif\0";  // with the array's own 0: 6 bytes
constexpr std::size_t kExifIdBytes = 6;
constexpr char kXmpId[] = "http://ns.adobe.com/xap/1.0/";  // + its 0
constexpr std::size_t kXmpIdBytes = sizeof kXmpId;
constexpr char kExtendedXmpId[] = "http://ns.adobe.com/xmp/extension/";
constexpr char kIccId[] = "ICC_PROFILE";  // + its 0, then number and count
constexpr std::size_t kIccIdBytes = sizeof kIccId;
constexpr char kPhotoshopId[] = "Photoshop 3.0";  // + its 0
constexpr std::size_t kPhotoshopIdBytes = sizeof kPhotoshopId;
constexpr std::uint16_t kIptcResource = 0x0404;

// The id's byte count includes its terminating 0 where the constant counts it, so "ICC_PROFILE"
// matches only when followed by a 0 byte.
bool StartsWith(const std::uint8_t* data, std::size_t size, const char* id,
                std::size_t idBytes) {
  return size >= idBytes && std::memcmp(data, id, idBytes) == 0;
}

std::uint16_t Be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
         (std::uint32_t{p[2]} << 8) | p[3];
}

void Drop(ImageMetadata& m, const char* what, const char* why) {
  m.Dropped.push_back(std::string(what) + " (" + why + ")");
}

// The IPTC records among Photoshop's image resources ("8BIM", id, a
// Pascal name padded to even length, a 32-bit size, the data padded to
// even length). Empty when there is none.
std::vector<std::uint8_t> IptcOfResources(const std::uint8_t* p,
                                          std::size_t size) {
  std::size_t at = 0;
  // Stops at the first block that is not "8BIM" or that runs past the data, and returns the first
  // 0x0404 block found before then.
  while (at + 4 + 2 + 1 <= size) {
    if (std::memcmp(p + at, "8BIM", 4) != 0) break;
    const std::uint16_t id = Be16(p + at + 4);
    // Example: a name length byte of 0 gives 1, padded to 2, so the size field lies 8 bytes after
    // the block's start.
    std::size_t name = 1 + std::size_t{p[at + 6]};
    name += name & 1;
    const std::size_t lengthAt = at + 6 + name;
    if (lengthAt + 4 > size) break;
    const std::uint32_t length = Be32(p + lengthAt);
    const std::size_t dataAt = lengthAt + 4;
    // Compared as length > size - dataAt, so a huge 32-bit size cannot overflow the sum.
    if (length > size - dataAt) break;
    if (id == kIptcResource)
      return std::vector<std::uint8_t>(p + dataAt, p + dataAt + length);
    // Odd-sized data carries one pad byte: 5 bytes of data put the next block 6 bytes on.
    at = dataAt + length + (length & 1);
  }
  return {};
}

// What the segments before the first scan give, gathered as they come.
class MarkerReader {
 public:
  MarkerReader(JpegFrame& frame, ImageMetadata& metadata)
      : frame_(frame), m_(metadata) {}

  void Segment(int marker, const std::uint8_t* p, std::size_t n) {
    // The start-of-frame markers C0 to CF, apart from C4, C8 and CC, which share the range;
    // Process is the offset from C0, e.g. 2 for C2.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
        marker != 0xCC) {
      // The first frame counts; a second one is the decoder's to refuse.
      if (frame_.Found || n < 6) return;
      frame_.Found = true;
      frame_.Process = marker - 0xC0;
      // Frame header: precision, a 16-bit height, a 16-bit width, the component count; this is why
      // segments under 6 bytes are skipped.
      frame_.Precision = p[0];
      frame_.Height = Be16(p + 1);
      frame_.Width = Be16(p + 3);
      frame_.Components = p[5];
      return;
    }
    switch (marker) {
      case 0xE0:
        Jfif(p, n);
        break;
      case 0xE1:
        if (StartsWith(p, n, kExifId, kExifIdBytes)) {
          if (sawExif_) break;  // the first is the photograph's
          sawExif_ = true;
          // EXIF that cannot be read is noted in Dropped; the image is still read.
          if (!ReadExifTiffBlob(p + kExifIdBytes, n - kExifIdBytes, m_))
            Drop(m_, "EXIF", "unreadable");
        } else if (StartsWith(p, n, kXmpId, kXmpIdBytes)) {
          // The first XMP packet is kept; later ones are ignored.
          if (m_.Xmp.empty()) m_.Xmp.assign(p + kXmpIdBytes, p + n);
        } else if (StartsWith(p, n, kExtendedXmpId, sizeof kExtendedXmpId)) {
          // Noted once in Dropped, however many segments carry extended XMP.
          if (!sawExtendedXmp_) Drop(m_, "extended XMP", "not read");
          sawExtendedXmp_ = true;
        }
        break;
      case 0xE2:
        // The number and count bytes follow the 12-byte id, so the segment needs at least 14
        // bytes.
        if (StartsWith(p, n, kIccId, kIccIdBytes) && n >= kIccIdBytes + 2)
          IccChunk(p[kIccIdBytes], p[kIccIdBytes + 1], p + kIccIdBytes + 2,
                   n - kIccIdBytes - 2);
        break;
      case 0xED:
        // The first Photoshop segment whose resources hold IPTC supplies it; one without IPTC
        // leaves room for a later one.
        if (m_.Iptc.empty() &&
            StartsWith(p, n, kPhotoshopId, kPhotoshopIdBytes))
          m_.Iptc =
              IptcOfResources(p + kPhotoshopIdBytes, n - kPhotoshopIdBytes);
        break;
      case 0xEE:
        // After "Adobe" come a 2-byte version and two 2-byte flag fields, putting the transform
        // byte at offset 11.
        if (n >= 12 && std::memcmp(p, "Adobe", 5) == 0) {
          frame_.Adobe = true;
          frame_.AdobeTransform = p[11];
        }
        break;
      default:
        break;
    }
  }

  // The profile, once every segment was seen.
  void Finish() {
    // No chunk seen leaves the profile empty. A missing number is reported as incomplete before a
    // broken set is reported as unreadable; otherwise the chunks are joined in number order,
    // whatever order they arrived in.
    if (iccCount_ == 0) return;
    std::size_t total = 0;
    for (int i = 1; i <= iccCount_; ++i) {
      if (!iccSeen_[i]) {
        Drop(m_, "colour profile", "incomplete");
        return;
      }
      total += icc_[i].size();
    }
    if (iccBroken_) {
      Drop(m_, "colour profile", "unreadable");
      return;
    }
    m_.IccProfile.reserve(total);
    for (int i = 1; i <= iccCount_; ++i)
      m_.IccProfile.insert(m_.IccProfile.end(), icc_[i].begin(), icc_[i].end());
  }

 private:
  void Jfif(const std::uint8_t* p, std::size_t n) {
    // A resolution already present in the metadata is kept. After "JFIF\0" and a 2-byte version
    // come the unit at byte 7 and the X and Y densities at bytes 8 and 10.
    if (n < 12 || std::memcmp(p, "JFIF\0", 5) != 0 || m_.Resolution.Present)
      return;
    const int unit = p[7];
    const std::uint16_t x = Be16(p + 8), y = Be16(p + 10);
    // Unit 0 gives the pixels' aspect ratio only, no resolution.
    if ((unit != 1 && unit != 2) || x == 0 || y == 0) return;
    m_.Resolution.Present = true;
    m_.Resolution.Unit =
        unit == 1 ? ResolutionUnit::Inch : ResolutionUnit::Centimetre;
    m_.Resolution.X = x;
    m_.Resolution.Y = y;
  }

  void IccChunk(int number, int count, const std::uint8_t* p, std::size_t n) {
    // Numbered from 1 to their count, which every chunk repeats.
    if (count == 0 || number == 0 || number > count ||
        (iccCount_ != 0 && count != iccCount_)) {
      iccBroken_ = true;
      if (iccCount_ == 0) iccCount_ = std::max(count, 1);
      return;
    }
    iccCount_ = count;
    // A repeated number marks the set broken; the first copy is kept.
    if (iccSeen_[number]) {
      iccBroken_ = true;
      return;
    }
    iccSeen_[number] = true;
    icc_[number].assign(p, p + n);
  }

  JpegFrame& frame_;
  ImageMetadata& m_;
  bool sawExif_ = false, sawExtendedXmp_ = false;
  // The profile's chunks by number: at most 255 of at most 64 KB each.
  std::vector<std::uint8_t> icc_[256];
  bool iccSeen_[256] = {};
  int iccCount_ = 0;
  bool iccBroken_ = false;
};

}  // namespace

bool ReadJpegMarkers(const JpegByteSource& read, JpegFrame& frame,
                     ImageMetadata& metadata) {
  // Only frame is reset; whatever is found is added to metadata.
  frame = {};
  std::uint8_t head[2];
  // Anything not starting with FF D8 is refused before a single segment is read.
  if (read(head, 2) != 2 || head[0] != 0xFF || head[1] != 0xD8) return false;
  MarkerReader reader(frame, metadata);
  // One buffer of the largest segment data, reused for every segment.
  std::vector<std::uint8_t> data(kMaxSegmentData);
  for (;;) {
    // A marker is 0xFF (any number of them: fill bytes) and its code;
    // stray bytes before it are skipped, as decoders do.
    std::uint8_t byte = 0;
    if (read(&byte, 1) != 1) break;
    if (byte != 0xFF) continue;
    do {
      if (read(&byte, 1) != 1) {
        byte = 0;
        break;
      }
    } while (byte == 0xFF);
    if (byte == 0) continue;  // an escaped 0xFF, no marker
    const int marker = byte;
    if (marker == 0xD9 || marker == 0xDA) break;  // end of image, a scan
    // TEM and the restart markers carry no length field, so nothing follows them to skip.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    std::uint8_t length[2];
    if (read(length, 2) != 2) break;
    const std::size_t n = Be16(length);
    // A length under 2 cannot count itself; the walk ends there, and what was gathered so far is
    // still finished below.
    if (n < 2) break;
    if (read(data.data(), n - 2) != n - 2) break;
    reader.Segment(marker, data.data(), n - 2);
  }
  reader.Finish();
  // True only when a frame header came before the first scan or the end; the metadata gathered
  // stays either way.
  return frame.Found;
}

bool ReadJpegMarkers(const std::uint8_t* data, std::size_t size,
                     JpegFrame& frame, ImageMetadata& metadata) {
  std::size_t at = 0;
  return ReadJpegMarkers(
      [&](std::uint8_t* into, std::size_t n) {
        // Hands out at most what remains, so reaching the buffer's end gives short reads that end
        // the walk.
        const std::size_t got = std::min(n, size - at);
        if (got > 0) std::memcpy(into, data + at, got);
        at += got;
        return got;
      },
      frame, metadata);
}

std::vector<JpegSegment> MetadataSegments(const ImageMetadata& m,
                                          std::uint32_t width,
                                          std::uint32_t height) {
  std::vector<JpegSegment> out;
  const std::vector<std::uint8_t> exif = SizedExifTiffBlob(m, width, height);
  // An EXIF or XMP block too large for one segment is left out of the output.
  if (!exif.empty() && exif.size() + kExifIdBytes <= kMaxSegmentData) {
    JpegSegment s{0xE1, {}};
    s.Data.assign(kExifId, kExifId + kExifIdBytes);
    s.Data.insert(s.Data.end(), exif.begin(), exif.end());
    out.push_back(std::move(s));
  }
  if (!m.Xmp.empty() && m.Xmp.size() + kXmpIdBytes <= kMaxSegmentData) {
    JpegSegment s{0xE1, {}};
    s.Data.assign(kXmpId, kXmpId + kXmpIdBytes);
    s.Data.insert(s.Data.end(), m.Xmp.begin(), m.Xmp.end());
    out.push_back(std::move(s));
  }
  // "Photoshop 3.0", then one resource: "8BIM", 0x0404, an empty name
  // padded to two bytes, the size and the records padded to even length.
  const std::size_t iptcBytes =
      kPhotoshopIdBytes + 4 + 2 + 2 + 4 + m.Iptc.size() + (m.Iptc.size() & 1);
  if (!m.Iptc.empty() && iptcBytes <= kMaxSegmentData) {
    JpegSegment s{0xED, {}};
    s.Data.assign(kPhotoshopId, kPhotoshopId + kPhotoshopIdBytes);
    const std::uint8_t head[] = {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0};
    s.Data.insert(s.Data.end(), head, head + sizeof head);
    const auto size = static_cast<std::uint32_t>(m.Iptc.size());
    // The size, big-endian, most significant byte first.
    for (int shift = 24; shift >= 0; shift -= 8)
      s.Data.push_back(static_cast<std::uint8_t>(size >> shift));
    s.Data.insert(s.Data.end(), m.Iptc.begin(), m.Iptc.end());
    if (m.Iptc.size() & 1) s.Data.push_back(0);
    out.push_back(std::move(s));
  }
  return out;
}

bool JfifDensity(const ImageResolution& r, std::uint8_t& unit, std::uint16_t& x,
                 std::uint16_t& y) {
  // Written as !(> 0), so a NaN density is refused too.
  if (!r.Present || !(r.X > 0) || !(r.Y > 0)) return false;
  // Example: 299.6 becomes 300, 0.2 becomes 1 and 100000 becomes 65535.
  const auto clamp = [](double v) {
    const double rounded = std::round(v);
    return static_cast<std::uint16_t>(std::clamp(rounded, 1.0, 65535.0));
  };
  // Any unit other than Inch is written as JFIF unit 2, centimetres.
  unit = r.Unit == ResolutionUnit::Inch ? 1 : 2;
  x = clamp(r.X);
  y = clamp(r.Y);
  return true;
}

}  // namespace trelvi::jpeg
