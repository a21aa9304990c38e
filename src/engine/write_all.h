#pragma once

// Writing a file held in memory as a few pieces (an encoder's buffer, a
// profile's segments): what every codec unit needs and none of them owns.

#include <sys/uio.h>

#include <string>

namespace trelvi {

// Writes all of the pieces to fd, retrying short and interrupted writes;
// the pieces are consumed. 0, or the errno of the failure (ENOSPC for a
// write that moves nothing).
int WriteAll(int fd, iovec* pieces, int count);

// Writes the pieces, in order, as the file `path`, replacing any file
// there. On failure removes what it wrote and sets `error` ("Cannot create
// <path>: ..." or "Cannot write <path>: ..."). At most kMaxFilePieces.
inline constexpr int kMaxFilePieces = 8;
bool WriteFilePieces(const std::string& path, const iovec* pieces, int count,
                     std::string& error);

}  // namespace trelvi
