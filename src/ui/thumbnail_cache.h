#pragma once

// The desktop's thumbnail cache, as the freedesktop.org conventions keep
// it: $XDG_CACHE_HOME/thumbnails/x-large/<md5 of the file's URI>.png, 512
// pixels on the long side, keyed by Thumb::URI and valid while its
// Thumb::MTime (and Thumb::Size) are the file's. The window's preview is
// stored there, so that opening the file again shows it at once and file
// managers that read the cache show it too.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/formats/png/png_file.h"
#include "engine/preview/preview.h"

namespace trelvi::rules {

// The long side of the x-large thumbnails.
inline constexpr std::uint32_t kCachedPreviewSide = 512;
// The sizes `trelvi thumbnail --size` takes.
inline constexpr int kMinThumbnailSide = 16;
inline constexpr int kMaxThumbnailSide = 2048;
inline constexpr int kDefaultThumbnailSide = 256;

// The MD5 digest of the bytes, in lower-case hex.
std::string Md5Hex(std::string_view bytes);

// "file://" and the absolute path, each byte outside the unreserved set
// and "/" percent-encoded.
std::string FileUri(const std::string& path);

// $XDG_CACHE_HOME/thumbnails (an absolute XDG_CACHE_HOME), else
// $HOME/.cache/thumbnails; empty when neither is known.
std::string ThumbnailFolder();

// Where the x-large thumbnail of a file lives in the cache at `folder`.
std::string CachedThumbnailPath(const std::string& folder,
                                const std::string& file);

// What a thumbnail is checked against: the file's modification time in
// whole seconds and its size.
struct FileStamp {
  std::int64_t MTime = 0;
  std::int64_t Size = 0;
};
bool StampFile(const std::string& file, FileStamp& stamp);

// The text chunks a thumbnail of the file carries.
std::vector<PngText> ThumbnailTexts(const std::string& uri,
                                    const FileStamp& stamp,
                                    std::uint64_t imageW, std::uint64_t imageH);
// Whether a thumbnail with these chunks is that of the file as it now is:
// its URI, its MTime and, when given, its size.
bool ThumbnailIsCurrent(const std::vector<PngText>& texts,
                        const std::string& uri, const FileStamp& stamp);

// The file's cached preview when the cache holds a current one.
bool LoadCachedPreview(const std::string& folder, const std::string& file,
                       PreviewPixels& preview);

// Stores a preview of the file (brought down to 512 pixels on its long
// side) in the cache, stamped as the file was when it was read: folders
// made with mode 0700, the thumbnail written under a temporary name with
// mode 0600 and renamed into place.
Error StoreCachedPreview(const std::string& folder, const std::string& file,
                         const FileStamp& stamp, std::uint64_t imageW,
                         std::uint64_t imageH, const PreviewPixels& preview);

}  // namespace trelvi::rules
