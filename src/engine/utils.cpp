/*
 * Thin wrappers over the error_code overloads of std::filesystem, so none of them throws and each
 * reports failure through its return value, plus small string and byte helpers. The free-space
 * query can be swapped at run time, and the swapped-in query and its lock are function-local
 * statics shared by SetFreeSpaceQuery and GetFreeSpace.
 */
#include "engine/utils.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace trelvi {

std::int64_t FileSizeByName(const std::string& fileName) {
  std::error_code ec;
  const std::filesystem::path p(fileName);
  // status follows links. Any error or a missing path gives -1, while a directory gives 0 instead
  // of failing.
  auto status = std::filesystem::status(p, ec);
  if (ec || !std::filesystem::exists(status)) return -1;
  if (std::filesystem::is_directory(status)) return 0;
  auto size = std::filesystem::file_size(p, ec);
  if (ec) return -1;
  return static_cast<std::int64_t>(size);
}

bool FileExists(const std::string& fileName) {
  std::error_code ec;
  return std::filesystem::is_regular_file(fileName, ec);
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  const bool same = std::filesystem::equivalent(a, b, ec);
  // An error, such as either path not existing, counts as not the same whatever `same` holds.
  return !ec && same;
}

std::string FormatGrouped(std::int64_t value) {
  // Built by concatenation: the rule inserts a separator before the last 3,
  // 7, 11 and 15 characters of the growing text, which is the same as
  // grouping the digits by three from the right with at most four dots.
  const std::string digits = std::to_string(value);
  std::string result;
  result.reserve(digits.size() + 4);
  std::size_t groups = 0;
  for (std::size_t i = digits.size(); i > 0;) {
    // Three digits are taken per step until four groups are done, then the rest at once. For
    // 1234567 the steps take 567, then 234, then 1, building 1.234.567.
    const std::size_t take = (groups < 4 && i > 3) ? 3 : i;
    result =
        digits.substr(i - take, take) + (result.empty() ? "" : "." + result);
    i -= take;
    ++groups;
  }
  return result;
}

static bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string FileNamePart(const std::string& path) {
  // Scanning back from the end finds the last separator. For a/b/c.txt this gives c.txt, and
  // DirectoryPart gives a/b/.
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsSeparator(path[i - 1])) return path.substr(i);
  }
  return path;
}

std::string DirectoryPart(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsSeparator(path[i - 1])) return path.substr(0, i);
  }
  return std::string();
}

std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::uint32_t SwapBytes32(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) |
         (v << 24);
}

namespace {
std::mutex& QueryMutex() {
  static std::mutex m;
  return m;
}
FreeSpaceQuery& Query() {
  static FreeSpaceQuery q;
  return q;
}
}  // namespace

void SetFreeSpaceQuery(FreeSpaceQuery query) {
  std::lock_guard<std::mutex> lock(QueryMutex());
  Query() = std::move(query);
}

std::uint64_t GetFreeSpace(const std::string& directory) {
  {
    // The replacement runs while the lock is held, so it must not call SetFreeSpaceQuery or
    // GetFreeSpace. The lock is dropped before the file-system query.
    std::lock_guard<std::mutex> lock(QueryMutex());
    if (Query()) return Query()(directory);
  }
  std::error_code ec;
  // An empty name means the current directory.
  const auto info = std::filesystem::space(
      directory.empty() ? std::filesystem::path(".")
                        : std::filesystem::path(directory),
      ec);
  if (ec) return 0;
  return info.available;
}

}  // namespace trelvi
