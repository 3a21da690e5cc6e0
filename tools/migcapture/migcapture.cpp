// migcapture.exe: writes one archive of the Windows machine it runs on, for migsim to rehearse
// the upgrade of (`migsim upgrade machine.tar`):
//
//   machine.ini    the ANSI code page, the Windows folder, the users, the fixed drives
//   registry.reg   HKEY_LOCAL_MACHINE in REGEDIT4, in the code page, laid out as regedit does
//   drives/C/...   the maker's files, wherever Setup's search finds them on the fixed drives,
//                  the folders that hold them, the Windows folder with the folders the
//                  rehearsal looks at, and the folders the maker's folder values name
//
// It runs on Windows 95, 98 and Me as on 2000 and XP: it imports only functions that the
// KERNEL32 and ADVAPI32 of Windows 95 export, and it has no C runtime (no DLL to be missing on
// an old machine): it is linked with -nostdlib and brings the few helpers it needs. The
// archive is a plain ustar file it writes itself; names in it are UTF-8, converted from the
// ANSI code page by hand (Windows 95 has no UTF-8 conversion). Anything it cannot read is
// said on the console and makes the exit status 1; what it could read is kept in the archive.
//
// Exit status: 0 the whole capture, 1 a capture with parts missing (each one named), 2 no
// archive (bad command line, the archive cannot be written, no memory).
#include <windows.h>

#ifndef MIGCAPTURE_VERSION
#define MIGCAPTURE_VERSION "unknown"
#endif

namespace {

// ---- The runtime it does without ----------------------------------------------------------

HANDLE heap;

void* Allocate(DWORD size) { return HeapAlloc(heap, 0, size ? size : 1); }

void Copy(void* to, const void* from, DWORD n) {
  char* t = static_cast<char*>(to);
  const char* f = static_cast<const char*>(from);
  while (n--) *t++ = *f++;
}

DWORD Length(const char* s) {
  DWORD n = 0;
  while (s[n]) ++n;
  return n;
}

// A growing byte buffer on the process heap. Out of memory ends the program (status 2).
struct Buffer {
  char* data = nullptr;
  DWORD size = 0;
  DWORD capacity = 0;
};

void Fatal(const char* what);

void Reserve(Buffer* b, DWORD more) {
  if (b->size + more + 1 <= b->capacity) return;
  DWORD capacity = b->capacity ? b->capacity : 256;
  while (capacity < b->size + more + 1) capacity *= 2;
  char* data = static_cast<char*>(b->data ? HeapReAlloc(heap, 0, b->data, capacity)
                                          : HeapAlloc(heap, 0, capacity));
  if (!data) Fatal("out of memory");
  b->data = data;
  b->capacity = capacity;
}

void Put(Buffer* b, const char* bytes, DWORD n) {
  Reserve(b, n);
  Copy(b->data + b->size, bytes, n);
  b->size += n;
  b->data[b->size] = 0;
}
void Put(Buffer* b, const char* text) { Put(b, text, Length(text)); }
void Put(Buffer* b, char c) { Put(b, &c, 1); }
void Clear(Buffer* b) {
  b->size = 0;
  if (b->data) b->data[0] = 0;
}
void Free(Buffer* b) {
  if (b->data) HeapFree(heap, 0, b->data);
  *b = Buffer{};
}

void PutNumber(Buffer* b, DWORD n) {
  char digits[12];
  int i = 0;
  do {
    digits[i++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n);
  while (i) Put(b, digits[--i]);
}

void PutHexByte(Buffer* b, unsigned char c) {
  static const char hex[] = "0123456789abcdef";
  Put(b, hex[c >> 4]);
  Put(b, hex[c & 15]);
}

// ---- Console -------------------------------------------------------------------------------

void Write(DWORD which, const char* text, DWORD n) {
  HANDLE h = GetStdHandle(which);
  DWORD written = 0;
  if (h && h != INVALID_HANDLE_VALUE) WriteFile(h, text, n, &written, nullptr);
}

void Say(const Buffer& line) { Write(STD_OUTPUT_HANDLE, line.data, line.size); }
void Say(const char* text) { Write(STD_OUTPUT_HANDLE, text, Length(text)); }

int problems = 0;

// A part of the machine that could not be read: said, counted, and the capture goes on.
void Problem(const char* what, const char* path, DWORD error) {
  Buffer m;
  Put(&m, "migcapture: cannot ");
  Put(&m, what);
  Put(&m, " ");
  Put(&m, path);
  Put(&m, " (error ");
  PutNumber(&m, error);
  Put(&m, error == ERROR_ACCESS_DENIED ? ", access denied" : "");
  Put(&m, "); the archive goes on without it\r\n");
  Write(STD_ERROR_HANDLE, m.data, m.size);
  Free(&m);
  ++problems;
}

void Fatal(const char* what) {
  Write(STD_ERROR_HANDLE, "migcapture: ", 12);
  Write(STD_ERROR_HANDLE, what, Length(what));
  Write(STD_ERROR_HANDLE, "\r\n", 2);
  ExitProcess(2);
}

// ---- Text ----------------------------------------------------------------------------------

bool SameNoCase(const char* a, const char* b) { return lstrcmpiA(a, b) == 0; }

// The ANSI text as UTF-8: through UTF-16 with MultiByteToWideChar (which Windows 95 has), then
// encoded here. False when the text is no text of the code page.
bool AnsiToUtf8(const char* ansi, DWORD n, Buffer* out) {
  if (n == 0) return true;
  int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi, static_cast<int>(n), nullptr, 0);
  if (units <= 0) return false;
  WCHAR* wide = static_cast<WCHAR*>(Allocate(static_cast<DWORD>(units) * 2));
  if (!wide) Fatal("out of memory");
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi, static_cast<int>(n), wide, units);
  for (int i = 0; i < units; ++i) {
    DWORD c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      Put(out, static_cast<char>(c));
    } else if (c < 0x800) {
      Put(out, static_cast<char>(0xC0 | (c >> 6)));
      Put(out, static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      Put(out, static_cast<char>(0xE0 | (c >> 12)));
      Put(out, static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      Put(out, static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      Put(out, static_cast<char>(0xF0 | (c >> 18)));
      Put(out, static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      Put(out, static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      Put(out, static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  HeapFree(heap, 0, wide);
  return true;
}

// Bytes of one character of the code page at `p` (a lead byte takes its trail with it).
DWORD CharLength(const char* p, const char* end) {
  if (p + 1 < end && IsDBCSLeadByte(static_cast<BYTE>(*p))) return 2;
  return 1;
}

// ---- The archive (ustar) -------------------------------------------------------------------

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

// ---- Folders and files ---------------------------------------------------------------------

// A set of Windows paths, compared without regard to case, kept in order of addition.
struct PathSet {
  char** items = nullptr;
  DWORD count = 0, capacity = 0;
};

bool Contains(const PathSet& s, const char* path) {
  for (DWORD i = 0; i < s.count; ++i)
    if (SameNoCase(s.items[i], path)) return true;
  return false;
}

void Add(PathSet* s, const char* path) {
  if (Contains(*s, path)) return;
  if (s->count == s->capacity) {
    DWORD capacity = s->capacity ? s->capacity * 2 : 32;
    char** items = static_cast<char**>(s->items ? HeapReAlloc(heap, 0, s->items, capacity * sizeof(char*))
                                                : HeapAlloc(heap, 0, capacity * sizeof(char*)));
    if (!items) Fatal("out of memory");
    s->items = items;
    s->capacity = capacity;
  }
  DWORD n = Length(path);
  char* copy = static_cast<char*>(Allocate(n + 1));
  if (!copy) Fatal("out of memory");
  Copy(copy, path, n + 1);
  s->items[s->count++] = copy;
}

// Where the last backslash of a path is, walked by characters (a trail byte 0x5C is none).
DWORD LastSeparator(const char* path) {
  const char* end = path + Length(path);
  DWORD last = 0;
  for (const char* p = path; p < end; p += CharLength(p, end))
    if (*p == '\\') last = static_cast<DWORD>(p - path);
  return last;
}

// The folder and every folder above it up to the drive's root, in the set.
void AddWithParents(PathSet* folders, const char* folder) {
  char path[MAX_PATH];
  DWORD n = Length(folder);
  if (n >= MAX_PATH) return;
  Copy(path, folder, n + 1);
  while (Length(path) > 3) {
    Add(folders, path);
    DWORD cut = LastSeparator(path);
    if (cut < 2) break;
    path[cut == 2 ? 3 : cut] = 0;
  }
}

// The path as the disk spells it: each component's name as FindFirstFileA gives it (an old
// machine's C:\WINDOWS is reported by GetWindowsDirectory in whatever case it was set up).
// False when a component does not exist.
bool OnDiskCase(const char* path, char* out) {
  DWORD n = Length(path);
  if (n < 3 || n >= MAX_PATH) return false;
  out[0] = path[0];
  out[1] = ':';
  out[2] = '\\';
  out[3] = 0;
  const char* end = path + n;
  const char* p = path + 3;
  while (p < end) {
    const char* q = p;
    while (q < end && *q != '\\') q += CharLength(q, end);
    if (q > p) {
      char probe[MAX_PATH];
      DWORD have = Length(out);
      if (have + static_cast<DWORD>(q - p) + 2 >= MAX_PATH) return false;
      Copy(probe, out, have);
      Copy(probe + have, p, static_cast<DWORD>(q - p));
      probe[have + (q - p)] = 0;
      WIN32_FIND_DATAA found;
      HANDLE h = FindFirstFileA(probe, &found);
      if (h == INVALID_HANDLE_VALUE) return false;
      FindClose(h);
      DWORD name = Length(found.cFileName);
      if (have + name + 2 >= MAX_PATH) return false;
      Copy(out + have, found.cFileName, name);
      out[have + name] = 0;
      if (q < end) {
        out[have + name] = '\\';
        out[have + name + 1] = 0;
      }
    }
    p = q < end ? q + 1 : q;
  }
  DWORD m = Length(out);
  if (m > 3 && out[m - 1] == '\\') out[m - 1] = 0;
  return true;
}

bool FolderExists(const char* path) {
  DWORD a = GetFileAttributesA(path);
  return a != 0xFFFFFFFF && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// The maker's 34 file names, as the module names them to Setup.
const char* const MakerFiles[] = {
    "MV_1081.TBL", "MV_1082.TBL", "MV_1083.TBL", "MV_1084.TBL", "MV_1085.TBL", "MV_1086.TBL",
    "MV_1087.TBL", "MV_1088.TBL", "MV_1089.TBL", "MV_1092.TBL", "MV_1093.TBL", "MV_1094.TBL",
    "MV_1095.TBL", "MV_1096.TBL", "MV_1097.TBL", "MV_1098.TBL", "MV_1099.TBL", "MV_1250.TBL",
    "MV_1251.TBL", "MV_1252.TBL", "MV_1253.TBL", "MV_1254.TBL", "MV_1255.TBL", "MV_1256.TBL",
    "MV_1257.TBL", "MV_931.TBL",  "MV_932.TBL",  "MV_935.TBL",  "MV_936.TBL",  "MV_948.TBL",
    "MV_949.TBL",  "MV_950.TBL",  "MV_951.TBL",  "MVKIT.DLL"};

bool IsMakerFile(const char* name) {
  for (const char* m : MakerFiles)
    if (SameNoCase(name, m)) return true;
  return false;
}

// Setup's search: every folder of the drive, every regular file whose name is one of the
// maker's, without regard to case.
void Search(char* path, DWORD length, PathSet* found) {
  if (length + 4 >= MAX_PATH) {
    Problem("search (path too long)", path, ERROR_FILENAME_EXCED_RANGE);
    return;
  }
  Copy(path + length, "\\*.*", 5);
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA(path, &d);
  path[length] = 0;
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (e != ERROR_FILE_NOT_FOUND && e != ERROR_NO_MORE_FILES) Problem("search", path, e);
    return;
  }
  do {
    if (d.cFileName[0] == '.' && (!d.cFileName[1] || (d.cFileName[1] == '.' && !d.cFileName[2])))
      continue;
    DWORD n = Length(d.cFileName);
    if (length + 1 + n >= MAX_PATH) {
      Problem("search (path too long) below", path, ERROR_FILENAME_EXCED_RANGE);
      continue;
    }
    path[length] = '\\';
    Copy(path + length + 1, d.cFileName, n + 1);
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A junction of a later Windows would lead the search round in a circle.
      if (!(d.dwFileAttributes & 0x400)) Search(path, length + 1 + n, found);
    } else if (IsMakerFile(d.cFileName)) {
      Add(found, path);
      Buffer line;
      Put(&line, "  found ");
      Put(&line, path);
      Put(&line, "\r\n");
      Say(line);
      Free(&line);
    }
    path[length] = 0;
  } while (FindNextFileA(h, &d));
  FindClose(h);
}

// ---- The registry --------------------------------------------------------------------------

const char FolderKey[] = "SOFTWARE\\Meridovant\\COMMON\\SETUP\\FOLDER";
DWORD exportedKeys = 0, exportedValues = 0;

void PutQuoted(Buffer* out, const char* text, DWORD n) {
  Put(out, '"');
  const char* end = text + n;
  for (const char* p = text; p < end;) {
    DWORD c = CharLength(p, end);
    if (c == 1 && (*p == '\\' || *p == '"')) Put(out, '\\');
    Put(out, p, c);
    p += c;
  }
  Put(out, '"');
}

// REG_SZ data that "text" gives back exactly: one terminator at the end, no other zero, no
// line break, no lead byte cut by the terminator. Anything else is written as hex(1).
bool WritableAsText(const BYTE* data, DWORD n) {
  if (n == 0 || data[n - 1] != 0) return false;
  const char* p = reinterpret_cast<const char*>(data);
  const char* end = p + n - 1;
  while (p < end) {
    if (*p == 0 || *p == '\r' || *p == '\n') return false;
    if (IsDBCSLeadByte(static_cast<BYTE>(*p)) && p + 1 >= end) return false;
    p += CharLength(p, end);
  }
  return true;
}

// One value line as regedit writes it: "name"="text", dword:0000000a, hex:..., hex(N):...,
// with hex data wrapped after a comma within 80 columns, continued two spaces in.
void PutValue(Buffer* out, const char* name, DWORD nameLength, DWORD type, const BYTE* data, DWORD n) {
  DWORD lineStart = out->size;
  if (nameLength == 0)
    Put(out, '@');
  else
    PutQuoted(out, name, nameLength);
  Put(out, '=');
  if (type == REG_SZ && WritableAsText(data, n)) {
    PutQuoted(out, reinterpret_cast<const char*>(data), n - 1);
  } else if (type == REG_DWORD && n == 4) {
    DWORD d = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<DWORD>(data[3]) << 24);
    Put(out, "dword:");
    for (int shift = 28; shift >= 0; shift -= 4) Put(out, "0123456789abcdef"[(d >> shift) & 15]);
  } else {
    if (type == REG_BINARY) {
      Put(out, "hex:");
    } else {
      Put(out, "hex(");
      bool started = false;
      for (int shift = 28; shift >= 0; shift -= 4) {
        DWORD digit = (type >> shift) & 15;
        if (digit || started || shift == 0) {
          Put(out, "0123456789abcdef"[digit]);
          started = true;
        }
      }
      Put(out, "):");
    }
    for (DWORD k = 0; k < n; ++k) {
      bool last = k + 1 == n;
      DWORD token = last ? 2 : 3;
      if (out->size - lineStart + token > 77) {
        Put(out, "\\\r\n  ");
        lineStart = out->size - 2;
      }
      PutHexByte(out, data[k]);
      if (!last) Put(out, ',');
    }
  }
  Put(out, "\r\n");
}

// The key at `path` (below HKEY_LOCAL_MACHINE; empty for the root) and every key below it.
void ExportKey(Buffer* out, Buffer* path) {
  HKEY key;
  LONG status = path->size ? RegOpenKeyExA(HKEY_LOCAL_MACHINE, path->data, 0, KEY_READ, &key)
                           : ERROR_SUCCESS;
  if (!path->size) key = HKEY_LOCAL_MACHINE;
  if (status != ERROR_SUCCESS) {
    Buffer shown;
    Put(&shown, "HKEY_LOCAL_MACHINE\\");
    Put(&shown, path->data);
    Problem("read the registry key", shown.data, static_cast<DWORD>(status));
    Free(&shown);
    return;
  }
  DWORD subkeys = 0, maxSubkey = 0, values = 0, maxName = 0, maxData = 0;
  status = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, &maxSubkey, nullptr, &values,
                            &maxName, &maxData, nullptr, nullptr);
  if (status != ERROR_SUCCESS) {
    Buffer shown;
    Put(&shown, "HKEY_LOCAL_MACHINE\\");
    Put(&shown, path->data);
    Problem("read the registry key", shown.data, static_cast<DWORD>(status));
    Free(&shown);
    if (path->size) RegCloseKey(key);
    return;
  }
  ++exportedKeys;
  // The root's header only when it holds values, as regedit writes it.
  if (path->size || values) {
    Put(out, "[HKEY_LOCAL_MACHINE");
    if (path->size) {
      Put(out, '\\');
      Put(out, path->data, path->size);
    }
    Put(out, "]\r\n");
  }
  DWORD nameSize = maxName + 2, dataSize = maxData + 2;
  char* name = static_cast<char*>(Allocate(nameSize));
  BYTE* data = static_cast<BYTE*>(Allocate(dataSize));
  if (!name || !data) Fatal("out of memory");
  for (DWORD i = 0;; ++i) {
    DWORD nl = nameSize, dl = dataSize, type = 0;
    status = RegEnumValueA(key, i, name, &nl, nullptr, &type, data, &dl);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_MORE_DATA) {
      // The key changed since it was measured: measure again, larger.
      HeapFree(heap, 0, name);
      HeapFree(heap, 0, data);
      nameSize = nameSize * 2 + 256;
      dataSize = dataSize * 2 + 4096;
      name = static_cast<char*>(Allocate(nameSize));
      data = static_cast<BYTE*>(Allocate(dataSize));
      if (!name || !data) Fatal("out of memory");
      --i;
      continue;
    }
    if (status != ERROR_SUCCESS) {
      Buffer shown;
      Put(&shown, "a value of HKEY_LOCAL_MACHINE\\");
      Put(&shown, path->data);
      Problem("read", shown.data, static_cast<DWORD>(status));
      Free(&shown);
      continue;
    }
    PutValue(out, name, nl, type, data, dl);
    ++exportedValues;
  }
  if (path->size || values) Put(out, "\r\n");
  // Subkeys by name first, then each in turn, so that one key is open at a time per level.
  PathSet names;
  DWORD subSize = maxSubkey + 2;
  char* sub = static_cast<char*>(Allocate(subSize));
  if (!sub) Fatal("out of memory");
  for (DWORD i = 0;; ++i) {
    DWORD sl = subSize;
    status = RegEnumKeyExA(key, i, sub, &sl, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_MORE_DATA) {
      HeapFree(heap, 0, sub);
      subSize = subSize * 2 + 256;
      sub = static_cast<char*>(Allocate(subSize));
      if (!sub) Fatal("out of memory");
      --i;
      continue;
    }
    if (status != ERROR_SUCCESS) {
      Buffer shown;
      Put(&shown, "a subkey of HKEY_LOCAL_MACHINE\\");
      Put(&shown, path->data);
      Problem("read", shown.data, static_cast<DWORD>(status));
      Free(&shown);
      break;
    }
    // Two names that differ only in case are one key: the set keeps both (they come once).
    if (names.count == names.capacity) {
      DWORD capacity = names.capacity ? names.capacity * 2 : 16;
      char** items = static_cast<char**>(names.items ? HeapReAlloc(heap, 0, names.items, capacity * sizeof(char*))
                                                     : HeapAlloc(heap, 0, capacity * sizeof(char*)));
      if (!items) Fatal("out of memory");
      names.items = items;
      names.capacity = capacity;
    }
    char* copy = static_cast<char*>(Allocate(sl + 1));
    if (!copy) Fatal("out of memory");
    Copy(copy, sub, sl + 1);
    names.items[names.count++] = copy;
  }
  HeapFree(heap, 0, sub);
  HeapFree(heap, 0, name);
  HeapFree(heap, 0, data);
  if (path->size) RegCloseKey(key);
  DWORD length = path->size;
  for (DWORD i = 0; i < names.count; ++i) {
    if (length) Put(path, '\\');
    Put(path, names.items[i]);
    ExportKey(out, path);
    path->size = length;
    path->data[length] = 0;
    HeapFree(heap, 0, names.items[i]);
  }
  if (names.items) HeapFree(heap, 0, names.items);
}

bool ReadString(const char* subKey, const char* value, char* out, DWORD size) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, n = size - 1;
  LONG status = RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(out), &n);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  out[n < size ? n : size - 1] = 0;
  return true;
}

// ---- Users ---------------------------------------------------------------------------------

// A name migsim takes as a Windows user name.
bool GoodUserName(const char* name) {
  if (!name[0]) return false;
  for (const char* p = name; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20) return false;
    for (const char* f = "\"/\\[]:;|=,+*?<>"; *f; ++f)
      if (c == static_cast<unsigned char>(*f)) return false;
    if (IsDBCSLeadByte(c) && p[1]) ++p;
  }
  return true;
}

void AddUser(PathSet* users, const char* name) {
  if (GoodUserName(name)) {
    Add(users, name);
  } else {
    Buffer m;
    Put(&m, "migcapture: the user name '");
    Put(&m, name);
    Put(&m, "' is no Windows user name; left out\r\n");
    Write(STD_ERROR_HANDLE, m.data, m.size);
    Free(&m);
  }
}

// The users: on Windows 9x with user profiles, the names under ProfileList; on the NT family,
// the last folder of each profile's path; else the user running the capture.
void FindUsers(PathSet* users) {
  HKEY key;
  char name[MAX_PATH];
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\ProfileList",
                    0, KEY_READ, &key) == ERROR_SUCCESS) {
    for (DWORD i = 0;; ++i) {
      DWORD n = sizeof name;
      if (RegEnumKeyExA(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      AddUser(users, name);
    }
    RegCloseKey(key);
  }
  const char nt[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
  if (!users->count && RegOpenKeyExA(HKEY_LOCAL_MACHINE, nt, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    for (DWORD i = 0;; ++i) {
      DWORD n = sizeof name;
      if (RegEnumKeyExA(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      // The system's own profiles (S-1-5-18, -19, -20) are no users.
      if (n <= 8) continue;
      char sub[MAX_PATH * 2], profile[MAX_PATH];
      DWORD k = Length(nt);
      if (k + 1 + n + 1 >= sizeof sub) continue;
      Copy(sub, nt, k);
      sub[k] = '\\';
      Copy(sub + k + 1, name, n + 1);
      if (!ReadString(sub, "ProfileImagePath", profile, sizeof profile)) continue;
      DWORD cut = LastSeparator(profile);
      AddUser(users, profile + (profile[cut] == '\\' ? cut + 1 : 0));
    }
    RegCloseKey(key);
  }
  if (!users->count) {
    DWORD n = sizeof name;
    if (GetUserNameA(name, &n) && name[0]) AddUser(users, name);
  }
}

// ---- The command line ----------------------------------------------------------------------

// The first argument after the program's name; null when there is none.
char* FirstArgument(char* line) {
  char* p = line;
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != ' ' && *p != '\t') ++p;
  }
  while (*p == ' ' || *p == '\t') ++p;
  if (!*p) return nullptr;
  char* arg = p;
  if (*p == '"') {
    arg = ++p;
    while (*p && *p != '"') ++p;
  } else {
    while (*p && *p != ' ' && *p != '\t') ++p;
  }
  *p = 0;
  return arg;
}

const char Usage[] =
    "migcapture " MIGCAPTURE_VERSION "\r\n"
    "usage: migcapture [ARCHIVE]\r\n"
    "Writes ARCHIVE (default: machine.tar in the current folder), a tar archive of this\r\n"
    "machine for migsim: machine.ini, registry.reg (HKEY_LOCAL_MACHINE as REGEDIT4) and the\r\n"
    "maker's files found on the fixed drives, with their folders. Then, on Linux:\r\n"
    "  migsim upgrade machine.tar\r\n"
    "Exit status 0: all captured; 1: parts could not be read (each is named, the rest is\r\n"
    "kept); 2: no archive.\r\n";

int Capture(char* line) {
  heap = GetProcessHeap();
  archive = INVALID_HANDLE_VALUE;
  char* argument = FirstArgument(line);
  if (argument && (SameNoCase(argument, "/?") || SameNoCase(argument, "-h") ||
                   SameNoCase(argument, "--help"))) {
    Write(STD_OUTPUT_HANDLE, Usage, sizeof Usage - 1);
    return 0;
  }
  archivePath = argument ? argument : "machine.tar";

  // What the machine is.
  UINT codePage = GetACP();
  char windowsReported[MAX_PATH], windows[MAX_PATH];
  UINT wl = GetWindowsDirectoryA(windowsReported, sizeof windowsReported);
  if (wl == 0 || wl >= sizeof windowsReported) Fatal("cannot find the Windows folder");
  // Spelt as the 9x registry records it (SystemRoot under Windows\CurrentVersion, set when
  // Windows was installed) when that names the same folder, and as the disk has it.
  char recorded[MAX_PATH];
  const char* spelling = windowsReported;
  if (ReadString("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "SystemRoot", recorded,
                 sizeof recorded) &&
      SameNoCase(recorded, windowsReported))
    spelling = recorded;
  if (!OnDiskCase(spelling, windows)) Copy(windows, spelling, Length(spelling) + 1);
  PathSet users;
  FindUsers(&users);
  char drives[27];
  DWORD driveCount = 0;
  DWORD mask = GetLogicalDrives();
  for (int d = 0; d < 26; ++d) {
    if (!(mask & (1u << d))) continue;
    char root[4] = {static_cast<char>('A' + d), ':', '\\', 0};
    if (GetDriveTypeA(root) == DRIVE_FIXED) drives[driveCount++] = static_cast<char>('A' + d);
  }
  drives[driveCount] = 0;

  Buffer line2;
  Put(&line2, "migcapture: code page ");
  PutNumber(&line2, codePage);
  Put(&line2, ", Windows folder ");
  Put(&line2, windows);
  Put(&line2, ", ");
  PutNumber(&line2, users.count);
  Put(&line2, users.count == 1 ? " user" : " users");
  Put(&line2, ", fixed drives");
  for (DWORD i = 0; i < driveCount; ++i) {
    Put(&line2, ' ');
    Put(&line2, drives[i]);
    Put(&line2, ':');
  }
  Put(&line2, "\r\n");
  Say(line2);

  archive = CreateFileA(archivePath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (archive == INVALID_HANDLE_VALUE) {
    Clear(&line2);
    Put(&line2, "cannot create the archive ");
    Put(&line2, archivePath);
    Put(&line2, " (error ");
    PutNumber(&line2, GetLastError());
    Put(&line2, ")");
    Fatal(line2.data);
  }

  // machine.ini, in the code page as Notepad saves it there.
  Buffer ini;
  Put(&ini, "; captured by migcapture " MIGCAPTURE_VERSION " on this machine\r\n[Machine]\r\nCodePage=");
  PutNumber(&ini, codePage);
  Put(&ini, "\r\nWindows=");
  Put(&ini, windows);
  Put(&ini, "\r\n\r\n[Users]\r\n");
  for (DWORD i = 0; i < users.count; ++i) {
    Put(&ini, users.items[i]);
    Put(&ini, "\r\n");
  }
  Put(&ini, "\r\n[Drives]\r\n");
  for (DWORD i = 0; i < driveCount; ++i) {
    Put(&ini, drives[i]);
    Put(&ini, "=drives/");
    Put(&ini, drives[i]);
    Put(&ini, "\r\n");
  }
  ArchiveText("machine.ini", ini);
  Free(&ini);

  // registry.reg.
  Say("migcapture: exporting HKEY_LOCAL_MACHINE...\r\n");
  Buffer reg, path;
  Put(&reg, "REGEDIT4\r\n\r\n");
  Put(&path, "");
  ExportKey(&reg, &path);
  ArchiveText("registry.reg", reg);
  Clear(&line2);
  Put(&line2, "migcapture: registry.reg: ");
  PutNumber(&line2, exportedKeys);
  Put(&line2, " keys, ");
  PutNumber(&line2, exportedValues);
  Put(&line2, " values\r\n");
  Say(line2);
  Free(&reg);
  Free(&path);

  // The folders the rehearsal looks at, and the maker's files wherever they are.
  PathSet folders, files;
  for (DWORD i = 0; i < driveCount; ++i) {
    char root[4] = {drives[i], ':', '\\', 0};
    Add(&folders, root);
  }
  AddWithParents(&folders, windows);
  const char* const windowsFolders[] = {"SYSTEM", "SYSTEM32", "FONTS", "SHELLNEW", "SYSTEM\\IOSUBSYS"};
  for (const char* sub : windowsFolders) {
    char probe[MAX_PATH], real[MAX_PATH];
    DWORD n = Length(windows);
    if (n + 1 + Length(sub) + 1 >= MAX_PATH) continue;
    Copy(probe, windows, n);
    probe[n] = '\\';
    Copy(probe + n + 1, sub, Length(sub) + 1);
    if (FolderExists(probe) && OnDiskCase(probe, real)) AddWithParents(&folders, real);
  }
  const char* const folderValues[] = {"Windows", "WindowsFonts", "WindowsSystem", "WindowsSystem32",
                                      "WindowsSystemX", "WindowsSystem32X", "WindowsSystemIosubsys",
                                      "WindowsShellnew"};
  for (const char* v : folderValues) {
    char value[MAX_PATH], real[MAX_PATH];
    if (ReadString(FolderKey, v, value, sizeof value) && value[0] && value[1] == ':' &&
        FolderExists(value) && OnDiskCase(value, real))
      AddWithParents(&folders, real);
  }
  for (DWORD i = 0; i < driveCount; ++i) {
    Clear(&line2);
    Put(&line2, "migcapture: searching ");
    Put(&line2, drives[i]);
    Put(&line2, ": for the maker's files...\r\n");
    Say(line2);
    char path[MAX_PATH] = {drives[i], ':', 0};
    Search(path, 2, &files);
  }
  for (DWORD i = 0; i < files.count; ++i) {
    char folder[MAX_PATH];
    Copy(folder, files.items[i], Length(files.items[i]) + 1);
    DWORD cut = LastSeparator(folder);
    folder[cut == 2 ? 3 : cut] = 0;
    AddWithParents(&folders, folder);
  }
  for (DWORD i = 0; i < folders.count; ++i) ArchiveFolder(folders.items[i]);
  for (DWORD i = 0; i < files.count; ++i) ArchiveFile(files.items[i]);

  // The end of a tar archive: two blocks of zeros.
  static const char zeros[1024] = {};
  ArchiveWrite(zeros, sizeof zeros);
  CloseHandle(archive);

  Clear(&line2);
  Put(&line2, "migcapture: wrote ");
  Put(&line2, archivePath);
  Put(&line2, ": machine.ini, registry.reg, ");
  PutNumber(&line2, archivedFiles);
  Put(&line2, archivedFiles == 1 ? " file, " : " files, ");
  PutNumber(&line2, archivedFolders);
  Put(&line2, archivedFolders == 1 ? " folder" : " folders");
  if (problems) {
    Put(&line2, "; ");
    PutNumber(&line2, static_cast<DWORD>(problems));
    Put(&line2, problems == 1 ? " part could not be read (above)" : " parts could not be read (above)");
  }
  Put(&line2, "\r\n");
  Say(line2);
  return problems ? 1 : 0;
}

}  // namespace

// The C compiler may turn loops into calls of these; there is no C runtime to bring them.
extern "C" void* memset(void* p, int c, unsigned int n) {
  char* q = static_cast<char*>(p);
  while (n--) *q++ = static_cast<char>(c);
  return p;
}
extern "C" void* memcpy(void* to, const void* from, unsigned int n) {
  Copy(to, from, n);
  return to;
}
extern "C" void* memmove(void* to, const void* from, unsigned int n) {
  char* t = static_cast<char*>(to);
  const char* f = static_cast<const char*>(from);
  if (t < f) {
    while (n--) *t++ = *f++;
  } else {
    while (n--) t[n] = f[n];
  }
  return to;
}

// The process starts here (the linker's entry point): no C runtime runs before it.
extern "C" void __stdcall CaptureMain() { ExitProcess(static_cast<UINT>(Capture(GetCommandLineA()))); }
