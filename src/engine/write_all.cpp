/*
 * Writes memory held as iovec pieces to a file with writev. WriteAll advances through the array in
 * place as bytes land. WriteFilePieces first copies the caller's pieces into a bounded local
 * array, then opens, writes and closes the file, and unlinks it on any failure.
 */
#include "engine/write_all.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace trelvi {

int WriteAll(int fd, iovec* pieces, int count) {
  int first = 0;
  while (first < count) {
    const ssize_t n = writev(fd, pieces + first, count - first);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return ENOSPC;
    auto done = static_cast<std::size_t>(n);
    // With pieces 10 and 20 bytes long and 15 written, the first piece is skipped, done is 5, and
    // the second resumes 5 bytes in with 15 left.
    while (first < count && done >= pieces[first].iov_len)
      done -= pieces[first++].iov_len;
    if (first < count) {
      pieces[first].iov_base =
          static_cast<std::uint8_t*>(pieces[first].iov_base) + done;
      pieces[first].iov_len -= done;
    }
  }
  return 0;
}

bool WriteFilePieces(const std::string& path, const iovec* pieces, int count,
                     std::string& error) {
  if (count < 0 || count > kMaxFilePieces) {
    error = "Cannot write " + path + ": too many pieces";
    return false;
  }
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "Cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  // WriteAll consumes the pieces; the caller's stay as they were.
  iovec left[kMaxFilePieces];
  for (int i = 0; i < count; ++i) left[i] = pieces[i];
  int failure = WriteAll(fd, left, count);
  // A close error counts only when the writes succeeded, so the first errno is the one reported.
  if (close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    unlink(path.c_str());
    error = "Cannot write " + path + ": " + std::strerror(failure);
    return false;
  }
  return true;
}

}  // namespace trelvi
