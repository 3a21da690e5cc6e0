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
// archive is a tar file it writes itself; names in it are UTF-8, converted from the
// ANSI code page by hand (Windows 95 has no UTF-8 conversion); a name longer than ustar holds
// goes into a pax extended header. Anything it cannot take (unreadable, a name it cannot
// convert or export, ...) is said on the console and named, with the reason, in the archive's
// capture-missing.txt, of which migsim warns; what it could read is kept in the archive. The
// archive is written as ARCHIVE.partial and renamed only when whole; a failed capture leaves
// none.
//
// Exit status: 0 nothing of the maker's left out (keys of others that Windows lets nobody
// read are noted only), 1 something of the maker's left out (each one named), 2 no archive
// (bad command line, the archive cannot be written, no memory).
#include "migcapture/archive.h"
#include "migcapture/console.h"
#include "migcapture/record.h"
#include "migcapture/registry.h"
#include "migcapture/runtime.h"
#include "migcapture/search.h"
#include "migcapture/text.h"

#ifndef MIGCAPTURE_VERSION
#define MIGCAPTURE_VERSION "unknown"
#endif

namespace migcapture {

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
    Missed(Kind::User, name, Reason::BadUserName, 0);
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
      if (RegEnumKeyExA(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        break;
      AddUser(users, name);
    }
    RegCloseKey(key);
  }
  const char nt[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
  if (!users->count && RegOpenKeyExA(HKEY_LOCAL_MACHINE, nt, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    for (DWORD i = 0;; ++i) {
      DWORD n = sizeof name;
      if (RegEnumKeyExA(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        break;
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
    "migcapture " MIGCAPTURE_VERSION
    "\r\n"
    "usage: migcapture [ARCHIVE]\r\n"
    "Writes ARCHIVE (default: machine.tar in the current folder), a tar archive of this\r\n"
    "machine for migsim: machine.ini, registry.reg (HKEY_LOCAL_MACHINE as REGEDIT4) and the\r\n"
    "maker's files found on the fixed drives, with their folders. Then, on Linux:\r\n"
    "  migsim upgrade machine.tar\r\n"
    "What cannot be taken is named, with the reason, in the archive's capture-missing.txt.\r\n"
    "The archive is written as ARCHIVE.partial and renamed when whole; a failed capture\r\n"
    "leaves none and says how much room the archive needs.\r\n"
    "Exit status 0: nothing of the maker's left out; 1: some of the maker's files, folders\r\n"
    "or registry keys left out (each is named, the rest is kept); 2: no archive.\r\n";

int Capture(char* line) {
  heap = GetProcessHeap();
  archive = INVALID_HANDLE_VALUE;
  char* argument = FirstArgument(line);
  if (argument &&
      (SameName(argument, "/?") || SameName(argument, "-h") || SameName(argument, "--help"))) {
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
      SameName(recorded, windowsReported))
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

  ArchiveOpen(archivePath);

  // machine.ini, in the code page as Notepad saves it there.
  Buffer ini;
  Put(&ini,
      "; captured by migcapture " MIGCAPTURE_VERSION " on this machine\r\n[Machine]\r\nCodePage=");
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

  // registry.reg.
  Say("migcapture: exporting HKEY_LOCAL_MACHINE...\r\n");
  Buffer reg, path;
  Put(&reg, "REGEDIT4\r\n\r\n");
  Put(&path, "");
  ExportKey(&reg, &path);
  Clear(&line2);
  Put(&line2, "migcapture: registry.reg: ");
  PutNumber(&line2, exportedKeys);
  Put(&line2, " keys, ");
  PutNumber(&line2, exportedValues);
  Put(&line2, " values\r\n");
  Say(line2);
  Free(&path);

  // The folders the rehearsal looks at, and the maker's files wherever they are.
  PathSet folders, files;
  for (DWORD i = 0; i < driveCount; ++i) {
    char root[4] = {drives[i], ':', '\\', 0};
    Add(&folders, root);
  }
  AddWithParents(&folders, windows);
  const char* const windowsFolders[] = {"SYSTEM", "SYSTEM32", "FONTS", "SHELLNEW",
                                        "SYSTEM\\IOSUBSYS"};
  for (const char* sub : windowsFolders) {
    char probe[MAX_PATH], real[MAX_PATH];
    DWORD n = Length(windows);
    if (n + 1 + Length(sub) + 1 >= MAX_PATH) continue;
    Copy(probe, windows, n);
    probe[n] = '\\';
    Copy(probe + n + 1, sub, Length(sub) + 1);
    if (FolderExists(probe) && OnDiskCase(probe, real)) AddWithParents(&folders, real);
  }
  const char* const folderValues[] = {
      "Windows",        "WindowsFonts",     "WindowsSystem",         "WindowsSystem32",
      "WindowsSystemX", "WindowsSystem32X", "WindowsSystemIosubsys", "WindowsShellnew"};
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

  // What the archive takes, known before it is written (the record can only grow by a line
  // per file): said when the disk turns out too small.
  unsigned long long bytes =
      TextBytes("machine.ini", ini.size) + TextBytes("registry.reg", reg.size) +
      TextBytes(RecordName, RecordText().size + 512 * (files.count + 1)) + 1024;
  for (DWORD i = 0; i < folders.count; ++i) bytes += FolderBytes(folders.items[i]);
  for (DWORD i = 0; i < files.count; ++i) bytes += FileBytes(files.items[i]);
  ArchivePlan(bytes);
  ArchiveText("machine.ini", ini);
  ArchiveText("registry.reg", reg);
  Free(&ini);
  Free(&reg);
  for (DWORD i = 0; i < folders.count; ++i) ArchiveFolder(folders.items[i]);
  for (DWORD i = 0; i < files.count; ++i) ArchiveFile(files.items[i]);
  // Last, what could not be taken: migsim warns of it by name.
  ArchiveText(RecordName, RecordText());
  ArchiveClose();

  Clear(&line2);
  Put(&line2, "migcapture: wrote ");
  Put(&line2, archivePath);
  Put(&line2, ": machine.ini, registry.reg, ");
  PutNumber(&line2, archivedFiles);
  Put(&line2, archivedFiles == 1 ? " file, " : " files, ");
  PutNumber(&line2, archivedFolders);
  Put(&line2, archivedFolders == 1 ? " folder" : " folders");
  if (missedOfMaker || missedOther) {
    Put(&line2, "; left out (above, and in ");
    Put(&line2, RecordName);
    Put(&line2, "): ");
    PutNumber(&line2, missedOfMaker);
    Put(&line2, " of the maker's, ");
    PutNumber(&line2, missedOther);
    Put(&line2, " other");
  }
  Put(&line2, "\r\n");
  Say(line2);
  return missedOfMaker ? 1 : 0;
}

}  // namespace migcapture

// The process starts here (the linker's entry point): no C runtime runs before it.
extern "C" void __stdcall CaptureMain() {
  ExitProcess(static_cast<UINT>(migcapture::Capture(GetCommandLineA())));
}
