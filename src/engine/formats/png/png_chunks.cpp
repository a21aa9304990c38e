/*
 * Reads a PNG's chunks from the signature up to the first IDAT, keeping the header fields and the
 * wanted metadata, and builds the same kind of head for output. Bytes come through a PngByteSource
 * callback, so one parser serves both a stream and an in-memory buffer. Each length is bounded
 * before anything is read for it, a wanted chunk's CRC is checked before parsing, and other chunks
 * are skipped by reading into null. AppendChunk frames every chunk it writes, and PngHead emits
 * IHDR, then iCCP, pHYs, eXIf and iTXt.
 */
#include "engine/formats/png/png_chunks.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace trelvi::png {

namespace {

constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";
constexpr char kProfileName[] = "ICC Profile";
// 2^31 - 1, the largest length a PNG chunk may declare. A greater length ends the reading, and it
// also bounds the header's width and height.
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFF;

// Big-endian: the bytes 00 00 01 00 give 256.
std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
         (std::uint32_t{p[2]} << 8) | p[3];
}

void PutBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void Drop(ImageMetadata& m, const char* what, const char* why) {
  // Entries read as "EXIF (unreadable)".
  m.Dropped.push_back(std::string(what) + " (" + why + ")");
}

// A zlib stream's bytes, inflated up to the metadata bound; false when the
// stream is broken, incomplete or inflates past the bound.
bool Inflate(const std::uint8_t* data, std::size_t size,
             std::vector<std::uint8_t>& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  out.clear();
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  int status = Z_OK;
  // Output passes through a 32 KiB stack buffer, so out grows only by what the stream actually
  // yields.
  std::uint8_t chunk[1 << 15];
  while (status == Z_OK) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    const std::size_t got = sizeof chunk - z.avail_out;
    // Checked before appending, so out never exceeds kMaxMetadataBlockBytes. The overflow is
    // reported as an error status so the final test fails.
    if (out.size() + got > kMaxMetadataBlockBytes) {
      status = Z_MEM_ERROR;
      break;
    }
    out.insert(out.end(), chunk, chunk + got);
  }
  inflateEnd(&z);
  // Only a complete stream counts. Input that runs out first ends the loop with Z_BUF_ERROR. out
  // may hold partial data, which the callers clear.
  return status == Z_STREAM_END;
}

// The text up to the next 0 at `at`, moving past it; false without one.
bool CString(const std::vector<std::uint8_t>& d, std::size_t& at,
             std::string& text) {
  // With d = "ab\0c" and at = 0, text becomes "ab" and at becomes 3. When at equals d.size(),
  // nothing is found and the call returns false.
  const auto end =
      std::find(d.begin() + static_cast<std::ptrdiff_t>(at), d.end(), 0);
  if (end == d.end()) return false;
  text.assign(d.begin() + static_cast<std::ptrdiff_t>(at), end);
  at = static_cast<std::size_t>(end - d.begin()) + 1;
  return true;
}

void ReadIccp(const std::vector<std::uint8_t>& d, ImageMetadata& m) {
  std::size_t at = 0;
  std::string name;
  // Name, its 0, compression method 0, the zlib stream.
  if (!CString(d, at, name) || at >= d.size() || d[at] != 0 ||
      !Inflate(d.data() + at + 1, d.size() - at - 1, m.IccProfile)) {
    m.IccProfile.clear();
    Drop(m, "colour profile", "unreadable");
  }
}

void ReadItxt(const std::vector<std::uint8_t>& d, ImageMetadata& m) {
  std::size_t at = 0;
  std::string keyword, language, translated;
  // Other iTXt keywords are ignored without a note, and once XMP is held, later XMP chunks are
  // ignored too.
  if (!CString(d, at, keyword) || keyword != kXmpKeyword || !m.Xmp.empty())
    return;
  // Compression flag and method, language tag, translated keyword, text.
  if (at + 2 > d.size()) return;
  // The flag is at `at`, the method at at + 1, and the method is not examined.
  const bool compressed = d[at] != 0;
  at += 2;
  if (!CString(d, at, language) || !CString(d, at, translated)) {
    Drop(m, "XMP", "unreadable");
    return;
  }
  if (!compressed) {
    m.Xmp.assign(d.begin() + static_cast<std::ptrdiff_t>(at), d.end());
  } else if (!Inflate(d.data() + at, d.size() - at, m.Xmp)) {
    m.Xmp.clear();
    Drop(m, "XMP", "unreadable");
  }
}

// 3780 pixels per metre become 37.8 per centimetre. Zero values are ignored.
void ReadPhys(const std::vector<std::uint8_t>& d, ImageMetadata& m) {
  // Unit 1 is the metre; unit 0 gives the pixels' aspect ratio alone.
  if (d.size() != 9 || d[8] != 1) return;
  const std::uint32_t x = Be32(d.data()), y = Be32(d.data() + 4);
  if (x == 0 || y == 0) return;
  m.Resolution.Present = true;
  m.Resolution.Unit = ResolutionUnit::Centimetre;
  m.Resolution.X = x / 100.0;
  m.Resolution.Y = y / 100.0;
}

bool IsType(const std::uint8_t* type, const char* name) {
  return std::memcmp(type, name, 4) == 0;
}

}  // namespace

bool ReadPngChunks(const PngByteSource& read, PngHeader& header,
                   ImageMetadata& m) {
  header = {};
  std::uint8_t sig[8];
  if (read(sig, 8) != 8 || std::memcmp(sig, kSignature, 8) != 0) return false;
  std::vector<std::uint8_t> data;
  bool first = true, sawExif = false;
  for (;;) {
    std::uint8_t head[8];
    // A short read ends the loop, and the result then depends only on whether a valid header was
    // found.
    if (read(head, 8) != 8) break;
    const std::uint32_t length = Be32(head);
    const std::uint8_t* type = head + 4;
    if (length > kMaxChunkLength) break;
    if (first) {
      // The header comes first, 13 bytes long.
      if (!IsType(type, "IHDR") || length != 13) return false;
      // The 13 data bytes plus the 4 CRC bytes, so the source is left at the next chunk's head.
      std::uint8_t h[13 + 4];
      if (read(h, sizeof h) != sizeof h) return false;
      header.Width = Be32(h);
      header.Height = Be32(h + 4);
      header.BitDepth = h[8];
      header.ColorType = h[9];
      header.Interlace = h[12];
      const int d = header.BitDepth;
      bool valid = false;
      // Allowed depths per colour type: colour type 3 with depth 16, or type 2 with depth 4, fails
      // here.
      switch (header.ColorType) {
        case 0:
          valid = d == 1 || d == 2 || d == 4 || d == 8 || d == 16;
          break;
        case 3:
          valid = d == 1 || d == 2 || d == 4 || d == 8;
          break;
        case 2:
        case 4:
        case 6:
          valid = d == 8 || d == 16;
          break;
        default:
          break;
      }
      // Bytes 10 and 11 (compression and filter method) must be 0, and interlace must be 0 or 1.
      header.Found = valid && h[10] == 0 && h[11] == 0 &&
                     header.Interlace <= 1 && header.Width <= kMaxChunkLength &&
                     header.Height <= kMaxChunkLength;
      if (!header.Found) return false;
      first = false;
      continue;
    }
    if (IsType(type, "IDAT")) {
      // The source now stands at the IDAT's data, and the caller reads IdatLength bytes from
      // there.
      header.AtPixels = true;
      header.IdatLength = length;
      break;
    }
    if (IsType(type, "IEND")) break;
    // The tRNS data itself falls to the skip below; only its presence is kept.
    if (IsType(type, "tRNS")) header.Transparency = true;
    const bool wanted = IsType(type, "iCCP") || IsType(type, "eXIf") ||
                        IsType(type, "iTXt") || IsType(type, "pHYs");
    // Oversized wanted chunks are noted in Dropped, except iTXt, which may not be XMP at all.
    // Skipping reads length plus the 4 CRC bytes into null.
    if (!wanted || length > kMaxMetadataBlockBytes) {
      if (wanted && !IsType(type, "iTXt"))
        Drop(m, IsType(type, "eXIf") ? "EXIF" : "colour profile",
             "larger than 16 MiB");
      if (read(nullptr, std::size_t{length} + 4) != std::size_t{length} + 4)
        break;
      continue;
    }
    // Reused across chunks, and sized only after the length has passed the metadata bound.
    data.resize(length);
    std::uint8_t crc[4];
    if (read(data.data(), length) != length || read(crc, 4) != 4) break;
    // A chunk whose CRC fails was damaged: left out, as readers do.
    uLong sum = crc32(0, type, 4);
    sum = crc32(sum, data.data(), static_cast<uInt>(length));
    if (sum != Be32(crc)) continue;
    if (IsType(type, "iCCP")) {
      // The first chunk is kept; a failed one is cleared in ReadIccp, which leaves room for a
      // later iCCP.
      if (m.IccProfile.empty()) ReadIccp(data, m);
    } else if (IsType(type, "eXIf")) {
      if (!sawExif && !ReadExifTiffBlob(data.data(), data.size(), m))
        Drop(m, "EXIF", "unreadable");
      // Set even when reading failed, so only the first eXIf is ever tried.
      sawExif = true;
    } else if (IsType(type, "iTXt")) {
      ReadItxt(data, m);
    } else if (IsType(type, "pHYs")) {
      ReadPhys(data, m);
    }
  }
  // True even when reading stopped early after a valid IHDR, whether at IEND, a short read or an
  // excessive length.
  return header.Found;
}

bool ReadPngChunks(const std::uint8_t* data, std::size_t size,
                   PngHeader& header, ImageMetadata& metadata) {
  std::size_t at = 0;
  return ReadPngChunks(
      [&](std::uint8_t* into, std::size_t n) {
        // Clamped to what remains: with size 100, at 96 and n 8, got is 4, and the short count
        // ends the parsing.
        const std::size_t got = std::min(n, size - at);
        if (into && got > 0) std::memcpy(into, data + at, got);
        at += got;
        return got;
      },
      header, metadata);
}

void AppendChunk(
    std::vector<std::uint8_t>& out, const char* type,
    std::initializer_list<std::pair<const std::uint8_t*, std::size_t>> pieces) {
  std::size_t length = 0;
  for (const auto& [p, n] : pieces) length += n;
  // The sum of the piece sizes, written before the type; the CRC then runs over the type and each
  // piece in turn.
  PutBe32(out, static_cast<std::uint32_t>(length));
  const auto* t = reinterpret_cast<const std::uint8_t*>(type);
  out.insert(out.end(), t, t + 4);
  uLong sum = crc32(0, t, 4);
  for (const auto& [p, n] : pieces) {
    out.insert(out.end(), p, p + n);
    sum = crc32(sum, p, static_cast<uInt>(n));
  }
  PutBe32(out, static_cast<std::uint32_t>(sum));
}

std::vector<std::uint8_t> PngHead(std::uint32_t width, std::uint32_t height,
                                  int bitDepth, int colorType,
                                  const ImageMetadata* metadata) {
  std::vector<std::uint8_t> out(kSignature, kSignature + sizeof kSignature);
  std::vector<std::uint8_t> ihdr;
  PutBe32(ihdr, width);
  PutBe32(ihdr, height);
  ihdr.push_back(static_cast<std::uint8_t>(bitDepth));
  ihdr.push_back(static_cast<std::uint8_t>(colorType));
  ihdr.insert(ihdr.end(), {0, 0, 0});  // deflate, adaptive filters, no Adam7
  AppendChunk(out, "IHDR", {{ihdr.data(), ihdr.size()}});
  if (!metadata) return out;
  const ImageMetadata& m = *metadata;

  if (!m.IccProfile.empty()) {
    std::vector<std::uint8_t> data(kProfileName,
                                   kProfileName + sizeof kProfileName);
    data.push_back(0);  // compression method: zlib
    // compressBound gives the worst-case size, and compress2 shrinks size to the real one. If
    // compression fails, no iCCP is written.
    uLongf size = compressBound(static_cast<uLong>(m.IccProfile.size()));
    const std::size_t at = data.size();
    data.resize(at + size);
    if (compress2(data.data() + at, &size, m.IccProfile.data(),
                  static_cast<uLong>(m.IccProfile.size()),
                  Z_BEST_COMPRESSION) == Z_OK) {
      data.resize(at + size);
      AppendChunk(out, "iCCP", {{data.data(), data.size()}});
    }
  }
  if (m.Resolution.Present && m.Resolution.X > 0 && m.Resolution.Y > 0) {
    // Pixels per metre: an inch is 0.0254 m, a centimetre 0.01 m.
    const double perMetre =
        m.Resolution.Unit == ResolutionUnit::Inch ? 1 / 0.0254 : 100.0;
    const auto ppm = [&](double v) {
      return static_cast<std::uint32_t>(
          std::clamp(std::round(v * perMetre), 1.0, 2147483647.0));
    };
    std::vector<std::uint8_t> data;
    PutBe32(data, ppm(m.Resolution.X));
    PutBe32(data, ppm(m.Resolution.Y));
    // Unit 1: metres.
    data.push_back(1);
    AppendChunk(out, "pHYs", {{data.data(), data.size()}});
  }
  const std::vector<std::uint8_t> exif = SizedExifTiffBlob(m, width, height);
  // An empty blob writes no eXIf chunk.
  if (!exif.empty()) AppendChunk(out, "eXIf", {{exif.data(), exif.size()}});
  if (!m.Xmp.empty()) {
    // Keyword, 0, not compressed, method 0, no language, no translation.
    std::vector<std::uint8_t> data(kXmpKeyword,
                                   kXmpKeyword + sizeof kXmpKeyword);
    data.insert(data.end(), {0, 0, 0, 0});
    // The XMP goes in as a second piece, without being copied into data, and the CRC covers both
    // pieces in order.
    AppendChunk(out, "iTXt",
                {{data.data(), data.size()}, {m.Xmp.data(), m.Xmp.size()}});
  }
  return out;
}

}  // namespace trelvi::png
