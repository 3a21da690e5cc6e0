#include "support/scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <sstream>

#include "entry_table.h"
#include "support/test_platform.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>

#include <filesystem>

#include "winhost/host.h"
#endif

namespace {

// The whole subtree under this key is deleted at both ends of a Windows scenario, which is why
// IsOwnKey exempts it from the undo lists.
const char MakerKey[] = "SOFTWARE\\Meridovant";

int ProcessId() {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

// Lead bytes of the ANSI code page in force, from the platform's own description of it.
bool IsLead(unsigned char b) {
  // A code page whose characters are all one byte has no lead bytes, so the ranges are not
  // consulted.
  CPINFO info{};
  if (!GetCPInfo(GetACP(), &info) || info.MaxCharSize < 2) return false;
  // LeadByte holds pairs of first and last byte, ended by a zero pair. Code page 932 has 0x81-0x9F
  // and 0xE0-0xFC, so 0x83 matches the first pair and 0x41 matches none.
  for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2)
    if (b >= info.LeadByte[i] && b <= info.LeadByte[i + 1]) return true;
  return false;
}

// The byte positions of the separators of a path, found by characters so that a trail byte
// 0x5C is never taken for one.
std::vector<size_t> SeparatorPositions(const std::string& path) {
  std::vector<size_t> at;
  for (size_t i = 0; i < path.size();) {
    unsigned char b = static_cast<unsigned char>(path[i]);
    // Both bytes of a double-byte character are stepped over together: in 0x83 0x5C the 0x5C is
    // not recorded. A lead byte that ends the path has no partner and is handled as a single byte.
    if (IsLead(b) && i + 1 < path.size()) {
      i += 2;
      continue;
    }
    if (b == '\\') at.push_back(i);
    ++i;
  }
  return at;
}

// Cuts at the last separator: "C:\a\b.txt" gives "C:\a". A path without a separator gives an empty
// string, which WriteFile takes to mean that there is no folder to make.
std::string ParentOf(const std::string& path) {
  std::vector<size_t> at = SeparatorPositions(path);
  return at.empty() ? std::string() : path.substr(0, at.back());
}

#if defined(_WIN32)
// Works depth first, because RemoveDirectoryA takes only an empty folder. A folder that does not
// exist is no error: the search finds nothing and the final call fails unnoticed.
void DeleteTreeOfFiles(const std::string& folder) {
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::string name = found.cFileName;
      // Following these two entries would recurse into the folder itself or climb out of it.
      if (name == "." || name == "..") continue;
      std::string path = folder + "\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        DeleteTreeOfFiles(path);
      } else {
        // DeleteFileA refuses a read-only file, so the attributes are reset first.
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(find, &found));
    FindClose(find);
  }
  RemoveDirectoryA(folder.c_str());
}
#endif

// Removes a key with everything below it.
void DeleteKeyTree(HKEY parent, const std::string& subKey) {
  HKEY key;
  if (RegOpenKeyExA(parent, subKey.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  // The index stays 0 because each pass deletes the subkey it found and the next one moves to the
  // front. A rising index would skip keys.
  for (;;) {
    char name[512];
    DWORD size = sizeof(name);
    if (RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    DeleteKeyTree(key, name);
  }
  RegCloseKey(key);
  // RegDeleteKeyA refuses a key that still has subkeys, hence the children first and the key
  // itself last, through its parent.
  RegDeleteKeyA(parent, subKey.c_str());
}

std::basic_string<WCHAR> AnsiToWide(const std::string& text) {
  // The length -1 makes the count include the terminator: "ab" needs 3, and the resize below trims
  // the result to 2. If the conversion fails, need is 0, the one-character buffer is trimmed to
  // nothing and the result is empty.
  int need = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  std::basic_string<WCHAR> wide(need > 0 ? need : 1, 0);
  if (need > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], need);
  wide.resize(wide.empty() ? 0 : wide.size() - 1);
  return wide;
}

// A side's start: the current directory entered (the working directory unless another is
// given), the module loaded and its entry points found. Null (and a test failure) when the
// module does not load; otherwise `run` records the load.
HMODULE LoadForSide(const std::string& workingDirectory, const std::string& currentDirectory,
                    SideRun* run, ModuleEntryPoints* entries, std::vector<std::string>* missing) {
  std::string current = currentDirectory.empty() ? workingDirectory : currentDirectory;
  // A failed change of directory is reported but does not stop the load.
  EXPECT_TRUE(SetCurrentDirectoryA(current.c_str())) << "cannot enter " << current;
  HMODULE module = LoadLibraryA(ModulePath().c_str());
  if (module == nullptr) {
    ADD_FAILURE() << "cannot load " << ModulePath() << " (" << GetLastError() << ")";
    return nullptr;
  }
  run->loaded = true;
  ResolveEntryPoints(module, entries, missing);
  return module;
}

// At unload every block, handle and INF the module took is given back (counted natively).
void ExpectNothingHeld(const HeldResources& before, const char* side) {
  std::string left = HeldBeyond(before);
  EXPECT_TRUE(left.empty()) << "leak: after the " << side
                            << " side's FreeLibrary the module still holds " << left;
}

// Whether the module exports each of `needed`; a test failure for every one it does not.
bool ExportsAll(const std::vector<std::string>& missing,
                std::initializer_list<const char*> needed) {
  // The loop goes on after a miss, so one run reports each absent export. The names must be
  // spelled as ResolveEntryPoints puts them in `missing`.
  bool all = true;
  for (const char* name : needed) {
    if (std::find(missing.begin(), missing.end(), name) == missing.end()) continue;
    ADD_FAILURE() << "the module exports no " << name;
    all = false;
  }
  return all;
}

}  // namespace

RegValue Sz(const std::string& text) { return {REG_SZ, text + std::string(1, '\0')}; }
RegValue ExpandSz(const std::string& text) { return {REG_EXPAND_SZ, text + std::string(1, '\0')}; }
RegValue RawValue(DWORD type, const std::string& bytes) { return {type, bytes}; }

std::string Describe(const RegValues& values) {
  std::ostringstream out;
  for (const auto& [name, value] : values) {
    out << "  " << name << " type " << value.type << " \"";
    for (unsigned char c : value.data) {
      // The backslash is escaped too, so that a \x in the output always starts an escape: Sz("A\")
      // prints as A\x5C\x00. The unsigned loop variable keeps bytes from 0x80 up at two hex
      // digits.
      if (c >= 0x20 && c < 0x7F && c != '\\')
        out << c;
      else {
        char hex[8];
        std::snprintf(hex, sizeof(hex), "\\x%02X", c);
        out << hex;
      }
    }
    out << "\"\n";
  }
  return out.str();
}

Scenario::Scenario(const std::string& name) {
  char current[MAX_PATH] = {};
#if defined(_WIN32)
  GetCurrentDirectoryA(sizeof(current), current);
  savedDirectory_ = current;
  root_ = "C:\\migrate-tests\\" + name + "-" + std::to_string(ProcessId());
  DeleteTreeOfFiles(root_);
  CreateDirectoryA("C:\\migrate-tests", nullptr);
  CreateDirectoryA(root_.c_str(), nullptr);
  DeleteKeyTree(HKEY_LOCAL_MACHINE, MakerKey);
#else
  (void)current;
  // The code page chosen by the test stays; everything else starts empty.
  UINT codePage = GetACP();
  HostResetMachine();
  HostSetAnsiCodePage(codePage);
  hostBase_ = std::make_unique<ScratchFolder>("mig-" + name);
  std::filesystem::create_directories(hostBase_->path() / "C");
  std::filesystem::create_directories(hostBase_->path() / "D");
  EXPECT_TRUE(HostMapDrive('C', (hostBase_->path() / "C").string()));
  EXPECT_TRUE(HostMapDrive('D', (hostBase_->path() / "D").string()));
  root_ = "C:";
#endif
}

Scenario::~Scenario() {
#if defined(_WIN32)
  SetCurrentDirectoryA(savedDirectory_.c_str());
  DeleteKeyTree(HKEY_LOCAL_MACHINE, MakerKey);
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, it->key.c_str(), 0, KEY_ALL_ACCESS, &key) !=
        ERROR_SUCCESS)
      continue;
    if (it->value)
      RegSetValueExA(key, it->name.c_str(), 0, it->value->type,
                     reinterpret_cast<const BYTE*>(it->value->data.data()),
                     static_cast<DWORD>(it->value->data.size()));
    else
      RegDeleteValueA(key, it->name.c_str());
    RegCloseKey(key);
  }
  for (auto it = createdKeys_.rbegin(); it != createdKeys_.rend(); ++it)
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, it->c_str());
  DeleteTreeOfFiles(root_);
  RemoveDirectoryA("C:\\migrate-tests");
#else
  hostBase_.reset();
#endif
}

std::string Scenario::Path(const std::string& relative) const {
  return relative.empty() ? root_ : root_ + "\\" + relative;
}

std::string Scenario::Drive(char letter) const {
#if defined(_WIN32)
  // On Windows the letter is just a subfolder, and a repeated call finds it already there.
  // Natively the constructor maps only C and D.
  std::string drive = root_ + "\\" + std::string(1, letter);
  CreateDirectoryA(drive.c_str(), nullptr);
  return drive;
#else
  return std::string(1, letter) + ":";
#endif
}

void Scenario::MakeFolder(const std::string& path) {
  std::vector<size_t> at = SeparatorPositions(path);
  // The full length is added as a last cut. "C:\a\b" has separators at 2 and 4, so the prefixes
  // are "C:", which is skipped, then "C:\a" and "C:\a\b", each parent before its child.
  at.push_back(path.size());
  for (size_t end : at) {
    std::string prefix = path.substr(0, end);
    if (prefix.size() <= 2) continue;  // "C:" and the like
    if (GetFileAttributesA(prefix.c_str()) == INVALID_FILE_ATTRIBUTES) {
      EXPECT_TRUE(CreateDirectoryA(prefix.c_str(), nullptr))
          << "cannot make folder " << prefix << " (" << GetLastError() << ")";
    }
  }
}

void Scenario::WriteFile(const std::string& path, const std::string& bytes) {
  std::string parent = ParentOf(path);
  if (!parent.empty()) MakeFolder(parent);
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot write " << path << " (" << GetLastError() << ")";
  DWORD written = 0;
  EXPECT_TRUE(::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  EXPECT_EQ(written, bytes.size());
  CloseHandle(file);
}

std::optional<std::string> Scenario::ReadFile(const std::string& path) const {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes(GetFileSize(file, nullptr), '\0');
  DWORD got = 0;
  if (!bytes.empty()) ::ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr);
  CloseHandle(file);
  bytes.resize(got);
  return bytes;
}

bool Scenario::Exists(const std::string& path) const {
  // True for folders as well as files.
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool Scenario::IsOwnKey(const std::string& key) const {
  std::string prefix = std::string(MakerKey) + "\\";
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
  };
  std::string k = lower(key);
  // Compares without regard to ASCII case, as registry key names do. The backslash in the prefix
  // keeps a sibling whose name merely begins with the maker's key from counting as its own.
  return k == lower(MakerKey) || k.rfind(lower(prefix), 0) == 0;
}

void Scenario::MakeKey(const std::string& key) {
  bool existed = KeyExists(key);
  HKEY handle;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &handle, &disposition),
            ERROR_SUCCESS)
      << "cannot make key " << key;
  RegCloseKey(handle);
  if (!existed && !IsOwnKey(key)) createdKeys_.push_back(key);
}

void Scenario::Remember(const std::string& key, const std::string& name) {
  if (IsOwnKey(key)) return;
  // The first saved value wins; a later call would record what the test itself wrote.
  for (const Saved& s : saved_)
    if (s.key == key && s.name == name) return;
  saved_.push_back({key, name, Value(key, name)});
}

void Scenario::SetValue(const std::string& key, const std::string& name, const RegValue& value) {
  MakeKey(key);
  Remember(key, name);
  HKEY handle;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &handle),
            ERROR_SUCCESS);
  // A nonzero byte behind the data: given a text whose count leaves out a terminator that
  // follows it, the ANSI call counts the terminator in, and the value is to hold exactly the
  // bytes given.
  std::string bytes = value.data + "X";
  // The count leaves the extra byte out: for the data "ab" the buffer is "abX" and the count 2, so
  // X is not stored.
  EXPECT_EQ(RegSetValueExA(handle, name.c_str(), 0, value.type,
                           reinterpret_cast<const BYTE*>(bytes.data()),
                           static_cast<DWORD>(value.data.size())),
            ERROR_SUCCESS)
      << "cannot set " << key << "\\" << name;
  RegCloseKey(handle);
}

void Scenario::DeleteValue(const std::string& key, const std::string& name) {
  HKEY handle;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &handle) != ERROR_SUCCESS)
    return;
  // Has to come before the deletion, while the old value can still be read.
  Remember(key, name);
  RegDeleteValueA(handle, name.c_str());
  RegCloseKey(handle);
}

bool Scenario::KeyExists(const std::string& key) const {
  HKEY handle;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
    return false;
  RegCloseKey(handle);
  return true;
}

RegValues Scenario::Values(const std::string& key) const {
  RegValues values;
  HKEY handle;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
    return values;
  for (DWORD index = 0;; ++index) {
    char name[1024];
    std::string data(4096, '\0');
    // Both sizes are input and output: the call replaces the capacity with the length found, so
    // they are set afresh for each value. The returned name length excludes the terminator, the
    // data length is in bytes.
    DWORD nameSize = sizeof(name), dataSize = static_cast<DWORD>(data.size()), type = 0;
    LONG status = RegEnumValueA(handle, index, name, &nameSize, nullptr, &type,
                                reinterpret_cast<LPBYTE>(&data[0]), &dataSize);
    if (status != ERROR_SUCCESS) {
      // Running out of values is the normal end. Any other status, such as data over 4096 bytes,
      // is a test failure, and the values read so far are returned.
      EXPECT_EQ(status, ERROR_NO_MORE_ITEMS) << "enumerating " << key;
      break;
    }
    data.resize(dataSize);
    values[std::string(name, nameSize)] = {type, data};
  }
  RegCloseKey(handle);
  return values;
}

std::optional<RegValue> Scenario::Value(const std::string& key, const std::string& name) const {
  HKEY handle;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
    return std::nullopt;
  std::string data(4096, '\0');
  DWORD dataSize = static_cast<DWORD>(data.size()), type = 0;
  LONG status = RegQueryValueExA(handle, name.c_str(), nullptr, &type,
                                 reinterpret_cast<LPBYTE>(&data[0]), &dataSize);
  RegCloseKey(handle);
  // A missing value and any other failed query both give no value.
  if (status != ERROR_SUCCESS) return std::nullopt;
  data.resize(dataSize);
  return RegValue{type, data};
}

SideRun Scenario::Run9x(const std::string& workingDirectory, const std::string& currentDirectory) {
  SideRun run;
  ModuleEntryPoints e;
  std::vector<std::string> missing;
  HeldResources before = HeldNow();
  HMODULE module = LoadForSide(workingDirectory, currentDirectory, &run, &e, &missing);
  if (module == nullptr) return run;
  if (ExportsAll(missing, {"QueryVersion", "Initialize9x", "MigrateUser9x", "MigrateSystem9x"})) {
    LPCSTR productId = nullptr;
    UINT version = 0;
    INT* codePages = nullptr;
    LPCSTR names = nullptr;
    VENDORINFO* vendor = nullptr;
    run.queryVersion = e.queryVersion(&productId, &version, &codePages, &names, &vendor);
    static const char noSources[2] = {0, 0};
    run.initialize = e.initialize9x(workingDirectory.c_str(), noSources, "");
    std::string answerFile = workingDirectory + "\\unattend.txt";
    run.migrateUser = e.migrateUser9x(nullptr, answerFile.c_str(), nullptr, "User", nullptr);
    run.migrateSystem = e.migrateSystem9x(nullptr, answerFile.c_str(), nullptr);
  }
  FreeLibrary(module);
  ExpectNothingHeld(before, "9x");
  return run;
}

SideRun Scenario::RunNT(const std::string& workingDirectory, const std::string& currentDirectory) {
  SideRun run;
  ModuleEntryPoints e;
  std::vector<std::string> missing;
  HeldResources before = HeldNow();
  HMODULE module = LoadForSide(workingDirectory, currentDirectory, &run, &e, &missing);
  if (module == nullptr) return run;
  if (ExportsAll(missing, {"InitializeNT", "MigrateUserNT", "MigrateSystemNT"})) {
    std::basic_string<WCHAR> wide = AnsiToWide(workingDirectory);
    static const WCHAR noSources[2] = {0, 0};
    static const WCHAR user[] = {'U', 's', 'e', 'r', 0};
    run.initialize = e.initializeNT(wide.c_str(), noSources, nullptr);
    run.migrateUser = e.migrateUserNT(nullptr, nullptr, user, nullptr);
    run.migrateSystem = e.migrateSystemNT(nullptr, nullptr);
  }
  FreeLibrary(module);
  ExpectNothingHeld(before, "NT");
  return run;
}

std::string MigrateInfText(const std::vector<std::string>& paths, bool withSection) {
  std::string text = "[Version]\r\nSignature=\"$Windows NT$\"\r\n";
  // An empty list still writes the section header, which differs from no section at all; without
  // the section the paths are ignored.
  if (withSection) {
    text += "\r\n[Migration Paths]\r\n";
    for (const std::string& path : paths) text += path + "\r\n";
  }
  return text;
}

std::optional<std::vector<std::string>> SectionLines(const std::string& text,
                                                     const std::string& section) {
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
  };
  std::optional<std::vector<std::string>> lines;
  bool inside = false;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // getline splits at the line feed only, so the carriage return of a CRLF ending is dropped
    // here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      // The whole line must equal the bracketed name, ASCII case aside. Any other header ends the
      // section.
      inside = lower(line) == "[" + lower(section) + "]";
      // Created at the header, so a section without lines gives an empty list rather than none. If
      // the section occurs again, its lines are added to the same list.
      if (inside && !lines) lines.emplace();
      continue;
    }
    if (inside && !line.empty()) lines->push_back(line);
  }
  return lines;
}
