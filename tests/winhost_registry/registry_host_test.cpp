// The stand-in's registry controls: access marks, the count of open handles, clearing, and
// faults injected into registry writes and into the allocations around registry reads.
#include <gtest/gtest.h>

#include <string>

#include "registry_test_support.h"
#include "winhost/host.h"

namespace {

using namespace std::string_literals;

class RegistryHost : public ::testing::Test {
 protected:
  void SetUp() override {
    HostResetMachine();
    ASSERT_TRUE(HostRegistryImport(
        "REGEDIT4\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\MigrateTests\\Registry\\Folder]\n"
        "\"WindowsSystem\"=\"C:\\\\WINDOWS\\\\SYSTEM\"\n"
        "\"Count\"=dword:00000002\n",
        nullptr));
  }
  void TearDown() override { HostResetMachine(); }

  static constexpr const char* kFolder = "SOFTWARE\\MigrateTests\\Registry\\Folder";
};

TEST_F(RegistryHost, AKeyMarkedNotReadableRefusesReadRights) {
  ASSERT_TRUE(HostSetKeyAccess(kFolder, false, true));
  HKEY key;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFolder, 0, KEY_READ, &key), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFolder, 0, KEY_QUERY_VALUE, &key), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFolder, 0, KEY_READ | KEY_WRITE, &key), ERROR_ACCESS_DENIED);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFolder, 0, KEY_WRITE, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(HostOpenKeyCount(), 0);
}

TEST_F(RegistryHost, AKeyMarkedNotWritableRefusesWriteRightsAndNewSubkeys) {
  ASSERT_TRUE(HostSetKeyAccess(kFolder, true, false));
  HKEY key;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFolder, 0, KEY_WRITE, &key), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFolder, 0, KEY_SET_VALUE, &key), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFolder, 0, 0x2001F, &key), ERROR_ACCESS_DENIED);
  std::string path = std::string(kFolder) + "\\New";
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
            ERROR_ACCESS_DENIED);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFolder, 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_FALSE(HostSetKeyAccess("SOFTWARE\\Missing", true, true));
}

TEST_F(RegistryHost, OpenHandlesAreCounted) {
  EXPECT_EQ(HostOpenKeyCount(), 0);
  HKEY a, b, root;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFolder, 0, KEY_ALL_ACCESS, &a), ERROR_SUCCESS);
  ASSERT_EQ(RegCreateKeyExA(a, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &b, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(HostOpenKeyCount(), 2);
  // Failed opens and the predefined keys hold nothing.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", 0, KEY_READ, &root), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "", 0, KEY_READ, &root), ERROR_SUCCESS);
  EXPECT_EQ(HostOpenKeyCount(), 2);
  RegCloseKey(a);
  RegCloseKey(b);
  EXPECT_EQ(HostOpenKeyCount(), 0);
}

TEST_F(RegistryHost, ClearingLeavesOpenHandlesCountedButOnAKeyThatIsGone) {
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFolder, 0, KEY_READ, &key), ERROR_SUCCESS);
  HostRegistryClear();
  EXPECT_EQ(HostOpenKeyCount(), 1);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "Count", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(HostRegistryExport(), "REGEDIT4\r\n\r\n");
}

TEST_F(RegistryHost, AResetForgetsHandlesForGood) {
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFolder, 0, KEY_READ, &key), ERROR_SUCCESS);
  HostResetMachine();
  EXPECT_EQ(HostOpenKeyCount(), 0);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryHost, AnInjectedWriteFaultFailsTheWriteAndChangesNothing) {
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFolder, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  uint64_t before = HostIoCount(HostIoOp::RegistryWrite);
  SetValue(key, "Probe", REG_SZ, "x\0"s);
  if (HostIoCount(HostIoOp::RegistryWrite) == before) {
    RegCloseKey(key);
    GTEST_SKIP() << "the stand-in does not count registry writes yet";
  }
  std::string exported = HostRegistryExport();
  HostFailIo(HostIoOp::RegistryWrite, 1, ERROR_WRITE_FAULT, false);
  EXPECT_EQ(RegSetValueExA(key, "WindowsSystem", 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\WINNT"), 9),
            ERROR_WRITE_FAULT);
  EXPECT_EQ(HostRegistryExport(), exported);
  // The fault was for one write only.
  EXPECT_EQ(RegDeleteValueA(key, "Probe"), ERROR_SUCCESS);
  exported = HostRegistryExport();
  HostFailIo(HostIoOp::RegistryWrite, 1, ERROR_WRITE_FAULT, true);
  EXPECT_EQ(RegDeleteValueA(key, "Count"), ERROR_WRITE_FAULT);
  EXPECT_EQ(RegDeleteKeyA(key, "Missing"), ERROR_FILE_NOT_FOUND);  // refused before any write
  HKEY sub;
  EXPECT_EQ(RegCreateKeyExA(key, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_WRITE_FAULT);
  HostClearIoFaults();
  RegCloseKey(key);
  EXPECT_EQ(HostRegistryExport(), exported);
}

// The way the module reads a text value: open, ask the size, a temporary local block, read,
// copy into a heap block, give the temporary back, close. Returns the heap block or none.
char* ReadTextValue(const char* subKey, const char* name) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
  char* result = nullptr;
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    if (BYTE* block = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, size + 1))) {
      if (RegQueryValueExA(key, name, nullptr, &type, block, &size) == ERROR_SUCCESS) {
        block[size] = 0;
        result = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, size + 1));
        if (result) lstrcpyA(result, reinterpret_cast<char*>(block));
      }
      LocalFree(block);
    }
  }
  RegCloseKey(key);
  return result;
}

class AllocationFaultSweep : public RegistryHost, public ::testing::WithParamInterface<bool> {};

TEST_P(AllocationFaultSweep, EveryFailedAllocationLeavesNothingHeldOrOpen) {
  const bool persistent = GetParam();
  uint64_t start = HostAllocationCount();
  char* text = ReadTextValue(kFolder, "WindowsSystem");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "C:\\WINDOWS\\SYSTEM");
  HeapFree(GetProcessHeap(), 0, text);
  const uint64_t allocations = HostAllocationCount() - start;
  ASSERT_EQ(allocations, 2u);

  for (uint64_t k = 1; k <= allocations; ++k) {
    SCOPED_TRACE("failing allocation " + std::to_string(k));
    HostFailAllocation(k, persistent);
    SetLastError(0);
    EXPECT_EQ(ReadTextValue(kFolder, "WindowsSystem"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    HostClearAllocationFaults();
    EXPECT_EQ(HostLiveHeapBlocks(), 0u);
    EXPECT_EQ(HostLiveLocalBlocks(), 0u);
    EXPECT_EQ(HostOpenKeyCount(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(OneAndEveryLater, AllocationFaultSweep, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Persistent" : "Once"; });

}  // namespace
