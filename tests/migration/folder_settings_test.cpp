// Reading and writing the maker's folder values, called in this process.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "maker_machine.h"
#include "migration/folder_settings.h"
#include "support/test_platform.h"
#include "text/code_page.h"

#if !defined(_WIN32)
#include "winhost/host.h"
#endif

namespace {

// The same text as FolderKeyPath in maker_machine.h, so the key InstallMaker makes and the key
// these tests fill are one key; FolderProbeTest depends on that.
const char TestKey[] = "SOFTWARE\\Meridovant\\COMMON\\SETUP\\FOLDER";
const char Untouched[] = "untouched";

struct ReadCase {
  const char* name;
  UINT codePage;
  bool present;  // the value exists (else only the key does)
  RegValue stored;
  bool read;         // ReadRegString's answer
  std::string text;  // the text read, when read
  DWORD error;       // the last error, when not read
};
// GoogleTest finds this by argument type and prints the case's name in place of the struct's raw
// bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

std::string Repeat(char c, size_t n) { return std::string(n, c); }

class ReadRegStringTest : public testing::TestWithParam<ReadCase> {};

// A good read must deliver exactly the text. A refused one must give its reason through the last
// error and leave the caller's buffer as it was, so that a caller can keep a default in it.
TEST_P(ReadRegStringTest, AnswersAsTheStoredValueAllows) {
  const ReadCase& c = GetParam();
  REQUIRE_CODE_PAGE(c.codePage);
  Scenario machine("read");
  machine.MakeKey(TestKey);
  if (c.present) machine.SetValue(TestKey, "Value", c.stored);

  // Eight bytes more than ReadRegString may use, so that a write past the end lands in memory the
  // test owns and can inspect.
  char buffer[PathBufferSize + 8];
  // The order matters: the fill covers all bytes first, then the marker text takes the first ten
  // with its terminator, and the spare tail stays 'Z'.
  std::memset(buffer, 'Z', sizeof(buffer));
  std::strcpy(buffer, Untouched);
  // Cleared so that an error left by the set-up can't pass for the one the read reports.
  SetLastError(0);
  bool read = ReadRegString(buffer, TestKey, "Value");
  // Fetched straight after the call, before the checks below make calls of their own that could
  // change it.
  DWORD error = GetLastError();

  EXPECT_EQ(read, c.read);
  if (c.read) {
    EXPECT_EQ(std::string(buffer), c.text);
  } else {
    EXPECT_EQ(error, c.error);
    EXPECT_STREQ(buffer, Untouched) << "a failed read changed the buffer";
  }
  // Never a byte beyond the 260 of the buffer.
  for (size_t i = PathBufferSize; i < sizeof(buffer); ++i) EXPECT_EQ(buffer[i], 'Z');
#if !defined(_WIN32)
  // Holds for refused reads as well: each way out has to close the key and free its local memory.
  EXPECT_EQ(HostOpenKeyCount(), 0);
  EXPECT_EQ(HostLiveLocalBlocks(), 0u);
#endif
}

// Built by count, because a std::string made from the literal "\0" would stop at the zero and be
// empty.
const std::string Nul(1, '\0');

INSTANTIATE_TEST_SUITE_P(
    Values, ReadRegStringTest,
    testing::Values(
        ReadCase{"PlainText", 1252, true, Sz("C:\\WINDOWS\\SYSTEM"), true, "C:\\WINDOWS\\SYSTEM",
                 0},
        ReadCase{"EmptyText", 1252, true, Sz(""), true, "", 0},
        ReadCase{"NoDataAtAll", 1252, true, RawValue(REG_SZ, ""), true, "", 0},
        ReadCase{"NoTerminatorTakenWhole", 1252, true, RawValue(REG_SZ, "C:\\WINNT"), true,
                 "C:\\WINNT", 0},
        ReadCase{"ZeroInTheMiddleEndsTheText", 1252, true,
                 RawValue(REG_SZ, "C:\\A" + Nul + "B" + Nul), true, "C:\\A", 0},
        ReadCase{"ExpandSzRefused", 1252, true, ExpandSz("C:\\WINDOWS"), false, "",
                 ERROR_INVALID_DATATYPE},
        ReadCase{"MultiSzRefused", 1252, true, RawValue(REG_MULTI_SZ, "C:\\A" + Nul + Nul), false,
                 "", ERROR_INVALID_DATATYPE},
        ReadCase{"DwordRefused", 1252, true, RawValue(REG_DWORD, std::string("\1\0\0\0", 4)), false,
                 "", ERROR_INVALID_DATATYPE},
        ReadCase{"MissingValue", 1252, false, {}, false, "", ERROR_FILE_NOT_FOUND},
        ReadCase{"LongestThatFits", 1252, true, Sz("C:\\" + Repeat('A', 256)), true,
                 "C:\\" + Repeat('A', 256), 0},
        ReadCase{"OneByteTooLongRefusedNotCut", 1252, true, Sz("C:\\" + Repeat('A', 257)), false,
                 "", ERROR_MORE_DATA},
        ReadCase{"LongDataShortText", 1252, true,
                 RawValue(REG_SZ, "C:\\A" + Nul + Repeat('B', 400) + Nul), true, "C:\\A", 0},
        ReadCase{"TwoByteTextEndingInTrail5C", 932, true, Sz("C:\\\x95\x5C"), true, "C:\\\x95\x5C",
                 0},
        ReadCase{"TwoByteTextTooLongRefused", 932, true,
                 Sz("C:\\" +
                    [] {
                      std::string s;
                      for (int i = 0; i < 129; ++i) s += "\x95\x5C";
                      return s;
                    }()),
                 false, "", ERROR_MORE_DATA}),
    [](const auto& info) {
      return std::string(info.param.name) + "_cp" + std::to_string(info.param.codePage);
    });

// Here not even the key is made, unlike the MissingValue case; both end in the same error code.
TEST(ReadRegString, MissingKeyAnswersTheRegistrysStatus) {
  REQUIRE_CODE_PAGE(1252);
  Scenario machine("read-nokey");
  char buffer[PathBufferSize];
  std::strcpy(buffer, Untouched);
  EXPECT_FALSE(ReadRegString(buffer, TestKey, "Value"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_STREQ(buffer, Untouched);
}

TEST(WriteRegString, StoresTheTextAndItsTerminatorAsRegSz) {
  REQUIRE_CODE_PAGE(1252);
  Scenario machine("write");
  // The value starts as REG_EXPAND_SZ, so the test also shows that a write replaces the type and
  // not just the text.
  machine.SetValue(TestKey, "Windows", ExpandSz("C:\\WINDOWS"));
  WriteRegString("C:\\WINNT", TestKey, "Windows");
  auto value = machine.Value(TestKey, "Windows");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ));
  // The length is given because the terminator is part of the stored data: eight characters and
  // the zero make 9. Without it the expected string would end before the zero.
  EXPECT_EQ(value->data, std::string("C:\\WINNT\0", 9));
}

// Tries both an existing value, which must keep its old text, and an absent one, which must not
// appear. Comparing the whole set of values covers the two at once.
TEST(WriteRegString, NeverStoresTheEmptyText) {
  REQUIRE_CODE_PAGE(1252);
  Scenario machine("write-empty");
  machine.SetValue(TestKey, "Windows", Sz("C:\\WINDOWS"));
  WriteRegString("", TestKey, "Windows");
  WriteRegString("", TestKey, "Other");
  EXPECT_EQ(machine.Values(TestKey), (RegValues{{"Windows", Sz("C:\\WINDOWS")}}));
}

TEST(WriteRegString, NeverCreatesAKey) {
  REQUIRE_CODE_PAGE(1252);
  Scenario machine("write-nokey");
  // Only the parent exists, so the missing folder key is the one thing that stands in the way of
  // the write.
  machine.MakeKey(ProductKeyPath);
  WriteRegString("C:\\WINNT", TestKey, "Windows");
  EXPECT_FALSE(machine.KeyExists(TestKey));
#if !defined(_WIN32)
  EXPECT_EQ(HostOpenKeyCount(), 0);
#endif
}

// A state of the folder key and the error FolderProbe should leave. A case with present set needs
// folderKey too, since SetValue makes a missing key itself.
struct ProbeCase {
  const char* name;
  bool folderKey;
  bool present;
  RegValue stored;
  DWORD error;  // 0: the probe succeeds
};
void PrintTo(const ProbeCase& c, std::ostream* out) { *out << c.name; }

class FolderProbeTest : public testing::TestWithParam<ProbeCase> {};

TEST_P(FolderProbeTest, SucceedsOnlyForAReadableTextValue) {
  const ProbeCase& c = GetParam();
  REQUIRE_CODE_PAGE(1252);
  Scenario machine("probe");
  InstallMaker(machine, c.folderKey);
  // FolderProbe takes no arguments; its answer follows this one value in the maker's folder key.
  if (c.present) machine.SetValue(TestKey, "WindowsSystem", c.stored);
  SetLastError(0);
  bool ok = FolderProbe();
  if (c.error == 0) {
    EXPECT_TRUE(ok);
  } else {
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), c.error);
  }
#if !defined(_WIN32)
  EXPECT_EQ(HostOpenKeyCount(), 0);
  EXPECT_EQ(HostLiveLocalBlocks(), 0u);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Values, FolderProbeTest,
    testing::Values(ProbeCase{"AnyText", true, true, Sz("C:\\WINDOWS\\SYSTEM"), 0},
                    ProbeCase{"EmptyText", true, true, Sz(""), 0},
                    // The text is not looked at, so its length does not matter.
                    ProbeCase{"TextLongerThanAPath", true, true, Sz(std::string(400, 'A')), 0},
                    ProbeCase{"ExpandSz", true, true, ExpandSz("C:\\WINDOWS\\SYSTEM"),
                              ERROR_INVALID_DATATYPE},
                    ProbeCase{"ValueMissing", true, false, {}, ERROR_FILE_NOT_FOUND},
                    ProbeCase{"FolderKeyMissing", false, false, {}, ERROR_FILE_NOT_FOUND}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
