#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace trelvi {

// Program version, shown by the command line and compared by the update check.
inline constexpr const char* kVersion = "2.1.0";

// Rows are counted in signed 32-bit results, so no row may be larger than
// that can express.
inline constexpr std::uint64_t kMaxRowBytes = 0x7FFFFFFF;

// Size of the named file in bytes, -1 when there is no such file.
std::int64_t FileSizeByName(const std::string& fileName);

// True when the name denotes an existing regular file (or a link to one).
bool FileExists(const std::string& fileName);

// Same file as the file system sees it, not the same spelling: a relative
// path, "..", a symbolic link or a hard link all name it.
bool SameFile(const std::string& a, const std::string& b);

// Decimal digits with "." between groups of three (at most four separators).
std::string FormatGrouped(std::int64_t value);

// The file-name part of a path; both '/' and '\' end the directory part.
std::string FileNamePart(const std::string& path);
// The directory part including its trailing separator; empty when none.
std::string DirectoryPart(const std::string& path);

// ASCII upper-casing: only 'a' to 'z' change.
std::string UpperAscii(std::string text);

std::uint32_t SwapBytes32(std::uint32_t value);

// Free bytes available to the calling user on the volume holding directory;
// 0 when the file system cannot tell.
std::uint64_t GetFreeSpace(const std::string& directory);

// Tests replace the free-space query to reach the "not enough space" path.
using FreeSpaceQuery = std::function<std::uint64_t(const std::string&)>;
void SetFreeSpaceQuery(FreeSpaceQuery query);

}  // namespace trelvi
