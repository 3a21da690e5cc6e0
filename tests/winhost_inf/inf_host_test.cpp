// The stand-in's INF reader on input that no real Setup file holds: bytes of every value, a
// lead byte before an ASCII punctuation byte, a file of many lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <tuple>

#include "support/test_platform.h"
#include "winhost/host.h"
#include "winhost_inf/scratch_folder.h"

namespace {

// Writes small INF files into a scratch folder, opens them through the SetupAPI calls and checks
// the fields, errors and handle counts that come back. A test resets the machine state in SetUp,
// writes text, opens it to get a handle, finds a line to fill a context, reads fields through that
// context and closes the handle. The later tests change t.inf between two opens to see whether the
// second open gives old or new content. Last error, the open-handle count and the caching switch
// outlive single calls, so tests clear or restore them around the step they check.
class InfHost : public ::testing::Test {
 protected:
  void SetUp() override { HostResetMachine(); }
  // Overwrites t.inf on each call. The caller closes the handle, and gets INVALID_HANDLE_VALUE
  // when the text is refused.
  HINF Open(const std::string& text, UINT* errorLine = nullptr) {
    folder_.Write("t.inf", text);
    return SetupOpenInfFileA(folder_.Path("t.inf").c_str(), nullptr, INF_STYLE_WIN4, errorLine);
  }
  ScratchFolder folder_;
};

// Runs 5 code pages with 40 files each, 200 in all. The generator is seeded with the code page
// number and used through plain remainders, so a failing file comes out the same on the next run.
TEST_F(InfHost, RandomBytesGiveAHandleOrAnErrorInEveryCodePage) {
  for (UINT cp : {1252u, 932u, 936u, 949u, 950u}) {
    ASSERT_TRUE(UseCodePage(cp));
    std::mt19937 random(cp);
    for (int round = 0; round < 40; ++round) {
      std::string text = InfHeader;
      // Garbage weighted towards the bytes that mean something to the reader.
      const char special[] = "[]\"\\;,=%\r\n \x1a";
      // From 0 to 2999 bytes; with 0 the header stands alone.
      size_t length = random() % 3000;
      for (size_t i = 0; i < length; ++i) {
        unsigned r = random() % 4;
        // One byte in four comes from the 12 special ones; the -1 leaves out the terminating zero
        // of the literal. The others are 1 to 255, so the text holds no zero byte.
        text.push_back(r == 0 ? special[random() % (sizeof special - 1)]
                              : static_cast<char>(random() % 255 + 1));
      }
      UINT errorLine = 0;
      // Without this, an error left by an earlier round could pass for this one's. Zero is not in
      // the accepted list, so a failed open that sets no error fails the test.
      SetLastError(0);
      HINF inf = Open(text, &errorLine);
      if (inf == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // Garbage may be refused, but just with one of these parse errors; a file or memory error
        // would mean something else went wrong.
        EXPECT_TRUE(error == ERROR_EXPECTED_SECTION_NAME || error == ERROR_BAD_SECTION_NAME_LINE ||
                    error == ERROR_SECTION_NAME_TOO_LONG || error == ERROR_WRONG_INF_STYLE ||
                    error == ERROR_GENERAL_SYNTAX)
            << std::hex << error;
        continue;
      }
      INFCONTEXT context;
      char buffer[64];
      DWORD required;
      if (SetupFindFirstLineA(inf, "Version", nullptr, &context)) {
        do {
          // Goes from field 0, the key, to one past the last: a line with 2 fields is asked for 0,
          // 1, 2 and 3. Results are ignored, since a missing field or one too long for the 64
          // bytes may fail; the calls merely have to return.
          for (DWORD i = 0; i <= SetupGetFieldCount(&context) + 1; ++i)
            SetupGetStringFieldA(&context, i, buffer, sizeof buffer, &required);
          SetupGetLineTextA(&context, nullptr, nullptr, nullptr, buffer, sizeof buffer, &required);
        } while (SetupFindNextLine(&context, &context));
      }
      SetupCloseInfFile(inf);
    }
  }
}

TEST_F(InfHost, ByteAfterALeadByteIsItsTrailWhateverItsValue) {
  ASSERT_TRUE(UseCodePage(932));
  // Not characters of 932, but the reader keeps the pairs whole: no quote, comma, semicolon,
  // percent sign or backslash acts.
  HINF inf =
      Open(std::string(InfHeader) + "[A]\r\nk = \x81\"a\x81,b\x81;c\x81%d\x81\\\r\nnext=1\r\n");
  ASSERT_NE(inf, INVALID_HANDLE_VALUE);
  INFCONTEXT context;
  ASSERT_TRUE(SetupFindFirstLineA(inf, "A", nullptr, &context));
  char buffer[64];
  // A comma that acted would split the value and raise this count.
  EXPECT_EQ(SetupGetFieldCount(&context), 1u);
  ASSERT_TRUE(SetupGetStringFieldA(&context, 1, buffer, sizeof buffer, nullptr));
  EXPECT_STREQ(buffer, "\x81\"a\x81,b\x81;c\x81%d\x81\\");
  // The last pair is 0x81 and a backslash at the line's end. Were the backslash taken as a line
  // continuation, next=1 would be joined to the line of k and not be found here.
  ASSERT_TRUE(SetupFindNextLine(&context, &context));
  ASSERT_TRUE(SetupGetStringFieldA(&context, 0, buffer, sizeof buffer, nullptr));
  EXPECT_STREQ(buffer, "next");
  SetupCloseInfFile(inf);
}

TEST_F(InfHost, ManyLinesAllReadInOrder) {
  std::string text = std::string(InfHeader) + "[Migration Paths]\r\n";
  const int lines = 100000;
  for (int i = 0; i < lines; ++i) text += "C:\\WINDOWS\\SYSTEM\\F" + std::to_string(i) + ".TBL\r\n";
  HINF inf = Open(text);
  ASSERT_NE(inf, INVALID_HANDLE_VALUE);
  INFCONTEXT context;
  // The section is written as [Migration Paths], so this also checks that names match whatever
  // their case.
  ASSERT_TRUE(SetupFindFirstLineA(inf, "migration paths", nullptr, &context));
  int seen = 0;
  bool inOrder = true;
  char buffer[260];
  do {
    // These lines have no equals sign, and the whole line is read as field 0.
    ASSERT_TRUE(SetupGetStringFieldA(&context, 0, buffer, sizeof buffer, nullptr));
    // Gathered into one flag so that a single slip gives one failure at the end, not one for each
    // line after it.
    inOrder =
        inOrder && std::string(buffer) == "C:\\WINDOWS\\SYSTEM\\F" + std::to_string(seen) + ".TBL";
    ++seen;
  } while (SetupFindNextLine(&context, &context));
  EXPECT_EQ(seen, lines);
  EXPECT_TRUE(inOrder);
  SetupCloseInfFile(inf);
}

// A file of 4 GiB or more is refused before it is read.
TEST_F(InfHost, FileOfFourGiBOrMoreIsRefused) {
  folder_.Write("big.inf", InfHeader);
  // Extends the file to 4294967296 bytes, one more than 32 bits can count; a size cut to 32 bits
  // would come out as 0. The LL matters, as 4 << 30 does not fit an int.
  ASSERT_EQ(truncate(folder_.Path("big.inf").c_str(), 4LL << 30), 0);
  SetLastError(0);
  EXPECT_EQ(SetupOpenInfFileA(folder_.Path("big.inf").c_str(), nullptr, INF_STYLE_WIN4, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(HostOpenInfCount(), 0);
}

// The context outlives its handle, so it must be refused rather than reach released data. The
// errors differ: a stale context gives ERROR_INVALID_PARAMETER, a stale handle
// ERROR_INVALID_HANDLE.
TEST_F(InfHost, ClosedHandleAndItsContextsAreRefused) {
  HINF inf = Open(std::string(InfHeader) + "[A]\r\nx=1\r\n");
  ASSERT_NE(inf, INVALID_HANDLE_VALUE);
  INFCONTEXT context;
  ASSERT_TRUE(SetupFindFirstLineA(inf, "A", nullptr, &context));
  SetupCloseInfFile(inf);
  char buffer[8];
  SetLastError(0);
  EXPECT_FALSE(SetupGetStringFieldA(&context, 0, buffer, sizeof buffer, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  EXPECT_FALSE(SetupFindFirstLineA(inf, "A", nullptr, &context));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetupCloseInfFile(inf);  // a second close does nothing
}

// A handle that was never given out is refused also right after a live one was used.
TEST_F(InfHost, ForeignHandlesAreRefusedAfterALiveOne) {
  HINF inf = Open(std::string(InfHeader) + "[A]\r\nx=1\r\n");
  ASSERT_NE(inf, INVALID_HANDLE_VALUE);
  INFCONTEXT context;
  ASSERT_TRUE(SetupFindFirstLineA(inf, "A", nullptr, &context));
  int other = 0;
  char buffer[8];
  for (HINF foreign : {static_cast<HINF>(nullptr), static_cast<HINF>(INVALID_HANDLE_VALUE),
                       static_cast<HINF>(&other)}) {
    INFCONTEXT found;
    SetLastError(0);
    EXPECT_FALSE(SetupFindFirstLineA(foreign, "A", nullptr, &found));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // A good context with just its handle swapped, so the handle alone can be the reason for the
    // refusal.
    INFCONTEXT forged = context;
    forged.Inf = foreign;
    SetLastError(0);
    EXPECT_FALSE(SetupGetStringFieldA(&forged, 0, buffer, sizeof buffer, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Shows that the refusals left the live handle usable, and makes it the last one used before
    // the next foreign handle is tried.
    ASSERT_TRUE(SetupGetStringFieldA(&context, 0, buffer, sizeof buffer, nullptr));
    EXPECT_STREQ(buffer, "x");
  }
  SetupCloseInfFile(inf);
}

TEST_F(InfHost, SetupLogRecordsOpenAndClose) {
  EXPECT_EQ(HostSetupLog().opens, 0);
  EXPECT_TRUE(SetupOpenLog(FALSE));
  HostSetupLogRecord record = HostSetupLog();
  EXPECT_EQ(record.opens, 1);
  EXPECT_TRUE(record.open);
  EXPECT_FALSE(record.lastEraseFlag);
  SetupCloseLog();
  // The record is a copy, so it has to be fetched again to show the close.
  record = HostSetupLog();
  EXPECT_EQ(record.closes, 1);
  EXPECT_FALSE(record.open);
  EXPECT_EQ(record.entries, 0);
  HostResetMachine();
  EXPECT_EQ(HostSetupLog().opens, 0);
}

// A file read once is kept parsed for the next open. A change made behind the reader's back is
// seen by the next open once it is announced with HostMachineChanged, and without that while
// caching is off (see winhost/host.h); a change made through the profile functions needs no
// announcement.
std::string Text(char value) { return std::string(InfHeader) + "[A]\r\nk=" + value + "\r\n"; }

// One way to change t.inf behind the reader's back. The name becomes part of the test's name, so
// it must be unique and made of letters, digits or underscores.
struct ChangeCase {
  const char* name;
  void (*change)(const ScratchFolder& folder);
};

// GoogleTest finds this by argument lookup and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

// Text('1') and Text('2') differ in one byte, so the file size gives no hint of the change.
void RewriteSameSize(const ScratchFolder& folder) { folder.Write("t.inf", Text('2')); }

// Puts a different file under the old name. A failed ASSERT leaves just this helper; the calling
// test goes on, already marked as failed.
void ReplaceByRename(const ScratchFolder& folder) {
  folder.Write("new.inf", Text('2'));
  ASSERT_EQ(std::rename(folder.Path("new.inf").c_str(), folder.Path("t.inf").c_str()), 0);
}

void Remove(const ScratchFolder& folder) {
  ASSERT_EQ(std::remove(folder.Path("t.inf").c_str()), 0);
}

class InfReopen : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kept so that TearDown can restore it, because some cases switch caching off and later tests
    // would inherit that.
    cachingBefore_ = HostCachingEnabled();
    HostResetMachine();
  }
  void TearDown() override { HostSetCaching(cachingBefore_); }
  // Opens and closes anew on each call, so it shows what the next open sees. The bracketed texts
  // tell a refused open from a missing line, and cannot be mistaken for the one-digit values.
  std::string ValueOfK() {
    HINF inf = SetupOpenInfFileA(folder_.Path("t.inf").c_str(), nullptr, INF_STYLE_WIN4, nullptr);
    if (inf == INVALID_HANDLE_VALUE) return "(not opened)";
    INFCONTEXT context;
    char buffer[16] = "(no line)";
    if (SetupFindFirstLineA(inf, "A", "k", &context))
      SetupGetStringFieldA(&context, 1, buffer, sizeof buffer, nullptr);
    SetupCloseInfFile(inf);
    return buffer;
  }
  bool cachingBefore_ = true;
  ScratchFolder folder_;
};

class InfOutsideChange : public InfReopen,
                         public ::testing::WithParamInterface<std::tuple<ChangeCase, bool>> {};

TEST_P(InfOutsideChange, IsSeenByTheNextOpen) {
  const bool announced = std::get<1>(GetParam());
  if (!announced) HostSetCaching(false);
  folder_.Write("t.inf", Text('1'));
  ASSERT_EQ(ValueOfK(), "1");
  // With caching on, this second read gives a kept parse the chance to be used before the file
  // changes.
  ASSERT_EQ(ValueOfK(), "1");
  std::get<0>(GetParam()).change(folder_);
  if (announced) HostMachineChanged();
  // Removal is the one change that leaves no file to open; the function pointer tells it apart.
  EXPECT_EQ(ValueOfK(), std::get<0>(GetParam()).change == Remove ? "(not opened)" : "2");
  EXPECT_EQ(HostOpenInfCount(), 0);
}

// Three changes, each with and without announcement, give six tests, with names such as
// Removed_CachingOff.
INSTANTIATE_TEST_SUITE_P(
    Changes, InfOutsideChange,
    ::testing::Combine(::testing::Values(ChangeCase{"RewrittenWithTheSameSize", RewriteSameSize},
                                         ChangeCase{"ReplacedByRename", ReplaceByRename},
                                         ChangeCase{"Removed", Remove}),
                       ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "_Announced" : "_CachingOff");
    });

TEST_F(InfReopen, WriteThroughTheProfileFunctionsIsSeenUnannounced) {
  folder_.Write("t.inf", Text('1'));
  ASSERT_EQ(ValueOfK(), "1");
  ASSERT_TRUE(WritePrivateProfileStringA("A", "k", "2", folder_.Path("t.inf").c_str()));
  EXPECT_EQ(ValueOfK(), "2");
  // An append at the end of the file, too.
  ASSERT_TRUE(WritePrivateProfileStringA("A", "k2", "3", folder_.Path("t.inf").c_str()));
  HINF inf = SetupOpenInfFileA(folder_.Path("t.inf").c_str(), nullptr, INF_STYLE_WIN4, nullptr);
  ASSERT_NE(inf, INVALID_HANDLE_VALUE);
  INFCONTEXT context;
  char buffer[16];
  ASSERT_TRUE(SetupFindFirstLineA(inf, "A", "k2", &context));
  ASSERT_TRUE(SetupGetStringFieldA(&context, 1, buffer, sizeof buffer, nullptr));
  EXPECT_STREQ(buffer, "3");
  SetupCloseInfFile(inf);
}

// A handle keeps the file as it was opened, whatever happens to the file after.
TEST_F(InfReopen, AnOpenHandleKeepsWhatItRead) {
  folder_.Write("t.inf", Text('1'));
  HINF inf = SetupOpenInfFileA(folder_.Path("t.inf").c_str(), nullptr, INF_STYLE_WIN4, nullptr);
  ASSERT_NE(inf, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(WritePrivateProfileStringA("A", "k", "2", folder_.Path("t.inf").c_str()));
  // Proves that the write reached the file, so the 1 read below comes from the older handle and
  // not from a write that failed.
  EXPECT_EQ(ValueOfK(), "2");
  INFCONTEXT context;
  char buffer[16];
  ASSERT_TRUE(SetupFindFirstLineA(inf, "A", "k", &context));
  ASSERT_TRUE(SetupGetStringFieldA(&context, 1, buffer, sizeof buffer, nullptr));
  EXPECT_STREQ(buffer, "1");
  SetupCloseInfFile(inf);
}

TEST_F(InfHost, TwoHandlesOfOneFileStandAlone) {
  folder_.Write("t.inf", Text('1'));
  HINF first = SetupOpenInfFileA(folder_.Path("t.inf").c_str(), nullptr, INF_STYLE_WIN4, nullptr);
  HINF second = SetupOpenInfFileA(folder_.Path("t.inf").c_str(), nullptr, INF_STYLE_WIN4, nullptr);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  EXPECT_NE(first, second);
  EXPECT_EQ(HostOpenInfCount(), 2);
  // Closing one handle must not take the content away from the other, though both were opened on
  // the same unchanged file.
  SetupCloseInfFile(first);
  INFCONTEXT context;
  EXPECT_FALSE(SetupFindFirstLineA(first, "A", "k", &context));
  ASSERT_TRUE(SetupFindFirstLineA(second, "A", "k", &context));
  char buffer[8];
  ASSERT_TRUE(SetupGetStringFieldA(&context, 1, buffer, sizeof buffer, nullptr));
  EXPECT_STREQ(buffer, "1");
  SetupCloseInfFile(second);
  EXPECT_EQ(HostOpenInfCount(), 0);
}

}  // namespace
