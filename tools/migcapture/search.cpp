// The machine's folders and files: sets of paths, paths as the disk spells them, and Setup's
// search of a drive for the maker's files.
#include "migcapture/search.h"

#include "migcapture/console.h"
#include "migcapture/record.h"
#include "migcapture/text.h"

namespace migcapture {

bool Contains(const PathSet& s, const char* path) {
  for (DWORD i = 0; i < s.count; ++i)
    if (SameName(s.items[i], path)) return true;
  return false;
}

void Add(PathSet* s, const char* path) {
  if (Contains(*s, path)) return;
  if (s->count == s->capacity) {
    DWORD capacity = s->capacity ? s->capacity * 2 : 32;
    char** items =
        static_cast<char**>(s->items ? HeapReAlloc(heap, 0, s->items, capacity * sizeof(char*))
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
    if (SameName(name, m)) return true;
  return false;
}

bool HasQuestionMark(const char* name) {
  const char* end = name + Length(name);
  for (const char* p = name; p < end; p += CharLength(p, end))
    if (*p == '?') return true;
  return false;
}

// Setup's search: every folder of the drive, every regular file whose name is one of the
// maker's, without regard to case.
void Search(char* path, DWORD length, PathSet* found) {
  if (length + 4 >= MAX_PATH) {
    Missed(Kind::Folder, path, Reason::PathTooLong, 0);
    return;
  }
  Copy(path + length, "\\*.*", 5);
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA(path, &d);
  path[length] = 0;
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (e != ERROR_FILE_NOT_FOUND && e != ERROR_NO_MORE_FILES)
      Missed(Kind::Folder, path, Reason::Unreadable, e);
    return;
  }
  do {
    if (d.cFileName[0] == '.' && (!d.cFileName[1] || (d.cFileName[1] == '.' && !d.cFileName[2])))
      continue;
    DWORD n = Length(d.cFileName);
    if (length + 1 + n >= MAX_PATH) {
      Missed(Kind::Folder, path, Reason::PathTooLong, 0);
      continue;
    }
    path[length] = '\\';
    Copy(path + length + 1, d.cFileName, n + 1);
    // A name the code page cannot spell (an NT machine's Unicode names) comes with '?' for
    // each character it lacks, which no file name holds: it cannot be opened by it.
    if (HasQuestionMark(d.cFileName)) {
      Missed(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? Kind::Folder : Kind::File, path,
             Reason::UnconvertibleName, 0);
      path[length] = 0;
      continue;
    }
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

}  // namespace migcapture
