// A scratch drive for file tests that run the same source natively and under Wine: natively
// drive C: is mapped to a fresh scratch folder (tests/support); under Wine the test's folder lies
// in the prefix's C:. Either way its Windows path is C:\migrate-tests\<area>-<pid>, and it goes
// at the end.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

#if defined(_WIN32)
#include <cstring>
#else
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "support/scratch_folder.h"
#include "winhost/host.h"
#endif

inline unsigned CurrentProcessNumber() {
#if defined(_WIN32)
  return static_cast<unsigned>(GetCurrentProcessId());
#else
  return static_cast<unsigned>(getpid());
#endif
}

// Writes the whole file (created or replaced); false on any failure.
inline bool WriteWholeFile(const std::string& path, const std::string& content) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == content.size();
}

// The whole file, or "<missing>" when it cannot be opened.
inline std::string ReadWholeFile(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string content;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got) content.append(buffer, got);
  CloseHandle(file);
  return content;
}

inline bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class ScratchDrive : public ::testing::Test {
 protected:
  explicit ScratchDrive(const char* area = "files") : area_(area) {}

  void SetUp() override {
#if defined(_WIN32)
    char saved[MAX_PATH];
    DWORD n = GetCurrentDirectoryA(MAX_PATH, saved);
    savedDirectory_ = (n && n < MAX_PATH) ? saved : "C:\\";
#else
    HostResetMachine();
    drive_ = std::make_unique<ScratchFolder>("winhost-" + area_);
    hostFolder_ = std::filesystem::canonical(drive_->path()).string();
    ASSERT_TRUE(HostMapDrive('C', hostFolder_));
#endif
    CreateDirectoryA("C:\\migrate-tests", nullptr);
    root = "C:\\migrate-tests\\" + area_ + "-" + std::to_string(CurrentProcessNumber());
    RemoveTree(root);
    ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr)) << GetLastError();
  }

  void TearDown() override {
#if defined(_WIN32)
    SetCurrentDirectoryA(savedDirectory_.c_str());
    RemoveTree(root);
    RemoveDirectoryA("C:\\migrate-tests");  // only if no other test's folder is left
#else
    HostResetMachine();
    drive_.reset();
#endif
  }

  // A path below the scratch folder.
  std::string At(const std::string& relative) const { return root + "\\" + relative; }

  // The scratch folder's path without its drive: "\migrate-tests\files-<pid>".
  std::string RootBelowDrive() const { return root.substr(2); }

  static void RemoveTree(const std::string& path) {
#if defined(_WIN32)
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        std::string child = path + "\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          RemoveTree(child);
        } else {
          SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
          DeleteFileA(child.c_str());
        }
      } while (FindNextFileA(search, &found));
      FindClose(search);
    }
    RemoveDirectoryA(path.c_str());
#else
    std::string host;
    if (!HostResolvePath(path.c_str(), &host)) return;
    std::error_code ignored;
    std::filesystem::remove_all(host, ignored);
#endif
  }

  std::string root;
#if !defined(_WIN32)
  std::string hostFolder_;  // the host folder that is drive C:
#endif

 private:
  std::string area_;
#if defined(_WIN32)
  std::string savedDirectory_;
#else
  std::unique_ptr<ScratchFolder> drive_;
#endif
};
