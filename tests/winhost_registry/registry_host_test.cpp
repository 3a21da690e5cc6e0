// The stand-in's registry controls: access marks, the count of open handles, clearing, and
// faults injected into registry writes and into the allocations around registry reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registry_test_support.h"
#include "winhost/host.h"

namespace {

using namespace std::string_literals;

class RegistryHost : public ::testing::Test {
 protected:
  void SetUp() override {
    HostResetMachine();
    ASSERT_TRUE(
        HostRegistryImport("REGEDIT4\n"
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
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFolder, 0, KEY_QUERY_VALUE, &key),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFolder, 0, KEY_READ | KEY_WRITE, &key),
            ERROR_ACCESS_DENIED);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFolder, 0, KEY_WRITE, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(HostOpenKeyCount(), 0);
}

TEST_F(RegistryHost, AKeyMarkedNotWritableRefusesWriteRightsAndNewSubkeys) {
  ASSERT_TRUE(HostSetKeyAccess(kFolder, true, false));
  HKEY key;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFolder, 0, KEY_WRITE, &key), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFolder, 0, KEY_SET_VALUE, &key),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFolder, 0, 0x2001F, &key), ERROR_ACCESS_DENIED);
  std::string path = std::string(kFolder) + "\\New";
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_READ, nullptr,
                            &key, nullptr),
            ERROR_ACCESS_DENIED);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFolder, 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_FALSE(HostSetKeyAccess("SOFTWARE\\Missing", true, true));
}

TEST_F(RegistryHost, OpenHandlesAreCounted) {
  EXPECT_EQ(HostOpenKeyCount(), 0);
  HKEY a, b, root;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFolder, 0, KEY_ALL_ACCESS, &a), ERROR_SUCCESS);
  ASSERT_EQ(RegCreateKeyExA(a, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &b, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(HostOpenKeyCount(), 2);
  // Failed opens and the predefined keys hold nothing.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", 0, KEY_READ, &root),
            ERROR_FILE_NOT_FOUND);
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
  // With a null buffer this only asks for the size, and it still fails. ERROR_KEY_DELETED, unlike
  // ERROR_INVALID_HANDLE, says that the handle is known and its key is gone, which is why the
  // close below succeeds.
  EXPECT_EQ(RegQueryValueExA(key, "Count", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(HostRegistryExport(), "REGEDIT4\r\n\r\n");
}

TEST_F(RegistryHost, AResetForgetsHandlesForGood) {
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFolder, 0, KEY_READ, &key), ERROR_SUCCESS);
  // Unlike HostRegistryClear, a reset drops the handle table as well, so closing the old handle is
  // an error and not a success.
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
  EXPECT_EQ(RegSetValueExA(key, "WindowsSystem", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>("C:\\WINNT"), 9),
            ERROR_WRITE_FAULT);
  EXPECT_EQ(HostRegistryExport(), exported);
  // The fault was for one write only.
  EXPECT_EQ(RegDeleteValueA(key, "Probe"), ERROR_SUCCESS);
  exported = HostRegistryExport();
  HostFailIo(HostIoOp::RegistryWrite, 1, ERROR_WRITE_FAULT, true);
  EXPECT_EQ(RegDeleteValueA(key, "Count"), ERROR_WRITE_FAULT);
  EXPECT_EQ(RegDeleteKeyA(key, "Missing"), ERROR_FILE_NOT_FOUND);  // refused before any write
  HKEY sub;
  EXPECT_EQ(RegCreateKeyExA(key, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_WRITE_FAULT);
  HostClearIoFaults();
  RegCloseKey(key);
  EXPECT_EQ(HostRegistryExport(), exported);
}

// A chain of keys, each the only subkey of the one before, made one level per call as a
// module could. The handle of the deepest is left open; none on failure.
HKEY MakeChain(const char* top, int levels) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, top, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr))
    return nullptr;
  for (int i = 0; i < levels; ++i) {
    HKEY sub = nullptr;
    LONG status = RegCreateKeyExA(key, "K", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return nullptr;
    key = sub;
  }
  return key;
}

// A chain far deeper than the stack has room for frames is taken down by a deletion and by
// clearing the registry, in a loop: a recursion over the levels crashed at about 20,000. A
// handle left open on the deepest key then names a deleted key.
TEST_F(RegistryHost, AChainOfKeysDeeperThanTheStackIsTornDown) {
  constexpr int kLevels = 100000;
  DWORD size = 0;
  HKEY deepest = MakeChain("SOFTWARE\\ChainA", kLevels);
  ASSERT_NE(deepest, nullptr);
  std::string error;
  ASSERT_TRUE(
      HostRegistryImport("REGEDIT4\r\n\r\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\ChainA]\r\n", &error))
      << error;
  HKEY gone;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ChainA", 0, KEY_READ, &gone),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExA(deepest, "Count", nullptr, nullptr, nullptr, &size),
            ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(deepest), ERROR_SUCCESS);

  deepest = MakeChain("SOFTWARE\\ChainB", kLevels);
  ASSERT_NE(deepest, nullptr);
  HostRegistryClear();
  EXPECT_EQ(RegQueryValueExA(deepest, "Count", nullptr, nullptr, nullptr, &size),
            ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(deepest), ERROR_SUCCESS);
  EXPECT_EQ(HostRegistryExport(), "REGEDIT4\r\n\r\n");
}

// A key with 20,000 values finds each by name with a few dozen name comparisons (the registry
// counts them) and still enumerates them in the order they were made.
TEST_F(RegistryHost, ManyValuesAreFoundByNameWithoutAWalkOverThem) {
  constexpr int kValues = 20000;
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFolder, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  const uint64_t before = HostRegistryNameComparisons();
  for (int i = kValues; i > 0; --i) {
    std::string name = "Value" + std::to_string(i);
    ASSERT_EQ(RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4),
              ERROR_SUCCESS);
  }
  for (int i = 1; i <= kValues; ++i) {
    std::string name = "VALUE" + std::to_string(i);
    DWORD data = 0, size = sizeof data;
    ASSERT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&data),
                               &size),
              ERROR_SUCCESS);
    ASSERT_EQ(data, static_cast<DWORD>(i));
  }
  EXPECT_LT(HostRegistryNameComparisons() - before, 2 * 64u * kValues);

  // WindowsSystem and Count came first; then the values as they were made.
  for (DWORD index : {0u, 1u, 2u, 3u, 19000u, 100u, 20001u}) {
    char name[32];
    DWORD size = sizeof name;
    ASSERT_EQ(RegEnumValueA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    std::string expected = index == 0   ? "WindowsSystem"
                           : index == 1 ? "Count"
                                        : "Value" + std::to_string(kValues + 2 - index);
    EXPECT_EQ(name, expected) << "at index " << index;
  }
  char name[32];
  DWORD size = sizeof name;
  EXPECT_EQ(RegEnumValueA(key, kValues + 2, name, &size, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  RegCloseKey(key);
}

// Names compare in the code page in force. Two names that are different under 932 (0xC9 a
// half-width kana, 0xE9 a lead byte standing alone) are one under 1252 (É and é): after the
// switch both stay listed, and the one made first is the one found.
TEST_F(RegistryHost, KeysThatBecomeOneNameUnderAnotherCodePageAreBothKept) {
  if (!HostSetAnsiCodePage(932)) GTEST_SKIP() << "code page 932 is not available";
  HKEY folder, sub;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFolder, 0, KEY_ALL_ACCESS, &folder), ERROR_SUCCESS);
  for (const char* name : {"\xC9", "\xE9", "A"}) {
    ASSERT_EQ(RegCreateKeyExA(folder, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(sub, "Made", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), 2),
              ERROR_SUCCESS);
    RegCloseKey(sub);
  }
  ASSERT_TRUE(HostSetAnsiCodePage(1252));
  std::vector<std::string> names;
  for (DWORD i = 0;; ++i) {
    char name[16];
    DWORD size = sizeof name;
    if (RegEnumKeyExA(folder, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"A", "\xC9", "\xE9"}));
  ASSERT_EQ(RegOpenKeyExA(folder, "\xE9", 0, KEY_READ, &sub), ERROR_SUCCESS);
  char made[4] = {};
  DWORD size = sizeof made;
  EXPECT_EQ(RegQueryValueExA(sub, "Made", nullptr, nullptr, reinterpret_cast<BYTE*>(made), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(made, "\xC9");
  RegCloseKey(sub);
  RegCloseKey(folder);
}

// The way the module reads a text value: open, ask the size, a temporary local block, read,
// copy into a heap block, give the temporary back, close. Returns the heap block or none.
char* ReadTextValue(const char* subKey, const char* name) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
  char* result = nullptr;
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    // The extra byte leaves room for a terminator, because registry text may be stored without one
    // and lstrcpyA below needs it.
    if (BYTE* block = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, size + 1))) {
      // On input size is the room in the block and on output the bytes read, so the terminator
      // goes right after the data.
      if (RegQueryValueExA(key, name, nullptr, &type, block, &size) == ERROR_SUCCESS) {
        block[size] = 0;
        result = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, size + 1));
        if (result) lstrcpyA(result, reinterpret_cast<char*>(block));
      }
      // This runs whether or not the read or the heap allocation succeeded; on success the caller
      // owns the heap block and must free it.
      LocalFree(block);
    }
  }
  RegCloseKey(key);
  return result;
}

class AllocationFaultSweep : public RegistryHost, public ::testing::WithParamInterface<bool> {};

TEST_P(AllocationFaultSweep, EveryFailedAllocationLeavesNothingHeldOrOpen) {
  const bool persistent = GetParam();
  // A run without faults first counts the allocations, which tells the loop below how many points
  // of failure to try.
  uint64_t start = HostAllocationCount();
  char* text = ReadTextValue(kFolder, "WindowsSystem");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "C:\\WINDOWS\\SYSTEM");
  HeapFree(GetProcessHeap(), 0, text);
  const uint64_t allocations = HostAllocationCount() - start;
  // One temporary local block and one heap block for the result; a different number means that the
  // read path has changed.
  ASSERT_EQ(allocations, 2u);

  for (uint64_t k = 1; k <= allocations; ++k) {
    SCOPED_TRACE("failing allocation " + std::to_string(k));
    // Counting starts again at each call. With k = 1 the local block fails, and with k = 2 the
    // heap block fails while the local one is held and must still be freed.
    HostFailAllocation(k, persistent);
    // Clearing the last error ensures that the code checked below was set in this round.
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

// NT Setup's conversion of the old machine's registry: a 9x machine holds text as bytes; after
// the upgrade every text value, in every key, reads back as the NT registry gives it, and no
// other value changes.
TEST_F(RegistryHost, UpgradeToNtConvertsEveryTextValueThroughTheCodePage) {
  HostResetMachine();
  ASSERT_TRUE(HostSetAnsiCodePage(932));
  HostSetPersonality(HostPersonality::Windows9x);
  ASSERT_TRUE(
      HostRegistryImport("REGEDIT4\n"
                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B]\n"
                         "\"Cut\"=hex(1):43,3a,5c,81,00\n"
                         "\"Whole\"=\"C:\\\\\x95\x5c\"\n"
                         "\"Bytes\"=hex:81,00\n"
                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B\\C]\n"
                         "\"Expand\"=hex(2):25,81,7f,25,00\n",
                         nullptr));
  HKEY b, c;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\A\\B", 0, KEY_READ, &b), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\A\\B\\C", 0, KEY_READ, &c), ERROR_SUCCESS);
  auto read = [](HKEY key, const char* name) {
    char data[64];
    DWORD size = sizeof data;
    EXPECT_EQ(RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size),
              ERROR_SUCCESS);
    return std::string(data, size);
  };
  EXPECT_EQ(read(b, "Cut"), "C:\\\x81\x00"s) << "the 9x machine keeps the bytes";

  HostUpgradeToNt();
  EXPECT_EQ(HostGetPersonality(), HostPersonality::WindowsNT);
  EXPECT_EQ(read(b, "Cut"), "C:\\\x81\x45"s);
  EXPECT_EQ(read(b, "Whole"), "C:\\\x95\x5c\0"s);
  EXPECT_EQ(read(b, "Bytes"), "\x81\0"s);
  EXPECT_EQ(read(c, "Expand"), "%\x81\x45%\0"s);
  RegCloseKey(b);
  RegCloseKey(c);
}

}  // namespace
