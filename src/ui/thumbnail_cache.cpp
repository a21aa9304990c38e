#include "ui/thumbnail_cache.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace trelvi::rules {

namespace {

// RFC 1321, on a whole message in memory: the cache's names hash a URI.
struct Md5 {
  // The digest's running state, updated by every Block and read out by Md5Hex.
  std::uint32_t A = 0x67452301, B = 0xefcdab89, C = 0x98badcfe, D = 0x10325476;

  static std::uint32_t Rotate(std::uint32_t x, int n) {
    // Every shift in kS lies between 4 and 23, never 0 or 32, so neither shift is undefined.
    return (x << n) | (x >> (32 - n));
  }

  // Processes one 64-byte block. It reads sixteen little-endian words, runs 64 steps on a copy of
  // the state, then adds the copy back.
  void Block(const std::uint8_t* p) {
    static constexpr std::uint32_t kK[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a,
        0xa8304613, 0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
        0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340,
        0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8,
        0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,
        0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
        0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92,
        0xffeff47d, 0x85845dd1, 0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
        0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static constexpr int kS[64] = {
        7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i)
      m[i] = std::uint32_t{p[4 * i]} | std::uint32_t{p[4 * i + 1]} << 8 |
             std::uint32_t{p[4 * i + 2]} << 16 |
             std::uint32_t{p[4 * i + 3]} << 24;
    std::uint32_t a = A, b = B, c = C, d = D;
    for (int i = 0; i < 64; ++i) {
      std::uint32_t f;
      int g;
      // Each group of 16 steps has its own mixing function and its own order g for taking the
      // message words.
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      // The registers rotate: the old d becomes a, c becomes d, b becomes c, and only b takes the
      // newly mixed value.
      const std::uint32_t next = d;
      d = c;
      c = b;
      b = b + Rotate(a + f + kK[i] + m[g], kS[i]);
      a = next;
    }
    A += a;
    B += b;
    C += c;
    D += d;
  }
};

// These are the RFC 3986 unreserved characters, which FileUri copies as they are.
bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
}

// Returns the first chunk with the key, or null when none has it.
const std::string* TextOf(const std::vector<PngText>& texts,
                          std::string_view key) {
  for (const PngText& t : texts)
    if (t.Key == key) return &t.Value;
  return nullptr;
}

// Makes each missing folder of the path with mode 0700, as the cache's
// folders are private to their owner.
bool MakePrivateFolders(const std::filesystem::path& folder) {
  // Creates each prefix in turn, from the root down. An existing prefix (EEXIST) is passed over
  // and keeps its own mode, while any other mkdir error stops. The final is_directory check
  // catches a last part that exists as a plain file, since mkdir reports EEXIST for that too.
  std::filesystem::path at;
  for (const auto& part : folder) {
    at /= part;
    if (mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  std::error_code ec;
  return std::filesystem::is_directory(folder, ec);
}

}  // namespace

std::string Md5Hex(std::string_view bytes) {
  Md5 md5;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  // Example: 100 bytes give one whole block and a 36-byte rest, so one tail block. 60 bytes give a
  // rest of 60, which is 56 or more, so two tail blocks with the length in bytes 120–127.
  std::size_t whole = n / 64 * 64;
  for (std::size_t i = 0; i < whole; i += 64) md5.Block(p + i);
  // The tail, a 1 bit, zeros and the length in bits: one or two blocks.
  std::uint8_t tail[128] = {};
  const std::size_t rest = n - whole;
  // tail starts zeroed, so the bytes between the 0x80 marker and the length are already the zero
  // padding. rest is at most 63, so the marker stays inside.
  std::memcpy(tail, p + whole, rest);
  tail[rest] = 0x80;
  const std::size_t tailBlocks = rest < 56 ? 1 : 2;
  const std::uint64_t bits = std::uint64_t{n} * 8;
  // The bit length is stored low byte first.
  for (int i = 0; i < 8; ++i)
    tail[tailBlocks * 64 - 8 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  for (std::size_t i = 0; i < tailBlocks; ++i) md5.Block(tail + 64 * i);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  // Each state word is written low byte first, two hex digits per byte, which makes 32 characters.
  for (std::uint32_t word : {md5.A, md5.B, md5.C, md5.D})
    for (int i = 0; i < 4; ++i) {
      const auto byte = static_cast<std::uint8_t>(word >> (8 * i));
      hex += kHex[byte >> 4];
      hex += kHex[byte & 15];
    }
  return hex;
}

std::string FileUri(const std::string& path) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  // If the path cannot be made absolute, it is used as given.
  if (ec) full = path;
  // lexically_normal removes "." and ".." without touching the disk, so symbolic links stay
  // unresolved.
  const std::string text = full.lexically_normal().string();
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  // Every other byte, including each byte of a multi-byte character, becomes '%' and two
  // upper-case hex digits; a space becomes "%20".
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (Unreserved(c) || c == '/') {
      uri += ch;
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

std::string ThumbnailFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && cache[0] == '/') return std::string(cache) + "/thumbnails";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.cache/thumbnails";
  return {};
}

std::string CachedThumbnailPath(const std::string& folder,
                                const std::string& file) {
  // The result has the form folder/x-large/<32 hex digits>.png.
  return folder + "/x-large/" + Md5Hex(FileUri(file)) + ".png";
}

bool StampFile(const std::string& file, FileStamp& stamp) {
  // stat follows symbolic links, and st_mtime holds whole seconds.
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return false;
  stamp.MTime = static_cast<std::int64_t>(st.st_mtime);
  stamp.Size = static_cast<std::int64_t>(st.st_size);
  return true;
}

std::vector<PngText> ThumbnailTexts(const std::string& uri,
                                    const FileStamp& stamp,
                                    std::uint64_t imageW,
                                    std::uint64_t imageH) {
  return {{"Thumb::URI", uri},
          {"Thumb::MTime", std::to_string(stamp.MTime)},
          {"Thumb::Size", std::to_string(stamp.Size)},
          {"Thumb::Image::Width", std::to_string(imageW)},
          {"Thumb::Image::Height", std::to_string(imageH)},
          {"Software", "TrelviTools"}};
}

bool ThumbnailIsCurrent(const std::vector<PngText>& texts,
                        const std::string& uri, const FileStamp& stamp) {
  const std::string* u = TextOf(texts, "Thumb::URI");
  const std::string* m = TextOf(texts, "Thumb::MTime");
  // URI and MTime must both be present and equal, and MTime is compared as decimal text.
  if (!u || !m || *u != uri || *m != std::to_string(stamp.MTime)) return false;
  const std::string* s = TextOf(texts, "Thumb::Size");
  // A missing Size chunk is accepted, but one that is present must match.
  return !s || *s == std::to_string(stamp.Size);
}

bool LoadCachedPreview(const std::string& folder, const std::string& file,
                       PreviewPixels& preview) {
  if (folder.empty()) return false;
  FileStamp stamp;
  if (!StampFile(file, stamp)) return false;
  const std::string path = CachedThumbnailPath(folder, file);
  PngPicture picture;
  std::string error;
  // The chunks are checked before any pixel is decoded.
  if (!ReadPngHeader(path, picture, error) ||
      !ThumbnailIsCurrent(picture.Texts, FileUri(file), stamp))
    return false;
  if (!ReadPngFile(path, 2 * kCachedPreviewSide, picture, error)) return false;
  preview.Width = picture.Width;
  preview.Height = picture.Height;
  // A picture with alpha becomes RGBA8, and any other becomes RGB8.
  preview.Format = picture.Alpha ? kRgba8 : kRgb8;
  preview.Pixels = std::move(picture.Pixels);
  return true;
}

Error StoreCachedPreview(const std::string& folder, const std::string& file,
                         const FileStamp& stamp, std::uint64_t imageW,
                         std::uint64_t imageH, const PreviewPixels& preview) {
  if (folder.empty()) return Error::Refused("No thumbnail folder");
  const std::string path = CachedThumbnailPath(folder, file);
  // The folder made is the thumbnail path's parent, the x-large folder.
  if (!MakePrivateFolders(std::filesystem::path(path).parent_path()))
    return Error::Refused("The thumbnail folder cannot be made");
  const PreviewPixels small = ReducePreview(preview, kCachedPreviewSide);
  PngPicture picture;
  picture.Width = small.Width;
  picture.Height = small.Height;
  picture.Alpha = small.Format.Alpha;
  picture.Pixels = small.Pixels;
  picture.Texts = ThumbnailTexts(FileUri(file), stamp, imageW, imageH);
  std::string error;
  // The thumbnail is written with mode 0600, readable only by its owner.
  if (!WritePngFile(path, picture, 0600, error))
    return Error::Refused("The thumbnail cannot be written: " + error);
  return {};
}

}  // namespace trelvi::rules
