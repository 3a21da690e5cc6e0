// File functions of the stand-in: moves, copies, deletions, folders, attributes and simple
// file handles on the simulated drives. Each sets the last error as Windows does for the
// cases callers meet; a failed operation changes nothing on disk. Each change it makes is told
// to what is kept of the disk (host/drives.h for folder names, host/cache.h for parsed files).
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kernel32/paths.h"
#include "host/cache.h"
#include "host/host_files.h"
#include "dlls/fail.h"
#include "dlls/resets.h"
#include "winhost/host.h"

namespace {

struct OpenFile {
  int fd = -1;
  std::string host;  // what the handle writes to
  bool canRead = false;
  bool canWrite = false;
};

struct HandleTable {
  std::map<uintptr_t, OpenFile> files;
  uintptr_t next = 0x10004;
};

HandleTable& Handles() {
  static HandleTable table;
  return table;
}

bool IsReadOnly(const std::string& host) {
  struct stat sb;
  return stat(host.c_str(), &sb) == 0 && !(sb.st_mode & S_IWUSR);
}

// Host open flags that never follow a symbolic link at the last component of a drive path.
int NoFollow(const ResolvedPath& r) { return r.hostPassThrough ? 0 : O_NOFOLLOW; }

// Copies a regular file under a name that must not exist yet: the name is taken with O_EXCL,
// so an existing file is never replaced. False with errno set; nothing is left behind.
bool CopyFileNoReplace(const std::string& from, const std::string& to, mode_t mode) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 07777);
  if (out < 0) {
    int saved = errno;
    close(in);
    errno = saved;
    return false;
  }
  bool ok = CopyContent(in, out);
  int saved = errno;
  close(in);
  if (close(out) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlink(to.c_str());
    errno = saved;
  }
  return ok;
}

// Renames without ever replacing the destination. Where the file system cannot promise that
// in one step, a file is linked under the new name (which fails if the name is taken) and
// then unlinked under the old one.
bool RenameNoReplace(const std::string& from, const std::string& to, bool isDirectory) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  if (!isDirectory) {
    if (link(from.c_str(), to.c_str()) != 0) return false;
    if (unlink(from.c_str()) != 0) {
      int saved = errno;
      unlink(to.c_str());
      errno = saved;
      return false;
    }
    return true;
  }
  // A folder on a file system without either: check, then rename (not proof against a race).
  struct stat sb;
  if (lstat(to.c_str(), &sb) == 0) {
    errno = EEXIST;
    return false;
  }
  return rename(from.c_str(), to.c_str()) == 0;
}

// What is kept of the disk follows a file written (created or replaced) at `to`.
void Written(const ResolvedPath& to) {
  cache::DropFile(to.host);
  if (!to.exists) drives::NameAdded(to.hostParent, to.lastName);
}

// What is kept of the disk follows a file or folder that has left `from` for `to`.
void Moved(const ResolvedPath& from, const ResolvedPath& to) {
  if (from.isDirectory) {
    drives::FolderGone(from.host);
    drives::FolderGone(to.host);
  } else {
    cache::DropFile(from.host);
    cache::DropFile(to.host);
  }
  drives::NameRemoved(from.hostParent, from.diskName);
  drives::NameAdded(to.hostParent, to.diskName.empty() ? to.lastName : to.diskName);
}

}  // namespace

// ---- Moves and copies ---------------------------------------------------------------------

WINHOST_API BOOL WINAPI MoveFileA(LPCSTR existingFileName, LPCSTR newFileName) {
  std::lock_guard<std::recursive_mutex> guard(FilesLock());
  DWORD fault = 0;
  if (TakeIoFault(HostIoOp::MoveFile, &fault)) return Fail(fault);

  ResolvedPath from, to;
  DWORD error = 0;
  if (!ResolvePath(existingFileName, &from, &error)) return Fail(error);
  if (!from.exists) return Fail(ERROR_FILE_NOT_FOUND);
  if (from.isRoot) return Fail(ERROR_ACCESS_DENIED);
  if (!ResolvePath(newFileName, &to, &error)) return Fail(error);

  if (to.exists && to.host == from.host) {
    // The same file, perhaps written in another letter case: Windows keeps the file and
    // gives its name the case of the new spelling.
    if (to.lastName == from.diskName) return TRUE;
    std::string renamed = from.hostParent + "/" + to.lastName;
    if (renameat2(AT_FDCWD, from.host.c_str(), AT_FDCWD, renamed.c_str(), RENAME_NOREPLACE) != 0)
      return Fail(ErrnoToWindows(errno, ERROR_ACCESS_DENIED));
    ResolvedPath respelt = to;
    respelt.host = renamed;
    respelt.diskName = to.lastName;
    Moved(from, respelt);
    return TRUE;
  }
  if (to.exists && BreakageArmed(HostBreakage::MoveFileReplaces) && !to.isDirectory &&
      !from.isDirectory) {
    // The deliberate breakage: replace the file, which Windows never does.
    if (rename(from.host.c_str(), to.host.c_str()) != 0)
      return Fail(ErrnoToWindows(errno, ERROR_ACCESS_DENIED));
    Moved(from, to);
    return TRUE;
  }
  if (to.exists) return Fail(ERROR_ALREADY_EXISTS);
  if (to.isRoot) return Fail(ERROR_ACCESS_DENIED);
  // Each drive is a volume of its own: a folder cannot be moved to another drive.
  if (from.isDirectory && from.drive && to.drive && from.drive != to.drive)
    return Fail(ERROR_NOT_SAME_DEVICE);
  if (from.isDirectory && to.host.compare(0, from.host.size() + 1, from.host + "/") == 0)
    return Fail(ERROR_SHARING_VIOLATION);  // a folder into itself

  if (RenameNoReplace(from.host, to.host, from.isDirectory)) {
    Moved(from, to);
    return TRUE;
  }
  if (errno != EXDEV) {
    DWORD status = ErrnoToWindows(errno, ERROR_ACCESS_DENIED);
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_PATH_NOT_FOUND;
    return Fail(status);
  }
  // Another host file system: a file is copied and then deleted, as Windows moves a file to
  // another volume.
  if (from.isDirectory) return Fail(ERROR_NOT_SAME_DEVICE);
  struct stat sb;
  if (stat(from.host.c_str(), &sb) != 0) return Fail(ErrnoToWindows(errno, ERROR_ACCESS_DENIED));
  if (!CopyFileNoReplace(from.host, to.host, sb.st_mode))
    return Fail(ErrnoToWindows(errno, ERROR_ACCESS_DENIED));
  if (unlink(from.host.c_str()) != 0) {
    int saved = errno;
    unlink(to.host.c_str());
    return Fail(ErrnoToWindows(saved, ERROR_ACCESS_DENIED));
  }
  Moved(from, to);
  return TRUE;
}

WINHOST_API BOOL WINAPI CopyFileA(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists) {
  std::lock_guard<std::recursive_mutex> guard(FilesLock());
  ResolvedPath from, to;
  DWORD error = 0;
  if (!ResolvePath(existingFileName, &from, &error)) return Fail(error);
  if (!from.exists) return Fail(ERROR_FILE_NOT_FOUND);
  if (from.isDirectory) return Fail(ERROR_ACCESS_DENIED);
  if (!ResolvePath(newFileName, &to, &error)) return Fail(error);
  if (to.exists) {
    if (failIfExists) return Fail(ERROR_FILE_EXISTS);
    if (to.host == from.host) return Fail(ERROR_SHARING_VIOLATION);
    if (to.isDirectory || IsReadOnly(to.host)) return Fail(ERROR_ACCESS_DENIED);
  }
  struct stat sb;
  if (stat(from.host.c_str(), &sb) != 0) return Fail(ErrnoToWindows(errno, ERROR_ACCESS_DENIED));

  if (failIfExists) {
    if (!CopyFileNoReplace(from.host, to.host, sb.st_mode)) {
      DWORD status = ErrnoToWindows(errno, ERROR_ACCESS_DENIED);
      return Fail(status == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : status);
    }
    Written(to);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  // The copy is built under a private name and then takes the destination's name in one
  // step, so a failed copy leaves the former destination as it was.
  std::string temporary;
  int out = MakeTemporary(to.hostParent + "/.winhost-copy-", &temporary);
  if (out < 0) return Fail(ErrnoToWindows(errno, ERROR_ACCESS_DENIED));
  int in = open(from.host.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = in >= 0 && CopyContent(in, out) && fchmod(out, sb.st_mode & 07777) == 0;
  int saved = errno;
  if (in >= 0) close(in);
  if (close(out) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && rename(temporary.c_str(), to.host.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlink(temporary.c_str());
    return Fail(ErrnoToWindows(saved, ERROR_ACCESS_DENIED));
  }
  Written(to);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// ---- Deletions and folders ----------------------------------------------------------------

WINHOST_API BOOL WINAPI DeleteFileA(LPCSTR fileName) {
  std::lock_guard<std::recursive_mutex> guard(FilesLock());
  ResolvedPath r;
  DWORD error = 0;
  if (!ResolvePath(fileName, &r, &error)) return Fail(error);
  if (!r.exists) return Fail(ERROR_FILE_NOT_FOUND);
  if (r.isDirectory || IsReadOnly(r.host)) return Fail(ERROR_ACCESS_DENIED);
  if (unlink(r.host.c_str()) != 0) return Fail(ErrnoToWindows(errno, ERROR_ACCESS_DENIED));
  cache::DropFile(r.host);
  drives::NameRemoved(r.hostParent, r.diskName);
  return TRUE;
}

WINHOST_API BOOL WINAPI CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES) {
  std::lock_guard<std::recursive_mutex> guard(FilesLock());
  ResolvedPath r;
  DWORD error = 0;
  if (!ResolvePath(pathName, &r, &error)) return Fail(error);
  if (r.exists) return Fail(ERROR_ALREADY_EXISTS);
  if (mkdir(r.host.c_str(), 0777) != 0) {
    DWORD status = ErrnoToWindows(errno, ERROR_ACCESS_DENIED);
    return Fail(status == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : status);
  }
  drives::NameAdded(r.hostParent, r.lastName);
  return TRUE;
}

WINHOST_API BOOL WINAPI RemoveDirectoryA(LPCSTR pathName) {
  std::lock_guard<std::recursive_mutex> guard(FilesLock());
  ResolvedPath r;
  DWORD error = 0;
  if (!ResolvePath(pathName, &r, &error)) return Fail(error);
  if (!r.exists) return Fail(ERROR_FILE_NOT_FOUND);
  if (!r.isDirectory) return Fail(ERROR_DIRECTORY);
  if (r.isRoot) return Fail(ERROR_ACCESS_DENIED);
  // The process holds its current directory open, so Windows will not remove it.
  std::string current;
  if (drives::CurrentDirectoryHost(&current) && current == r.host)
    return Fail(ERROR_SHARING_VIOLATION);
  if (rmdir(r.host.c_str()) != 0) {
    DWORD status = ErrnoToWindows(errno, ERROR_ACCESS_DENIED);
    return Fail(status == ERROR_ALREADY_EXISTS ? ERROR_DIR_NOT_EMPTY : status);
  }
  drives::FolderGone(r.host);
  drives::NameRemoved(r.hostParent, r.diskName);
  return TRUE;
}

WINHOST_API DWORD WINAPI GetFileAttributesA(LPCSTR fileName) {
  std::lock_guard<std::recursive_mutex> guard(FilesLock());
  ResolvedPath r;
  DWORD error = 0;
  if (!ResolvePath(fileName, &r, &error)) return Fail(error, INVALID_FILE_ATTRIBUTES);
  if (!r.exists)
    return Fail(r.mustBeDirectory ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND,
                INVALID_FILE_ATTRIBUTES);
  if (r.isDirectory) return FILE_ATTRIBUTE_DIRECTORY;
  DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
  if (IsReadOnly(r.host)) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

// ---- File handles -------------------------------------------------------------------------

WINHOST_API HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD,
                                      LPSECURITY_ATTRIBUTES, DWORD creation,
                                      DWORD flagsAndAttributes, HANDLE) {
  std::lock_guard<std::recursive_mutex> guard(FilesLock());
  if (creation < CREATE_NEW || creation > TRUNCATE_EXISTING)
    return FailHandle(ERROR_INVALID_PARAMETER);
  const bool wantRead = desiredAccess & GENERIC_READ;
  const bool wantWrite = desiredAccess & GENERIC_WRITE;
  ResolvedPath r;
  DWORD error = 0;
  if (!ResolvePath(fileName, &r, &error)) return FailHandle(error);
  auto fail = [](DWORD status) { return FailHandle(status); };
  if (r.exists && r.isDirectory) return fail(ERROR_ACCESS_DENIED);
  if (!r.exists && r.mustBeDirectory) return fail(ERROR_PATH_NOT_FOUND);
  if (r.exists && creation == CREATE_NEW) return fail(ERROR_FILE_EXISTS);
  if (!r.exists && (creation == OPEN_EXISTING || creation == TRUNCATE_EXISTING))
    return fail(ERROR_FILE_NOT_FOUND);
  // Truncation needs write access; a handle opened for reading never destroys content.
  if (creation == TRUNCATE_EXISTING && !wantWrite) return fail(ERROR_ACCESS_DENIED);
  const bool truncates = creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING;
  if (r.exists && (wantWrite || truncates) && IsReadOnly(r.host)) return fail(ERROR_ACCESS_DENIED);

  int flags = O_CLOEXEC | NoFollow(r);
  flags |= wantWrite ? (wantRead ? O_RDWR : O_WRONLY) : O_RDONLY;
  if (truncates && !wantWrite) flags = (flags & ~O_ACCMODE) | O_RDWR;
  if (!r.exists) flags |= O_CREAT | O_EXCL;
  if (r.exists && truncates) flags |= O_TRUNC;
  mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  int fd = open(r.host.c_str(), flags, mode);
  if (fd < 0) {
    DWORD status = ErrnoToWindows(errno, ERROR_ACCESS_DENIED);
    if (!r.exists && status == ERROR_FILE_NOT_FOUND) status = ERROR_PATH_NOT_FOUND;
    if (!r.exists && status == ERROR_ALREADY_EXISTS) status = ERROR_SHARING_VIOLATION;
    return fail(status);
  }
  if (truncates) cache::DropFile(r.host);
  if (!r.exists) drives::NameAdded(r.hostParent, r.lastName);
  HandleTable& table = Handles();
  uintptr_t value = table.next;
  table.next += 4;
  table.files[value] = OpenFile{fd, r.host, wantRead, wantWrite};
  // Opening a file that was there already under CREATE_ALWAYS or OPEN_ALWAYS says so.
  SetLastError(r.exists && (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS)
                   ? ERROR_ALREADY_EXISTS
                   : ERROR_SUCCESS);
  return reinterpret_cast<HANDLE>(value);
}

namespace {
OpenFile* FindFile(HANDLE handle) {
  auto it = Handles().files.find(reinterpret_cast<uintptr_t>(handle));
  return it == Handles().files.end() ? nullptr : &it->second;
}
}  // namespace

WINHOST_API BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                                 LPOVERLAPPED overlapped) {
  std::lock_guard<std::recursive_mutex> guard(FilesLock());
  OpenFile* open = FindFile(file);
  if (!open) return Fail(ERROR_INVALID_HANDLE);
  if (overlapped || !bytesRead || (!buffer && bytesToRead)) return Fail(ERROR_INVALID_PARAMETER);
  *bytesRead = 0;
  if (!open->canRead) return Fail(ERROR_ACCESS_DENIED);
  DWORD done = 0;
  while (done < bytesToRead) {
    ssize_t got = read(open->fd, static_cast<char*>(buffer) + done, bytesToRead - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      *bytesRead = done;
      return Fail(ErrnoToWindows(errno, ERROR_READ_FAULT));
    }
    if (got == 0) break;
    done += static_cast<DWORD>(got);
  }
  *bytesRead = done;
  return TRUE;
}

WINHOST_API BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite,
                                  LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
  std::lock_guard<std::recursive_mutex> guard(FilesLock());
  OpenFile* open = FindFile(file);
  if (!open) return Fail(ERROR_INVALID_HANDLE);
  if (overlapped || !bytesWritten || (!buffer && bytesToWrite))
    return Fail(ERROR_INVALID_PARAMETER);
  *bytesWritten = 0;
  if (!open->canWrite) return Fail(ERROR_ACCESS_DENIED);
  // What is kept of the file's content (a parsed profile or INF file) is no longer the file.
  if (bytesToWrite) cache::DropFile(open->host);
  DWORD done = 0;
  while (done < bytesToWrite) {
    ssize_t put = write(open->fd, static_cast<const char*>(buffer) + done, bytesToWrite - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      *bytesWritten = done;
      return Fail(ErrnoToWindows(errno, ERROR_WRITE_FAULT));
    }
    done += static_cast<DWORD>(put);
  }
  *bytesWritten = done;
  return TRUE;
}

WINHOST_API DWORD WINAPI GetFileSize(HANDLE file, LPDWORD fileSizeHigh) {
  std::lock_guard<std::recursive_mutex> guard(FilesLock());
  OpenFile* open = FindFile(file);
  if (!open) return Fail(ERROR_INVALID_HANDLE, INVALID_FILE_SIZE);
  struct stat sb;
  if (fstat(open->fd, &sb) != 0)
    return Fail(ErrnoToWindows(errno, ERROR_READ_FAULT), INVALID_FILE_SIZE);
  uint64_t size = static_cast<uint64_t>(sb.st_size);
  if (fileSizeHigh) *fileSizeHigh = static_cast<DWORD>(size >> 32);
  DWORD low = static_cast<DWORD>(size);
  // A size whose low half looks like the failure value is told apart by a last error of 0.
  if (low == INVALID_FILE_SIZE) SetLastError(ERROR_SUCCESS);
  return low;
}

WINHOST_API BOOL WINAPI CloseHandle(HANDLE object) {
  std::lock_guard<std::recursive_mutex> guard(FilesLock());
  // The pseudo handles of the current process and thread close without effect.
  if (object == reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)) ||
      object == reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)))
    return TRUE;
  auto it = Handles().files.find(reinterpret_cast<uintptr_t>(object));
  if (it == Handles().files.end()) return Fail(ERROR_INVALID_HANDLE);
  close(it->second.fd);
  Handles().files.erase(it);
  return TRUE;
}

// ---- Host controls ------------------------------------------------------------------------

void ResetFiles() {
  std::lock_guard<std::recursive_mutex> guard(FilesLock());
  for (auto& [value, file] : Handles().files) close(file.fd);
  Handles() = HandleTable();
}

int HostOpenFileCount() {
  std::lock_guard<std::recursive_mutex> guard(FilesLock());
  return static_cast<int>(Handles().files.size());
}
