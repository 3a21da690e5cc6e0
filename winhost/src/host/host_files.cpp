/*
 * Reads and copies file content through 64 KiB stack buffers, retrying calls a signal interrupts;
 * the reader closes the descriptor it opens, while the other two functions leave theirs open for
 * the caller.
 */
#include "host/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "host/status.h"

// Appends to *text, so what it already holds counts toward maxBytes, and a failed read leaves the
// part read so far.
bool ReadWholeFile(const std::string& path, size_t maxBytes, std::string* text, DWORD* error,
                   int* openErrno) {
  *openErrno = 0;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *openErrno = errno;
    *error = ErrnoToWindows(errno, ERROR_READ_FAULT);
    return false;
  }
  struct stat info;
  *error = NO_ERROR;
  if (fstat(fd, &info) != 0)
    *error = ERROR_READ_FAULT;
  else if (S_ISDIR(info.st_mode))
    *error = ERROR_ACCESS_DENIED;
  else if (static_cast<uint64_t>(info.st_size) > maxBytes)
    *error = ERROR_NOT_ENOUGH_MEMORY;
  if (*error == NO_ERROR) text->reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  while (*error == NO_ERROR) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) break;
    // Checked again because the file may grow after fstat: with maxBytes 10, 8 bytes held and 3
    // more read fail.
    if (n < 0)
      *error = ERROR_READ_FAULT;
    else if (text->size() + static_cast<size_t>(n) > maxBytes)
      *error = ERROR_NOT_ENOUGH_MEMORY;
    else
      text->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return *error == NO_ERROR;
}

bool CopyContent(int from, int to) {
  char buffer[65536];
  for (;;) {
    ssize_t got = read(from, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    // write may take less than asked: after 4096 of 65536 bytes, the next call starts at buffer +
    // 4096.
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(to, buffer + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += put;
    }
  }
}

int MakeTemporary(const std::string& prefix, std::string* path) {
  std::string pattern = prefix + "XXXXXX";
  // mkstemp replaces the X's in place, so pattern then holds the real name.
  int fd = mkstemp(pattern.data());
  if (fd >= 0) *path = pattern;
  return fd;
}
