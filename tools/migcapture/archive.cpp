// The archive: a tar file written block by block, names in UTF-8.
#include "migcapture/archive.h"

#include "migcapture/console.h"
#include "migcapture/text.h"

namespace migcapture {

HANDLE archive;  // set in Capture: nothing runs static initialisers here
const char* archivePath = nullptr;
DWORD archivedFiles = 0, archivedFolders = 0;

void ArchiveWrite(const void* bytes, DWORD n) {
  DWORD written = 0;
  if (!WriteFile(archive, bytes, n, &written, nullptr) || written != n) {
    Buffer m;
    Put(&m, "cannot write the archive ");
    Put(&m, archivePath);
    Put(&m, " (error ");
    PutNumber(&m, GetLastError());
    Put(&m, ")");
    Fatal(m.data);
  }
}

void Octal(char* field, DWORD width, unsigned long long value) {
  // width - 1 digits and a terminating zero, as ustar readers expect.
  field[width - 1] = 0;
  for (DWORD i = width - 1; i-- > 0;) {
    field[i] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
}

// Unix seconds of a file time (100 ns since 1601).
unsigned long long UnixTime(const FILETIME& t) {
  unsigned long long v = (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  const unsigned long long epoch = 116444736000000000ULL;
  return v > epoch ? (v - epoch) / 10000000ULL : 0;
}

// A header for `name` (UTF-8, '/' separated). False when ustar cannot hold the name.
bool ArchiveHeader(const Buffer& name, bool folder, unsigned long long size, unsigned long long mtime) {
  char h[512];
  for (int i = 0; i < 512; ++i) h[i] = 0;
  // Up to 100 bytes in the name field; a longer name is split at a '/' into the prefix
  // (up to 155) and the name.
  DWORD n = name.size;
  DWORD split = 0;
  if (n > 100) {
    for (DWORD i = n; i-- > 0;)
      if (name.data[i] == '/' && i <= 155 && n - i - 1 <= 100 && n - i - 1 > 0) {
        split = i;
        break;
      }
    if (!split) return false;
    Copy(h + 345, name.data, split);
    Copy(h, name.data + split + 1, n - split - 1);
  } else {
    Copy(h, name.data, n);
  }
  Octal(h + 100, 8, folder ? 0755 : 0644);
  Octal(h + 108, 8, 0);
  Octal(h + 116, 8, 0);
  Octal(h + 124, 12, size);
  Octal(h + 136, 12, mtime);
  h[156] = folder ? '5' : '0';
  Copy(h + 257, "ustar", 6);
  h[263] = '0';
  h[264] = '0';
  for (int i = 148; i < 156; ++i) h[i] = ' ';
  DWORD sum = 0;
  for (int i = 0; i < 512; ++i) sum += static_cast<unsigned char>(h[i]);
  Octal(h + 148, 7, sum);
  h[155] = ' ';
  ArchiveWrite(h, 512);
  return true;
}

void ArchivePad(unsigned long long size) {
  static const char zeros[512] = {};
  DWORD rest = static_cast<DWORD>(size % 512);
  if (rest) ArchiveWrite(zeros, 512 - rest);
}

void ArchiveText(const char* name, const Buffer& text) {
  Buffer n;
  Put(&n, name);
  ArchiveHeader(n, false, text.size, 0);
  ArchiveWrite(text.data, text.size);
  ArchivePad(text.size);
  Free(&n);
}

// The archive name of a Windows path "X:\a\b": "drives/X/a/b" in UTF-8.
bool ArchiveName(const char* path, Buffer* name) {
  Clear(name);
  Put(name, "drives/");
  Put(name, path[0]);
  DWORD n = Length(path);
  if (n <= 3) return true;
  Put(name, '/');
  DWORD start = name->size;
  if (!AnsiToUtf8(path + 3, n - 3, name)) return false;
  // In UTF-8 a byte 0x5C is always a backslash.
  for (DWORD i = start; i < name->size; ++i)
    if (name->data[i] == '\\') name->data[i] = '/';
  while (name->size > start && name->data[name->size - 1] == '/') --name->size;
  name->data[name->size] = 0;
  return true;
}

void ArchiveFolder(const char* path) {
  Buffer name;
  if (!ArchiveName(path, &name)) {
    Problem("convert the name of", path, ERROR_NO_UNICODE_TRANSLATION);
  } else {
    Put(&name, '/');
    if (!ArchiveHeader(name, true, 0, 0))
      Problem("fit into the archive (name too long for ustar)", path, ERROR_FILENAME_EXCED_RANGE);
    else
      ++archivedFolders;
  }
  Free(&name);
}

void ArchiveFile(const char* path) {
  Buffer name;
  if (!ArchiveName(path, &name)) {
    Problem("convert the name of", path, ERROR_NO_UNICODE_TRANSLATION);
    Free(&name);
    return;
  }
  HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    Problem("read", path, GetLastError());
    Free(&name);
    return;
  }
  DWORD high = 0;
  DWORD low = GetFileSize(f, &high);
  FILETIME written{};
  GetFileTime(f, nullptr, nullptr, &written);
  if ((low == 0xFFFFFFFF && GetLastError() != NO_ERROR) || high) {
    Problem(high ? "capture (4 GiB or more)" : "measure", path, GetLastError());
  } else if (!ArchiveHeader(name, false, low, UnixTime(written))) {
    Problem("fit into the archive (name too long for ustar)", path, ERROR_FILENAME_EXCED_RANGE);
  } else {
    // The header promised `low` bytes: they are written, the file's or zeros.
    static char block[16384];
    DWORD done = 0;
    bool failed = false;
    while (done < low) {
      DWORD want = low - done < sizeof block ? low - done : sizeof block;
      DWORD got = 0;
      if (!failed && (!ReadFile(f, block, want, &got, nullptr) || got == 0)) {
        Problem("read all of", path, GetLastError());
        failed = true;
      }
      if (failed) {
        for (DWORD i = 0; i < want; ++i) block[i] = 0;
        got = want;
      }
      ArchiveWrite(block, got);
      done += got;
    }
    ArchivePad(low);
    ++archivedFiles;
  }
  CloseHandle(f);
  Free(&name);
}
}  // namespace migcapture
