// The registry functions the way the module and its tests call them. Runs against the stand-in
// and, in the Windows build, against Wine's registry under a key of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "registry_test_support.h"
#include "support/test_platform.h"

#if !defined(_WIN32)
#include "winhost/host.h"
#endif

namespace {

using namespace std::string_literals;

class RegistryApi : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(_WIN32)
    HostResetMachine();
#endif
    DeleteTree(HKEY_LOCAL_MACHINE, kTestKeyPath);
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kTestKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    RegCloseKey(key_);
    DeleteTree(HKEY_LOCAL_MACHINE, kTestKeyPath);
    // The shared parent goes only when no other suite left anything in it.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\MigrateTests");
  }

  std::string Query(const char* name, DWORD* type = nullptr) {
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key_, name, nullptr, type, nullptr, &size), ERROR_SUCCESS) << name;
    std::string data(size, '\0');
    EXPECT_EQ(
        RegQueryValueExA(key_, name, nullptr, type, reinterpret_cast<BYTE*>(data.data()), &size),
        ERROR_SUCCESS);
    data.resize(size);
    return data;
  }

  std::vector<std::string> SubkeyNames(HKEY key) {
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
      char name[256];
      DWORD size = sizeof name;
      LONG status = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
      if (status == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(status, ERROR_SUCCESS);
      if (status != ERROR_SUCCESS) break;
      EXPECT_EQ(size, std::strlen(name));
      names.push_back(name);
    }
    return names;
  }

  HKEY key_ = nullptr;
};

TEST_F(RegistryApi, KeyNamesIgnoreCaseAndKeepTheCaseTheyWereMadeWith) {
  HKEY sub;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(key_, "Mixed\\Case", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  RegCloseKey(sub);

  ASSERT_EQ(
      RegCreateKeyExA(key_, "MIXED", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, &disposition),
      ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  RegCloseKey(sub);

  ASSERT_EQ(RegOpenKeyExA(key_, "mixed\\CASE", 0, KEY_READ, &sub), ERROR_SUCCESS);
  RegCloseKey(sub);
  EXPECT_EQ(SubkeyNames(key_), std::vector<std::string>{"Mixed"});
}

// Key and value names are compared one character against one by their upper case: Großkunden
// and GROSSKUNDEN are two keys (and two values), though lstrcmpiA calls them equal.
TEST_F(RegistryApi, NamesAreComparedOneCharacterAgainstOne) {
  REQUIRE_CODE_PAGE(1252);
  HKEY sub;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(key_,
                            "Gro\xDF"
                            "kunden",
                            0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, &disposition),
            ERROR_SUCCESS);
  RegCloseKey(sub);
  EXPECT_EQ(RegOpenKeyExA(key_, "GROSSKUNDEN", 0, KEY_READ, &sub), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegOpenKeyExA(key_,
                          "GRO\xDF"
                          "KUNDEN",
                          0, KEY_READ, &sub),
            ERROR_SUCCESS);
  RegCloseKey(sub);
  ASSERT_EQ(RegCreateKeyExA(key_, "GROSSKUNDEN", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  RegCloseKey(sub);
  EXPECT_EQ(SubkeyNames(key_).size(), 2u);

  SetValue(key_,
           "\xC6"
           "bleskiver",
           REG_SZ, "a\0"s);
  SetValue(key_, "AEBLESKIVER", REG_SZ, "b\0"s);
  EXPECT_EQ(Query("\xE6"
                  "BLESKIVER"),
            "a\0"s);
  EXPECT_EQ(Query("aebleskiver"), "b\0"s);
}

TEST_F(RegistryApi, OpeningAMissingKeyAnswersFileNotFoundAndNoHandle) {
  HKEY sub = reinterpret_cast<HKEY>(0x1234);
  EXPECT_EQ(RegOpenKeyExA(key_, "Missing", 0, KEY_READ, &sub), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(sub, nullptr);
  EXPECT_EQ(RegOpenKeyExA(key_, "Missing\\Deeper", 0, KEY_READ, &sub), ERROR_FILE_NOT_FOUND);
}

// The registry functions answer with their result alone: neither a success nor a refusal
// touches the last error.
TEST_F(RegistryApi, AnswersByTheResultAndLeavesTheLastError) {
  SetLastError(kLastErrorCanary);
  HKEY sub = nullptr;
  DWORD size = 0;
  EXPECT_EQ(RegOpenKeyExA(key_, "Missing", 0, KEY_READ, &sub), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExA(key_, "Missing", nullptr, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(key_, "Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueA(key_, "Missing"), ERROR_FILE_NOT_FOUND);
  char name[8];
  DWORD nameSize = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(key_, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  ASSERT_EQ(RegCreateKeyExA(key_, "Made", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_SUCCESS);
  SetValue(sub, "V", REG_SZ, "x\0"s);
  EXPECT_EQ(RegQueryValueExA(sub, "V", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(sub), ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), kLastErrorCanary);
}

TEST_F(RegistryApi, PathsAreSplitAtBackslashesOnly) {
  HKEY sub;
  ASSERT_EQ(RegCreateKeyExA(key_, "A\\B", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(sub);
  // A trailing backslash names the same key; a leading one is a bad path.
  ASSERT_EQ(RegOpenKeyExA(key_, "A\\B\\", 0, KEY_READ, &sub), ERROR_SUCCESS);
  RegCloseKey(sub);
  EXPECT_EQ(RegOpenKeyExA(key_, "\\A", 0, KEY_READ, &sub), ERROR_BAD_PATHNAME);
}

TEST_F(RegistryApi, EmptySubkeyOfAPredefinedKeyGivesThatKeyBack) {
  HKEY sub = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &sub), ERROR_SUCCESS);
  EXPECT_EQ(sub, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  // Of an ordinary key: a new handle on it.
  ASSERT_EQ(RegOpenKeyExA(key_, "", 0, KEY_READ, &sub), ERROR_SUCCESS);
  EXPECT_NE(sub, key_);
  EXPECT_EQ(RegCloseKey(sub), ERROR_SUCCESS);
}

TEST_F(RegistryApi, SizeQueryWithoutABufferGivesTheSizeAndType) {
  SetValue(key_, "Folder", REG_SZ, "C:\\WINDOWS\0"s);
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExA(key_, "Folder", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, 11u);
}

TEST_F(RegistryApi, TooSmallABufferAnswersMoreDataWithTheSizeNeededAndKeepsTheBuffer) {
  SetValue(key_, "Bytes", REG_BINARY, "\x01\x02\x03\x04\x05"s);
  char buffer[8] = "xxxxxxx";
  DWORD type = 0, size = 2;
  EXPECT_EQ(RegQueryValueExA(key_, "Bytes", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(buffer[0], 'x');
}

TEST_F(RegistryApi, QueryArgumentsThatWindowsRefuses) {
  SetValue(key_, "V", REG_BINARY, "\x01"s);
  BYTE buffer[4];
  DWORD size = sizeof buffer, reserved = 0;
  EXPECT_EQ(RegQueryValueExA(key_, "V", &reserved, nullptr, buffer, &size),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExA(key_, "V", nullptr, nullptr, buffer, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExA(key_, "Missing", nullptr, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryApi, NullAndEmptyValueNamesAreTheDefaultValue) {
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key_, nullptr, nullptr, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
  SetValue(key_, "", REG_SZ, "def\0"s);
  EXPECT_EQ(Query(nullptr), "def\0"s);
  EXPECT_EQ(Query(""), "def\0"s);
}

// Data is raw bytes of any type: nothing is added, cut or converted.
struct StoredValue {
  const char* label;
  DWORD type;
  std::string data;
};

class RegistryRawData : public RegistryApi, public ::testing::WithParamInterface<StoredValue> {};

TEST_P(RegistryRawData, ComesBackAsStored) {
  const StoredValue& v = GetParam();
  SetValue(key_, "V", v.type, v.data);
  DWORD type = 0;
  EXPECT_EQ(Query("V", &type), v.data);
  EXPECT_EQ(type, v.type);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RegistryRawData,
    ::testing::Values(StoredValue{"TextWithTerminator", REG_SZ, "C:\\WINNT\0"s},
                      StoredValue{"TextWithZeroInside", REG_SZ, "ab\0cd\0"s},
                      StoredValue{"EmptyText", REG_SZ, "\0"s}, StoredValue{"NoBytes", REG_SZ, ""},
                      StoredValue{"ExpandText", REG_EXPAND_SZ, "%SystemRoot%\0"s},
                      StoredValue{"MultiText", REG_MULTI_SZ, "a\0b\0\0"s},
                      StoredValue{"Dword", REG_DWORD, "\x78\x56\x34\x12"s},
                      StoredValue{"NoneType", REG_NONE, "\x01\x00"s},
                      StoredValue{"UnknownType", 0x77, "\xff\x00\x5c"s}),
    [](const auto& info) { return std::string(info.param.label); });

// Data set without a terminator comes back as its bytes, on Windows 95/98/Me and on the NT
// family alike (Wine takes a zero byte right after the data along; there is none here).
class RegistryUnterminated : public RegistryApi, public ::testing::WithParamInterface<bool> {};

TEST_P(RegistryUnterminated, TextStoredWithoutTerminatorComesBackAsItsBytes) {
#if !defined(_WIN32)
  HostSetPersonality(GetParam() ? HostPersonality::WindowsNT : HostPersonality::Windows9x);
#else
  if (!GetParam()) GTEST_SKIP() << "Wine is an NT-family system";
#endif
  // The byte after the data is not zero, so nothing can take it for a terminator.
  const char data[] = "abcX";
  ASSERT_EQ(RegSetValueExA(key_, "Raw", 0, REG_SZ, reinterpret_cast<const BYTE*>(data), 3),
            ERROR_SUCCESS);
  DWORD size = 0;
  ASSERT_EQ(RegQueryValueExA(key_, "Raw", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(Query("Raw"), "abc");
}

INSTANTIATE_TEST_SUITE_P(Personalities, RegistryUnterminated, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "NT" : "Windows9x"; });

// What an NT registry gives back for text set in a two-byte code page: stored as UTF-16 and
// converted through the page on the way in and out (each case as Wine answers it).
struct NtTextCase {
  const char* label;
  UINT codePage;
  std::string set;
  std::string read;
};

class RegistryNtText : public RegistryApi, public ::testing::WithParamInterface<NtTextCase> {};

TEST_P(RegistryNtText, ComesBackConvertedThroughTheCodePage) {
  const NtTextCase& c = GetParam();
  REQUIRE_CODE_PAGE(c.codePage);
  // Followed by a byte that is not zero: Wine would take a zero right after the data along.
  std::string padded = c.set + 'X';
  ASSERT_EQ(RegSetValueExA(key_, "T", 0, REG_SZ, reinterpret_cast<const BYTE*>(padded.data()),
                           static_cast<DWORD>(c.set.size())),
            ERROR_SUCCESS);
  EXPECT_EQ(Query("T"), c.read);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RegistryNtText,
    ::testing::Values(
        NtTextCase{"WholeCharactersUnchanged932", 932, "C:\\\x95\x5c\\\x82\x60\0"s,
                   "C:\\\x95\x5c\\\x82\x60\0"s},
        // The lead byte takes the terminator with it: one undefined character, no terminator.
        NtTextCase{"LoneLeadByteAtTheEnd932", 932, "x\x81\0"s, "x\x81\x45"s},
        NtTextCase{"LoneLeadByteAtTheEnd936", 936, "x\x81\0"s, "x?"s},
        NtTextCase{"UndefinedPairIsTheDefaultCharacter932", 932, "x\x81\x7fy\0"s, "x\x81\x45y\0"s},
        NtTextCase{"UndefinedPairIsTheDefaultCharacter949", 949, "x\x81\x7fy\0"s, "x?y\0"s},
        NtTextCase{"LeadByteBeforeAControl932", 932, "x\x81\x01\0"s, "x\x81\x45\0"s},
        // A lead byte that ends the data, with no terminator after it, comes back as a zero.
        NtTextCase{"LeadByteEndingTheData932", 932, "x\x81"s, "x\0"s},
        // Two forms of one character come back as the page's own form of it.
        NtTextCase{"DuplicateFormBecomesThePagesOwn932", 932, "x\xfa\x4a\0"s, "x\x87\x54\0"s},
        NtTextCase{"DuplicateFormBecomesThePagesOwn950", 950, "x\xa2\xa4\0"s, "x\xf9\xf9\0"s},
        // A byte alone comes back as itself, also one the page gives no character.
        NtTextCase{"ByteWithoutACharacter932", 932, "x\xa0y\0"s, "x\xa0y\0"s},
        NtTextCase{"ByteWithoutACharacter1253", 1253, "x\xaay\0"s, "x\xaay\0"s},
        NtTextCase{"ByteWithoutACharacter874", 874, "x\xdby\0"s, "x\xdby\0"s}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RegistryApi, SettingFromNoDataWithASizeIsRefused) {
  // NT answers ERROR_NOACCESS (998): it cannot read the data.
  EXPECT_EQ(RegSetValueExA(key_, "V", 0, REG_BINARY, nullptr, 4), 998);
  EXPECT_EQ(RegSetValueExA(key_, "V", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  EXPECT_EQ(Query("V"), "");
}

TEST_F(RegistryApi, ValueNamesIgnoreCaseAndKeepTheCaseTheyWereMadeWith) {
  SetValue(key_, "WindowsSystem", REG_SZ, "a\0"s);
  SetValue(key_, "WINDOWSSYSTEM", REG_SZ, "b\0"s);
  EXPECT_EQ(Query("windowssystem"), "b\0"s);
  char name[32];
  DWORD nameSize = sizeof name;
  ASSERT_EQ(RegEnumValueA(key_, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_STREQ(name, "WindowsSystem");
  EXPECT_EQ(nameSize, 13u);
  nameSize = sizeof name;
  EXPECT_EQ(RegEnumValueA(key_, 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryApi, EnumerationAnswersMoreDataForSmallBuffers) {
  HKEY sub;
  ASSERT_EQ(RegCreateKeyExA(key_, "Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(sub);
  SetValue(key_, "Name", REG_BINARY, "\x01\x02\x03"s);

  char name[16];
  DWORD size = 5;  // "Child" needs 6 with its terminator
  EXPECT_EQ(RegEnumKeyExA(key_, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  size = 6;
  EXPECT_EQ(RegEnumKeyExA(key_, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(size, 5u);
  size = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(key_, 1, name, &size, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);

  DWORD nameSize = 4;  // "Name" needs 5
  EXPECT_EQ(RegEnumValueA(key_, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  BYTE data[2];
  DWORD dataSize = sizeof data;
  DWORD type = 0;
  nameSize = sizeof name;
  EXPECT_EQ(RegEnumValueA(key_, 0, name, &nameSize, nullptr, &type, data, &dataSize),
            ERROR_MORE_DATA);
  EXPECT_EQ(dataSize, 3u);
}

// Enumeration by index asks afresh after every change: a key made or deleted between two
// calls moves the later indexes.
TEST_F(RegistryApi, EnumerationByIndexFollowsChangesBetweenCalls) {
  for (const char* name : {"B", "D", "F"}) {
    HKEY sub;
    ASSERT_EQ(RegCreateKeyExA(key_, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(sub);
    SetValue(key_, name, REG_SZ, "x\0"s);
  }
  auto subkeyAt = [&](DWORD index) {
    char name[16];
    DWORD size = sizeof name;
    LONG status = RegEnumKeyExA(key_, index, name, &size, nullptr, nullptr, nullptr, nullptr);
    return status == ERROR_SUCCESS ? std::string(name) : "status " + std::to_string(status);
  };
  auto valueAt = [&](DWORD index) {
    char name[16];
    DWORD size = sizeof name;
    LONG status = RegEnumValueA(key_, index, name, &size, nullptr, nullptr, nullptr, nullptr);
    return status == ERROR_SUCCESS ? std::string(name) : "status " + std::to_string(status);
  };
  EXPECT_EQ(subkeyAt(0), "B");
  EXPECT_EQ(subkeyAt(1), "D");
  HKEY sub;
  ASSERT_EQ(RegCreateKeyExA(key_, "A", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(sub);
  EXPECT_EQ(subkeyAt(2), "D");
  ASSERT_EQ(RegDeleteKeyA(key_, "D"), ERROR_SUCCESS);
  EXPECT_EQ(subkeyAt(2), "F");
  EXPECT_EQ(subkeyAt(3), "status 259");
  EXPECT_EQ(subkeyAt(0), "A");

  EXPECT_EQ(valueAt(0), "B");
  EXPECT_EQ(valueAt(1), "D");
  ASSERT_EQ(RegDeleteValueA(key_, "B"), ERROR_SUCCESS);
  EXPECT_EQ(valueAt(1), "F");
  EXPECT_EQ(valueAt(0), "D");
  EXPECT_EQ(valueAt(2), "status 259");
}

TEST_F(RegistryApi, ClosedAndMadeUpHandlesAreBadHandles) {
  HKEY sub;
  ASSERT_EQ(RegOpenKeyExA(key_, nullptr, 0, KEY_ALL_ACCESS, &sub), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(sub), ERROR_SUCCESS);
  DWORD size = 0;
  for (HKEY bad : {sub, reinterpret_cast<HKEY>(0x12345)}) {
    EXPECT_EQ(RegCloseKey(bad), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(bad, "V", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegSetValueExA(bad, "V", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1),
              ERROR_INVALID_HANDLE);
  }
}

TEST_F(RegistryApi, AHandleDoesOnlyWhatItWasOpenedFor) {
  HKEY reader, nothing;
  ASSERT_EQ(RegOpenKeyExA(key_, nullptr, 0, KEY_READ, &reader), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(reader, "V", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(reader, "V"), ERROR_ACCESS_DENIED);
#if !defined(_WIN32)
  // Windows wants KEY_CREATE_SUB_KEY on the handle for a new subkey; Wine does not check it.
  HKEY sub = nullptr;
  EXPECT_EQ(RegCreateKeyExA(reader, "New", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr),
            ERROR_ACCESS_DENIED);
#endif
  RegCloseKey(reader);
  ASSERT_EQ(RegOpenKeyExA(key_, nullptr, 0, 0, &nothing), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(nothing, "V", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  RegCloseKey(nothing);
}

TEST_F(RegistryApi, DeletionsAnswerAsTheNtFamilyDoes) {
  HKEY sub;
  ASSERT_EQ(RegCreateKeyExA(key_, "P\\C", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(sub);
  EXPECT_EQ(RegDeleteKeyA(key_, "P"), ERROR_ACCESS_DENIED);  // it has a subkey
  EXPECT_EQ(RegDeleteKeyA(key_, "Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueA(key_, "Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(key_, "P\\C"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(key_, "P"), ERROR_SUCCESS);
  EXPECT_TRUE(SubkeyNames(key_).empty());

  SetValue(key_, "V", REG_SZ, "x\0"s);
  EXPECT_EQ(RegDeleteValueA(key_, "v"), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key_, "V", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryApi, AHandleOnADeletedKeyAnswersKeyDeleted) {
  HKEY sub;
  ASSERT_EQ(RegCreateKeyExA(key_, "Gone", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKeyA(key_, "Gone"), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(sub, "V", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(RegSetValueExA(sub, "V", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1),
            ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(sub), ERROR_SUCCESS);
}

TEST_F(RegistryApi, ATrailByteBackslashDoesNotSplitAKeyName) {
  REQUIRE_CODE_PAGE(932);
  // One two-byte character whose trail byte is 0x5C.
  const char name[] = "\x95\x5c";
  HKEY sub;
  ASSERT_EQ(RegCreateKeyExA(key_, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(sub);
  EXPECT_EQ(SubkeyNames(key_), std::vector<std::string>{name});
  EXPECT_EQ(RegDeleteKeyA(key_, name), ERROR_SUCCESS);
}

TEST_F(RegistryApi, TwoByteCharactersAreNotFoldedByteByByte) {
  REQUIRE_CODE_PAGE(932);
  // Trail bytes 0x41 and 0x61 look like 'A' and 'a' but are parts of different characters.
  SetValue(key_, "\x83\x41", REG_SZ, "1\0"s);
  SetValue(key_, "\x83\x61", REG_SZ, "2\0"s);
  EXPECT_EQ(Query("\x83\x41"), "1\0"s);
  EXPECT_EQ(Query("\x83\x61"), "2\0"s);
}

}  // namespace
