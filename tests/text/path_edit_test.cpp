// The in-place path edits: the search, the two buffer edits and the \system\ rewrite, by whole
// characters of the ANSI code page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/test_platform.h"
#include "text/code_page.h"
#include "text/path_edit.h"

namespace {

// A path in a buffer of the callers' size, with a guard byte after it.
struct PathBuffer {
  // The guard is the byte at index PathBufferSize, the first one past what an edit may use. With a
  // PathBufferSize of 260 that is bytes[260], so a path can have at most 259 bytes before its
  // terminator.
  char bytes[PathBufferSize + 1];
  explicit PathBuffer(const std::string& path) {
    // The fill is nonzero so that an edit that drops the terminator shows up as extra characters
    // in text(). 0x7F is also positive whether char is signed or not, so guardIntact() can compare
    // it directly with a plain char.
    memset(bytes, 0x7F, sizeof bytes);
    // The terminator is copied too. The path must be shorter than PathBufferSize, or the copy
    // itself would overwrite the guard.
    memcpy(bytes, path.c_str(), path.size() + 1);
  }
  std::string text() const { return bytes; }
  bool guardIntact() const { return bytes[PathBufferSize] == 0x7F; }
};

struct RewriteCase {
  // Becomes the suffix of the test's name, so it must be unique in its table and hold only
  // letters, digits and underscores.
  const char* name;
  UINT cp;
  const char* path;
  // The whole path after the edit; the same as path where nothing may be rewritten.
  const char* expected;
};

class Rewrite : public testing::TestWithParam<RewriteCase> {};

TEST_P(Rewrite, ReplacesTheFirstSystemComponentOnly) {
  const RewriteCase& c = GetParam();
  REQUIRE_CODE_PAGE(c.cp);
  PathBuffer buffer(c.path);
  RewriteSystemDir(buffer.bytes);
  EXPECT_EQ(buffer.text(), c.expected);
  EXPECT_TRUE(buffer.guardIntact());
}

// A match needs a real backslash on both sides of the name. In TrailBackslash932 the bytes 95 5C
// are one character, so SYSTEM follows a character and not a backslash, and the path stays. Under
// 1252 the same 5C is a backslash and the rewrite happens. Bytes behind the match must move two
// places back unharmed, even a lone lead byte at the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, Rewrite,
    testing::Values(
        RewriteCase{"Capitals", 1252, "C:\\WINDOWS\\SYSTEM\\MV_932.TBL",
                    "C:\\WINDOWS\\system32\\MV_932.TBL"},
        RewriteCase{"Capitals932", 932, "C:\\WINDOWS\\SYSTEM\\MV_932.TBL",
                    "C:\\WINDOWS\\system32\\MV_932.TBL"},
        RewriteCase{"MixedCaseAtTheEnd", 1252, "C:\\WINDOWS\\System\\", "C:\\WINDOWS\\system32\\"},
        RewriteCase{"LastComponentWithoutBackslash", 1252, "C:\\WINDOWS\\SYSTEM",
                    "C:\\WINDOWS\\SYSTEM"},
        RewriteCase{"AlreadySystem32", 936, "C:\\WINDOWS\\SYSTEM32\\MV_932.TBL",
                    "C:\\WINDOWS\\SYSTEM32\\MV_932.TBL"},
        RewriteCase{"OnlyTheFirstOfTwo", 1252, "C:\\A\\SYSTEM\\B\\SYSTEM\\C",
                    "C:\\A\\system32\\B\\SYSTEM\\C"},
        RewriteCase{"WholePath", 949, "\\sYsTeM\\", "\\system32\\"},
        RewriteCase{"EmptyPath", 1252, "", ""},
        RewriteCase{"LongerNameIsNoMatch", 1252, "C:\\SYSTEMS\\X", "C:\\SYSTEMS\\X"},
        // A two-byte character whose trail byte is 0x5C, then system and a backslash.
        RewriteCase{"TrailBackslash932", 932, "C:\\\x95\x5CSYSTEM\\X", "C:\\\x95\x5CSYSTEM\\X"},
        RewriteCase{"TrailBackslash936", 936, "C:\\\x81\x5Csystem\\X", "C:\\\x81\x5Csystem\\X"},
        RewriteCase{"TrailBackslash949", 949, "C:\\\xB0\x5Csystem\\X", "C:\\\xB0\x5Csystem\\X"},
        RewriteCase{"TrailBackslash950", 950, "C:\\\xB3\x5CSystem\\X", "C:\\\xB3\x5CSystem\\X"},
        // In single-byte mode the same bytes are two characters and the backslash is real.
        RewriteCase{"TrailBackslashSingleByte", 1252, "C:\\\x95\x5CSYSTEM\\X",
                    "C:\\\x95\\system32\\X"},
        RewriteCase{"RealBackslashAfterTwoByteChar932", 932, "C:\\\x95\x5C\\SYSTEM\\X",
                    "C:\\\x95\x5C\\system32\\X"},
        RewriteCase{"TwoByteCharactersMoveAlong950", 950, "\xA4\x40\\SYSTEM\\\xB3\x5C.TBL",
                    "\xA4\x40\\system32\\\xB3\x5C.TBL"},
        RewriteCase{"IncompleteCharacterMovesAlong932", 932, "C:\\SYSTEM\\A\x82",
                    "C:\\system32\\A\x82"},
        RewriteCase{"NoMatchAtIncompleteCharacter936", 936, "C:\\WIN\\\x82", "C:\\WIN\\\x82"}),
    [](const testing::TestParamInfo<RewriteCase>& i) { return std::string(i.param.name); });

// A path of the given byte length with \SYSTEM\ near its start.
std::string LongPath(size_t length) {
  // These ten bytes are the shortest result; a smaller length still returns all of them.
  std::string path = "C:\\SYSTEM\\";
  while (path.size() < length) path += 'a';
  return path;
}

// The rewrite adds two bytes. The 259 bytes that result and their terminator fill the 260 byte
// buffer exactly, so this is the longest path that can be rewritten.
TEST(RewriteBounds, PathThatFitsAfterTheEditIsRewritten) {
  REQUIRE_CODE_PAGE(1252);
  PathBuffer buffer(LongPath(PathBufferSize - 3));  // 257 bytes become 259
  RewriteSystemDir(buffer.bytes);
  EXPECT_EQ(buffer.text().size(), PathBufferSize - 1);
  EXPECT_EQ(buffer.text().substr(0, 12), "C:\\system32\\");
  EXPECT_TRUE(buffer.guardIntact());
}

// One byte more than the case above: 260 bytes would put the terminator on the guard. The text is
// compared whole, so an edit that stops halfway, with the old name deleted and the new one not
// inserted, fails as well.
TEST(RewriteBounds, PathThatWouldOverrunItsBufferIsLeftUnchanged) {
  REQUIRE_CODE_PAGE(1252);
  const std::string path = LongPath(PathBufferSize - 2);  // 258 bytes would become 260
  PathBuffer buffer(path);
  RewriteSystemDir(buffer.bytes);
  EXPECT_EQ(buffer.text(), path);
  EXPECT_TRUE(buffer.guardIntact());
}

// ---- The parts of the edit -------------------------------------------------------------------

struct FindCase {
  const char* name;
  UINT cp;
  const char* text;
  const char* pattern;
  // Counted in bytes, not characters: a match behind one two-byte character is at 2.
  int offset;  // -1: no match
};

class Finding : public testing::TestWithParam<FindCase> {};

TEST_P(Finding, MatchesWholeCharactersWithoutRegardToCase) {
  const FindCase& c = GetParam();
  REQUIRE_CODE_PAGE(c.cp);
  const char* found = FindNoCase(c.text, c.pattern);
  if (c.offset < 0) {
    EXPECT_EQ(found, nullptr);
  } else {
    // The result must point into the searched text itself, since callers edit at that place.
    EXPECT_EQ(found, c.text + c.offset);
  }
}

// In code page 932 the bytes 82 60 are a full-width A and 82 81 its small form, so folding single
// bytes would not match them. The last two cases search the same bytes: under 950 B3 5C is one
// character and the match is the backslash at 3, under 1252 the 5C at 1 already matches.
INSTANTIATE_TEST_SUITE_P(
    Cases, Finding,
    testing::Values(FindCase{"EmptyPatternAtStart", 1252, "abc", "", 0},
                    FindCase{"EmptyPatternInEmptyText", 932, "", "", 0},
                    FindCase{"PatternLongerThanText", 1252, "ab", "abc", -1},
                    FindCase{"AnyCase", 1252, "xxSyStEm", "SYSTEM", 2},
                    FindCase{"AtTheVeryEnd", 936, "abcd", "CD", 2},
                    FindCase{"NotInsideATwoByteCharacter932", 932, "\x82\x60", "`", -1},
                    FindCase{"AfterATwoByteCharacter932", 932, "\x82\x60`", "`", 2},
                    FindCase{"FullWidthFoldsThroughThePlatform932", 932, "a\x82\x60", "\x82\x81",
                             1},
                    FindCase{"TrailByteIsNoBackslash950", 950, "\xB3\x5Cx\\x", "\\x", 3},
                    FindCase{"SingleByteModeSeesTheTrail", 1252, "\xB3\x5Cx\\x", "\\x", 1}),
    [](const testing::TestParamInfo<FindCase>& i) { return std::string(i.param.name); });

// Storing the result in a char* compiles only if a writable text gives back a writable pointer.
// The match starts at the backslash after "C:", hence offset 2.
TEST(Finding, ConstAndMutableFormsAgree) {
  REQUIRE_CODE_PAGE(1252);
  char text[] = "C:\\SYSTEM\\";
  char* found = FindNoCase(text, "\\system\\");
  EXPECT_EQ(found, text + 2);
}

struct DeleteCase {
  const char* name;
  UINT cp;
  const char* text;
  // Counted in characters, so one may remove two bytes.
  size_t count;
  const char* expected;
};

class Deleting : public testing::TestWithParam<DeleteCase> {};

TEST_P(Deleting, RemovesWholeLeadingCharacters) {
  const DeleteCase& c = GetParam();
  REQUIRE_CODE_PAGE(c.cp);
  PathBuffer buffer(c.text);
  DeleteLeadingChars(buffer.bytes, c.count);
  EXPECT_EQ(buffer.text(), c.expected);
}

// Some literals are split because a hex escape takes in every hex digit that follows: "\x60ab"
// would be read as a single escape. In TwoByteCharacterIsOne950 a count of 2 removes three bytes,
// the a and the pair B3 5C. A count beyond the end stops at the terminator and leaves an empty
// text.
INSTANTIATE_TEST_SUITE_P(
    Cases, Deleting,
    testing::Values(DeleteCase{"NoneLeavesTheText", 1252, "abc", 0, "abc"},
                    DeleteCase{"Some", 1252, "abc", 2, "c"},
                    DeleteCase{"AllLeavesEmpty", 1252, "abc", 3, ""},
                    DeleteCase{"MoreThanThereAre", 949, "abc", 9, ""},
                    DeleteCase{"EmptyText", 1252, "", 1, ""},
                    DeleteCase{"TwoByteCharacterIsOne932", 932,
                               "\x82\x60"
                               "ab",
                               1, "ab"},
                    DeleteCase{"TwoByteCharacterIsOne950", 950,
                               "a\xB3\x5C"
                               "b",
                               2, "b"},
                    DeleteCase{"IncompleteCharacterIsPassed932", 932, "a\x82", 1, "\x82"}),
    [](const testing::TestParamInfo<DeleteCase>& i) { return std::string(i.param.name); });

struct InsertCase {
  const char* name;
  UINT cp;
  const char* text;
  const char* insert;
  const char* expected;
};

class Inserting : public testing::TestWithParam<InsertCase> {};

// The insertion is given no buffer size, so text and insert together must fit with their
// terminator. The longest result here has six bytes; the limit is tested through RewriteSystemDir
// in the RewriteBounds tests.
TEST_P(Inserting, PutsTheTextInFrontOfTheBuffer) {
  const InsertCase& c = GetParam();
  REQUIRE_CODE_PAGE(c.cp);
  PathBuffer buffer(c.text);
  InsertAtFront(buffer.bytes, c.insert);
  EXPECT_EQ(buffer.text(), c.expected);
  EXPECT_TRUE(buffer.guardIntact());
}

// In the two-byte case the old text moves back by two bytes, the length of the insert, and both
// pairs must keep their byte order.
INSTANTIATE_TEST_SUITE_P(
    Cases, Inserting,
    testing::Values(InsertCase{"EmptyInsertLeavesTheText", 1252, "abc", "", "abc"},
                    InsertCase{"IntoEmptyText", 1252, "", "xyz", "xyz"},
                    InsertCase{"InFront", 936, "def", "abc", "abcdef"},
                    InsertCase{"TwoByteCharacters932", 932, "\x82\x60", "\x95\x5C",
                               "\x95\x5C\x82\x60"}),
    [](const testing::TestParamInfo<InsertCase>& i) { return std::string(i.param.name); });

}  // namespace
