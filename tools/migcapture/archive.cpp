// The archive: a tar file written block by block under a temporary name beside the one asked
// for, renamed to it only when it is whole; names in UTF-8.
#include "migcapture/archive.h"

#include "migcapture/console.h"
#include "migcapture/record.h"
#include "migcapture/text.h"

namespace migcapture {

HANDLE archive;  // set in ArchiveOpen: nothing runs static initialisers here
const char* archivePath = nullptr;
DWORD archivedFiles = 0, archivedFolders = 0;

namespace {

Buffer partialPath;              // the temporary name the archive is written under
unsigned long long written = 0;  // bytes written so far
unsigned long long planned = 0;  // bytes the whole archive takes, once known

// A capture that ends without its archive leaves nothing behind: the temporary goes.
void Abandon() {
  if (archive != INVALID_HANDLE_VALUE) CloseHandle(archive);
  archive = INVALID_HANDLE_VALUE;
  if (partialPath.size) DeleteFileA(partialPath.data);
}

void PutKiB(Buffer* m, unsigned long long bytes) {
  unsigned long long k = (bytes + 1023) / 1024;
  PutNumber(m, k > 0xFFFFFFFFULL ? 0xFFFFFFFFUL : static_cast<DWORD>(k));
  Put(m, " KiB");
}

}  // namespace

void ArchiveOpen(const char* path) {
  archivePath = path;
  DWORD attributes = GetFileAttributesA(path);
  if (attributes != 0xFFFFFFFF && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    Buffer m;
    Put(&m, "cannot create the archive ");
    Put(&m, path);
    Put(&m, ": a folder of that name is there");
    Fatal(m.data);
  }
  Put(&partialPath, path);
  Put(&partialPath, ".partial");
  archive = CreateFileA(partialPath.data, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (archive == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    Clear(&partialPath);  // nothing of ours to remove
    Buffer m;
    Put(&m, "cannot create the archive ");
    Put(&m, path);
    Put(&m, " (error ");
    PutNumber(&m, error);
    Put(&m, ")");
    Fatal(m.data);
  }
  atFatal = Abandon;
}

void ArchivePlan(unsigned long long bytes) { planned = written + bytes; }

void ArchiveWrite(const void* bytes, DWORD n) {
  DWORD done = 0;
  if (!WriteFile(archive, bytes, n, &done, nullptr) || done != n) {
    DWORD error = GetLastError();
    Buffer m;
    Put(&m, "cannot write the archive ");
    Put(&m, archivePath);
    Put(&m, " (error ");
    PutNumber(&m, error);
    bool full =
        error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL || (error == 0 && done < n);
    Put(&m, full ? ", the disk is full)" : ")");
    if (planned > written) {
      Put(&m, ": the archive needs about ");
      PutKiB(&m, planned);
      Put(&m, " of room, ");
      PutKiB(&m, written + done);
      Put(&m, " of it could be written");
    }
    Put(&m, "; nothing was kept");
    Fatal(m.data);
  }
  written += n;
}

void ArchiveClose() {
  // The end of a tar archive: two blocks of zeros.
  static const char zeros[1024] = {};
  ArchiveWrite(zeros, sizeof zeros);
  CloseHandle(archive);
  archive = INVALID_HANDLE_VALUE;
  // From here on the archive is whole: a failure to give it its name keeps it as it is.
  atFatal = nullptr;
  // Windows 95 cannot rename over a file: an archive of that name from before goes first.
  DWORD attributes = GetFileAttributesA(archivePath);
  bool replaced = attributes == 0xFFFFFFFF || DeleteFileA(archivePath);
  if (!replaced || !MoveFileA(partialPath.data, archivePath)) {
    Buffer m;
    Put(&m, replaced ? "cannot rename " : "cannot replace the archive ");
    Put(&m, replaced ? partialPath.data : archivePath);
    if (replaced) {
      Put(&m, " to ");
      Put(&m, archivePath);
    }
    Put(&m, " (error ");
    PutNumber(&m, GetLastError());
    Put(&m, "); the whole archive is kept as ");
    Put(&m, partialPath.data);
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
  unsigned long long v =
      (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  const unsigned long long epoch = 116444736000000000ULL;
  return v > epoch ? (v - epoch) / 10000000ULL : 0;
}

DWORD Digits(DWORD n) {
  DWORD d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

void ArchivePad(unsigned long long size);

// A pax extended header record "LEN key=value\n", LEN counting the whole record.
void PutPaxRecord(Buffer* out, const char* key, const Buffer& value) {
  DWORD body = 1 + Length(key) + 1 + value.size + 1;
  // The length's digits count themselves: one more when adding them carries over.
  DWORD digits = Digits(body);
  if (Digits(body + digits) > digits) ++digits;
  PutNumber(out, body + digits);
  Put(out, ' ');
  Put(out, key);
  Put(out, '=');
  Put(out, value.data, value.size);
  Put(out, '\n');
}

// One 512-byte header: `name` (at most 100 bytes) with `prefix` (at most 155), `type` '0' a
// file, '5' a folder, 'x' a pax extended header.
void WriteHeader(const char* name, DWORD n, const char* prefix, DWORD p, char type,
                 unsigned long long size, unsigned long long mtime) {
  char h[512];
  for (int i = 0; i < 512; ++i) h[i] = 0;
  Copy(h, name, n);
  Copy(h + 345, prefix, p);
  Octal(h + 100, 8, type == '5' ? 0755 : 0644);
  Octal(h + 108, 8, 0);
  Octal(h + 116, 8, 0);
  Octal(h + 124, 12, size);
  Octal(h + 136, 12, mtime);
  h[156] = type;
  Copy(h + 257, "ustar", 6);
  h[263] = '0';
  h[264] = '0';
  for (int i = 148; i < 156; ++i) h[i] = ' ';
  DWORD sum = 0;
  for (int i = 0; i < 512; ++i) sum += static_cast<unsigned char>(h[i]);
  Octal(h + 148, 7, sum);
  h[155] = ' ';
  ArchiveWrite(h, 512);
}

// The header of `name` (UTF-8, '/' separated; a folder's ends in '/'). A name of up to 100
// bytes fits the name field; a longer one is split at a '/' into the prefix (up to 155) and
// the name; one that cannot be split goes whole into a pax extended header before it (which
// every tar reader of the last twenty years reads), the ustar field holding its head only.
void ArchiveHeader(const Buffer& name, bool folder, unsigned long long size,
                   unsigned long long mtime) {
  DWORD n = name.size;
  char type = folder ? '5' : '0';
  if (n <= 100) {
    WriteHeader(name.data, n, "", 0, type, size, mtime);
    return;
  }
  for (DWORD i = n; i-- > 0;)
    if (name.data[i] == '/' && i <= 155 && n - i - 1 <= 100 && n - i - 1 > 0) {
      WriteHeader(name.data + i + 1, n - i - 1, name.data, i, type, size, mtime);
      return;
    }
  Buffer pax;
  PutPaxRecord(&pax, "path", name);
  WriteHeader("PaxHeader/entry", 15, "", 0, 'x', pax.size, mtime);
  ArchiveWrite(pax.data, pax.size);
  ArchivePad(pax.size);
  Free(&pax);
  // The head of the name, cut before a UTF-8 continuation byte.
  DWORD head = 100;
  while (head > 0 && (static_cast<unsigned char>(name.data[head]) & 0xC0) == 0x80) --head;
  WriteHeader(name.data, head, "", 0, type, size, mtime);
}

// The bytes a header of `name` takes in the archive.
unsigned long long HeaderBytes(const Buffer& name) {
  if (name.size <= 100) return 512;
  for (DWORD i = name.size; i-- > 0;)
    if (name.data[i] == '/' && i <= 155 && name.size - i - 1 <= 100 && name.size - i - 1 > 0)
      return 512;
  return 512 + 512 + (name.size + 32 + 511) / 512 * 512;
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

unsigned long long TextBytes(const char* name, DWORD size) {
  Buffer n;
  Put(&n, name);
  unsigned long long bytes = HeaderBytes(n) + (size + 511ULL) / 512 * 512;
  Free(&n);
  return bytes;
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
    Missed(Kind::Folder, path, Reason::UnconvertibleName, 0);
  } else {
    Put(&name, '/');
    ArchiveHeader(name, true, 0, 0);
    ++archivedFolders;
  }
  Free(&name);
}

unsigned long long FolderBytes(const char* path) {
  Buffer name;
  unsigned long long bytes = 0;
  if (ArchiveName(path, &name)) {
    Put(&name, '/');
    bytes = HeaderBytes(name);
  }
  Free(&name);
  return bytes;
}

unsigned long long FileBytes(const char* path) {
  Buffer name;
  unsigned long long bytes = 0;
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA(path, &d);
  if (ArchiveName(path, &name) && h != INVALID_HANDLE_VALUE && !d.nFileSizeHigh)
    bytes = HeaderBytes(name) + (d.nFileSizeLow + 511ULL) / 512 * 512;
  if (h != INVALID_HANDLE_VALUE) FindClose(h);
  Free(&name);
  return bytes;
}

void ArchiveFile(const char* path) {
  Buffer name;
  if (!ArchiveName(path, &name)) {
    Missed(Kind::File, path, Reason::UnconvertibleName, 0);
    Free(&name);
    return;
  }
  HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    Missed(Kind::File, path, Reason::Unreadable, GetLastError());
    Free(&name);
    return;
  }
  DWORD high = 0;
  DWORD low = GetFileSize(f, &high);
  FILETIME modified{};
  GetFileTime(f, nullptr, nullptr, &modified);
  if (low == 0xFFFFFFFF && GetLastError() != NO_ERROR) {
    Missed(Kind::File, path, Reason::Unreadable, GetLastError());
  } else if (high) {
    Missed(Kind::File, path, Reason::TooLarge, 0);
  } else {
    ArchiveHeader(name, false, low, UnixTime(modified));
    // The header promised `low` bytes: they are written, the file's or, past a failed read,
    // zeros (and the file is named in the record as cut short).
    static char block[16384];
    DWORD done = 0;
    bool failed = false;
    while (done < low) {
      DWORD want = low - done < sizeof block ? low - done : sizeof block;
      DWORD got = 0;
      if (!failed && (!ReadFile(f, block, want, &got, nullptr) || got == 0)) {
        Missed(Kind::File, path, Reason::CutShort, GetLastError());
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
    if (!failed) ++archivedFiles;
  }
  CloseHandle(f);
  Free(&name);
}
}  // namespace migcapture
