// The two initialise calls and the report path they derive, seen in the migration context.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "entry/entry_points.h"
#include "entry/migration_context.h"
#include "support/test_platform.h"

#if !defined(_WIN32)
#include "winhost/host.h"
#endif

namespace {

class EntryContext : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(_WIN32)
    HostResetMachine();
    heapBlocks_ = HostLiveHeapBlocks();
#endif
    MigrationContext.ProcessHeap = GetProcessHeap();
  }

  void TearDown() override {
    ReleaseMigrationContext();
    EXPECT_EQ(MigrationContext.WorkingDirectory, nullptr);
    EXPECT_EQ(MigrationContext.ReportPath, nullptr);
    MigrationContext.ProcessHeap = nullptr;
#if !defined(_WIN32)
    EXPECT_EQ(HostLiveHeapBlocks(), heapBlocks_) << "every block went back";
#endif
  }

  static std::string WorkingDirectory() {
    return MigrationContext.WorkingDirectory ? MigrationContext.WorkingDirectory : "<absent>";
  }
  static std::string ReportPath() {
    return MigrationContext.ReportPath ? MigrationContext.ReportPath : "<absent>";
  }

  // Block sizes can be read back from the Windows heap only.
  static void ExpectBlockSizes(size_t workingDirectory, size_t reportPath) {
#if defined(_WIN32)
    HANDLE heap = GetProcessHeap();
    EXPECT_EQ(HeapSize(heap, 0, MigrationContext.WorkingDirectory), workingDirectory);
    EXPECT_EQ(HeapSize(heap, 0, MigrationContext.ReportPath), reportPath);
#else
    (void)workingDirectory;
    (void)reportPath;
#endif
  }

  size_t heapBlocks_ = 0;
};

// ---- Working directories, both calls ---------------------------------------------------------

struct DirectoryCase {
  const char* name;
  const char* ansi;      // the working directory in the ANSI code page
  const char16_t* wide;  // the same directory as InitializeNT gets it
  UINT codePage;         // the page in which ansi is the ANSI form of wide (0: any)
  const char* reportPath;
};

class EntryDirectories : public EntryContext,
                         public ::testing::WithParamInterface<DirectoryCase> {};

TEST_P(EntryDirectories, Initialize9xKeepsTheBytesAndAppendsTheReportName) {
  const DirectoryCase& c = GetParam();
  EXPECT_EQ(Initialize9x(c.ansi, "\0", ""), 0);
  EXPECT_EQ(WorkingDirectory(), c.ansi);
  EXPECT_EQ(ReportPath(), c.reportPath);
  ExpectBlockSizes(std::strlen(c.ansi) + 1, std::strlen(c.ansi) + 16);
}

TEST_P(EntryDirectories, InitializeNTConvertsToAnsiAndAppendsTheReportName) {
  const DirectoryCase& c = GetParam();
  if (c.codePage != 0) REQUIRE_CODE_PAGE(c.codePage);
  std::basic_string<WCHAR> wide = Wide(c.wide);
  EXPECT_EQ(InitializeNT(wide.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(WorkingDirectory(), c.ansi);
  EXPECT_EQ(ReportPath(), c.reportPath);
  ExpectBlockSizes(260, std::strlen(c.ansi) + 16);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EntryDirectories,
    ::testing::Values(DirectoryCase{"Empty", "", u"", 0, "\\migrate.inf"},
                      DirectoryCase{"Plain", "C:\\SETUP\\WORK", u"C:\\SETUP\\WORK", 0,
                                    "C:\\SETUP\\WORK\\migrate.inf"},
                      // The directory is used as given: a final backslash is not dropped.
                      DirectoryCase{"TrailingBackslash", "C:\\SETUP\\WORK\\", u"C:\\SETUP\\WORK\\",
                                    0, "C:\\SETUP\\WORK\\\\migrate.inf"},
                      // U+8868 is 0x95 0x5C in code page 932: the trail byte is no separator.
                      DirectoryCase{"EndsInTrailByte5C", "C:\\\x95\x5C", u"C:\\\u8868", 932,
                                    "C:\\\x95\x5C\\migrate.inf"},
                      DirectoryCase{"TwoByteFolderName", "C:\\\x83\x5C\x83\x74\x83\x67\\WORK",
                                    u"C:\\\u30BD\u30D5\u30C8\\WORK", 932,
                                    "C:\\\x83\x5C\x83\x74\x83\x67\\WORK\\migrate.inf"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The 260-byte block of InitializeNT -------------------------------------------------------

std::basic_string<WCHAR> Repeat(char16_t c, size_t n) { return std::basic_string<WCHAR>(n, c); }

// A directory of C:\ and `letters` ASCII letters: the blocks it gets for itself and for the
// report path.
struct LongDirectory {
  const char* name;
  size_t letters;
  size_t workingDirectoryBlock;
  size_t reportPathBlock;
};

class EntryLongDirectory : public EntryContext,
                           public ::testing::WithParamInterface<LongDirectory> {};

TEST_P(EntryLongDirectory, InitializeNTKeepsItWholeInABlockBigEnough) {
  const LongDirectory& c = GetParam();
  std::basic_string<WCHAR> wide = Wide(u"C:\\") + Repeat(u'A', c.letters);
  ASSERT_EQ(InitializeNT(wide.c_str(), nullptr, nullptr), 0);
  std::string ansi = "C:\\" + std::string(c.letters, 'A');
  EXPECT_EQ(WorkingDirectory(), ansi);
  EXPECT_EQ(ReportPath(), ansi + "\\migrate.inf");
  ExpectBlockSizes(c.workingDirectoryBlock, c.reportPathBlock);
}

INSTANTIATE_TEST_SUITE_P(Sizes, EntryLongDirectory,
                         ::testing::Values(
                             // 259 bytes and the terminator: the 260-byte path block.
                             LongDirectory{"Of259BytesFitsThePathBlock", 256, 260, 275},
                             LongDirectory{"Of260BytesGetsABlockOfItsSize", 257, 261, 276},
                             LongDirectory{"Of300BytesGetsABlockOfItsSize", 297, 301, 316}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EntryContext, InitializeNTCountsTheLimitInBytesNotCharacters) {
  REQUIRE_CODE_PAGE(932);
  // 256 + 3 characters; 259 bytes in code page 932 with the two-byte one last: it fits.
  std::basic_string<WCHAR> fits = Wide(u"C:\\") + Repeat(u'A', 254) + Wide(u"\u8868");
  ASSERT_EQ(InitializeNT(fits.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(WorkingDirectory(), "C:\\" + std::string(254, 'A') + "\x95\x5C");
  ExpectBlockSizes(260, 275);
  // One character more makes 261 bytes with the terminator, though only 258 characters.
  std::basic_string<WCHAR> beyond = Wide(u"C:\\") + Repeat(u'A', 255) + Wide(u"\u8868");
  ASSERT_EQ(InitializeNT(beyond.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(WorkingDirectory(), "C:\\" + std::string(255, 'A') + "\x95\x5C");
  EXPECT_EQ(ReportPath(), "C:\\" + std::string(255, 'A') + "\x95\x5C\\migrate.inf");
  ExpectBlockSizes(261, 276);
}

// Without a working directory (InitializeNT: a conversion that fails) either call answers
// ERROR_INVALID_PARAMETER and leaves the context empty, also after an earlier call filled it.
class EntryNoDirectory : public EntryContext, public ::testing::WithParamInterface<const char*> {};

TEST_P(EntryNoDirectory, RefusedAndTheContextLeftEmpty) {
  ASSERT_EQ(Initialize9x("C:\\EARLIER", "\0", ""), 0);
  LONG result = std::strcmp(GetParam(), "Initialize9x") == 0
                    ? Initialize9x(nullptr, nullptr, nullptr)
                    : InitializeNT(nullptr, nullptr, nullptr);
  EXPECT_EQ(result, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MigrationContext.WorkingDirectory, nullptr);
  EXPECT_EQ(MigrationContext.ReportPath, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Calls, EntryNoDirectory, ::testing::Values("Initialize9x", "InitializeNT"),
                         [](const auto& info) { return std::string(info.param); });

// A directory the code page cannot hold exactly is refused, and the context stays empty, also
// after an earlier call filled it: a best-fit form would name another folder (U+0100 as A).
struct InexactCase {
  const char* name;
  UINT codePage;
  const char16_t* wide;
};
void PrintTo(const InexactCase& c, std::ostream* out) { *out << c.name; }

class EntryInexactDirectory : public EntryContext,
                              public ::testing::WithParamInterface<InexactCase> {};

TEST_P(EntryInexactDirectory, InitializeNTRefusesADirectoryThePageCannotHold) {
  const InexactCase& c = GetParam();
  REQUIRE_CODE_PAGE(c.codePage);
  ASSERT_EQ(Initialize9x("C:\\EARLIER", "\0", ""), 0);
  std::basic_string<WCHAR> wide = Wide(c.wide);
  EXPECT_EQ(InitializeNT(wide.c_str(), nullptr, nullptr), ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(MigrationContext.WorkingDirectory, nullptr);
  EXPECT_EQ(MigrationContext.ReportPath, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, EntryInexactDirectory,
                         ::testing::Values(
                             // Best fit would give C:\SETUP\A.
                             InexactCase{"LetterWithABestFit", 1252, u"C:\\SETUP\\\u0100"},
                             InexactCase{"FullWidthLetterWithABestFit", 1252, u"C:\\SETUP\\\uFF21"},
                             InexactCase{"CharacterWithoutAForm", 1252, u"C:\\SETUP\\\u8868"},
                             InexactCase{"LetterWithABestFitIn932", 932, u"C:\\SETUP\\\u0100"}),
                         [](const auto& info) {
                           return std::string(info.param.name) + "_cp" +
                                  std::to_string(info.param.codePage);
                         });

// ---- Repeated calls and long paths ------------------------------------------------------------

TEST_F(EntryContext, RepeatedInitialiseReplacesTheStringsOfTheEarlierCall) {
  // Each call after the first, of either kind, releases what the one before it built.
  ASSERT_EQ(Initialize9x("C:\\FIRST", "\0", ""), 0);
  ASSERT_EQ(Initialize9x("C:\\SECOND", "\0", ""), 0);
  EXPECT_EQ(ReportPath(), "C:\\SECOND\\migrate.inf");
  std::basic_string<WCHAR> third = Wide(u"D:\\THIRD");
  ASSERT_EQ(InitializeNT(third.c_str(), nullptr, nullptr), 0);
  std::basic_string<WCHAR> fourth = Wide(u"D:\\FOURTH");
  ASSERT_EQ(InitializeNT(fourth.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(WorkingDirectory(), "D:\\FOURTH");
  EXPECT_EQ(ReportPath(), "D:\\FOURTH\\migrate.inf");
#if !defined(_WIN32)
  EXPECT_EQ(HostLiveHeapBlocks(), heapBlocks_ + 2) << "the earlier calls' strings went back";
#endif
}

// wsprintfA stops at 1024 bytes; a report path cut there would name another file.
TEST_F(EntryContext, ReportPathThatCannotBeFormedWholeStaysAbsent) {
  std::string directory = "C:\\" + std::string(1100, 'D');
  ASSERT_EQ(Initialize9x(directory.c_str(), "\0", ""), 0);
  EXPECT_EQ(WorkingDirectory(), directory);
  EXPECT_EQ(MigrationContext.ReportPath, nullptr);
}

// At the edge of that limit: a 1,011-byte directory makes a 1,023-byte path, which fits with its
// terminator; one byte more and there is no path. wsprintfA's result is the same (1024) for a
// whole 1,023-byte output and a cut one under Wine, so only measuring tells them apart.
struct LimitCase {
  size_t directoryLength;
  bool present;
};
void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.directoryLength << " bytes"; }

class EntryReportPathLimit : public EntryContext,
                             public ::testing::WithParamInterface<LimitCase> {};

TEST_P(EntryReportPathLimit, WholeOrAbsentNeverCut) {
  const LimitCase& c = GetParam();
  std::string directory = "C:\\" + std::string(c.directoryLength - 3, 'D');
  ASSERT_EQ(Initialize9x(directory.c_str(), "\0", ""), 0);
  EXPECT_EQ(WorkingDirectory(), directory);
  EXPECT_EQ(ReportPath(), c.present ? directory + "\\migrate.inf" : "<absent>");
}

INSTANTIATE_TEST_SUITE_P(DirectoryLengths, EntryReportPathLimit,
                         ::testing::Values(LimitCase{1010, true}, LimitCase{1011, true},
                                           LimitCase{1012, false}, LimitCase{1013, false}),
                         [](const auto& info) {
                           return "Bytes" + std::to_string(info.param.directoryLength);
                         });

TEST_F(EntryContext, DerivingWithoutAWorkingDirectoryDoesNothing) {
  DeriveReportPath();
  EXPECT_EQ(MigrationContext.ReportPath, nullptr);
}

// ---- Failed allocations (the stand-in's fault injection) --------------------------------------
#if !defined(_WIN32)

class EntryAllocation : public EntryContext, public ::testing::WithParamInterface<const char*> {
 protected:
  LONG Initialise() {
    if (std::strcmp(GetParam(), "Initialize9x") == 0) return Initialize9x("C:\\WORK", "\0", "");
    std::basic_string<WCHAR> wide = Wide(u"C:\\WORK");
    return InitializeNT(wide.c_str(), nullptr, nullptr);
  }
};

TEST_P(EntryAllocation, FailedWorkingDirectoryReturnsTheLastErrorAndDerivesNothing) {
  HostFailAllocation(1, false);
  EXPECT_EQ(Initialise(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(MigrationContext.WorkingDirectory, nullptr);
  EXPECT_EQ(MigrationContext.ReportPath, nullptr);
  EXPECT_EQ(HostLiveHeapBlocks(), heapBlocks_);
}

TEST_P(EntryAllocation, FailedReportPathStillSucceedsWithoutIt) {
  HostFailAllocation(2, false);
  EXPECT_EQ(Initialise(), 0);
  EXPECT_EQ(WorkingDirectory(), "C:\\WORK");
  EXPECT_EQ(MigrationContext.ReportPath, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Calls, EntryAllocation, ::testing::Values("Initialize9x", "InitializeNT"),
                         [](const auto& info) { return std::string(info.param); });

#endif  // !_WIN32

}  // namespace
