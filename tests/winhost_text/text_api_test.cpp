// lstrlenA, the copies, the comparisons and wsprintfA the way the module uses them. Runs against
// the stand-in and, in the Windows build, against Wine in code pages 1252, 932, 950, 1250, 1251
// and 1253.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/test_platform.h"

#if !defined(_WIN32)
#include "winhost/host.h"
#endif

namespace {

using namespace std::string_literals;

class TextApi : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(_WIN32)
    HostResetMachine();
#endif
  }
};

TEST_F(TextApi, LengthCountsBytesAndNothingIsZero) {
  EXPECT_EQ(lstrlenA(nullptr), 0);
  EXPECT_EQ(lstrlenA(""), 0);
  EXPECT_EQ(lstrlenA("C:\\\x95\x5c"), 5);
}

struct CopyCase {
  const char* label;
  const char* source;
  int count;
  std::string expected;  // the buffer's first bytes after the copy; the rest stays 'x'
};

class CopyN : public TextApi, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyN, CopiesCountLessOneBytesAndATerminator) {
  const CopyCase& c = GetParam();
  char buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(lstrcpynA(buffer, c.source, c.count), buffer);
  std::string expected = c.expected + std::string(sizeof buffer - c.expected.size(), 'x');
  EXPECT_EQ(std::string(buffer, sizeof buffer), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, CopyN,
    ::testing::Values(CopyCase{"CountZeroWritesNothing", "hello", 0, ""},
                      CopyCase{"CountOneWritesATerminator", "hello", 1, "\0"s},
                      CopyCase{"StopsAtTheCount", "hello", 3, "he\0"s},
                      CopyCase{"DropsTheLastByte", "C:\\WINNT\\", 9, "C:\\WINNT\0"s},
                      CopyCase{"StopsAtTheSourceTerminator", "hi", 10, "hi\0"s},
                      CopyCase{"ExactFit", "hello", 6, "hello\0"s}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(TextApi, CopyAndConcatenateKeepBytesUnchanged) {
  char buffer[32];
  EXPECT_EQ(lstrcpyA(buffer, "C:\\\x95\x5c"), buffer);
  EXPECT_EQ(lstrcatA(buffer, "\\X"), buffer);
  EXPECT_EQ(std::string(buffer), "C:\\\x95\x5c\\X");
}

struct EqualCase {
  const char* label;
  const char* a;
  const char* b;
  bool equal;
};

class CaseInsensitiveEquality : public TextApi, public ::testing::WithParamInterface<EqualCase> {};

TEST_P(CaseInsensitiveEquality, FoldsLettersOnly) {
  const EqualCase& c = GetParam();
  EXPECT_EQ(lstrcmpiA(c.a, c.b) == 0, c.equal);
  EXPECT_EQ(lstrcmpiA(c.b, c.a) == 0, c.equal);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, CaseInsensitiveEquality,
    ::testing::Values(EqualCase{"SameText", "C:\\WINDOWS", "C:\\WINDOWS", true},
                      EqualCase{"OtherCase", "C:\\WINDOWS\\FONTS", "c:\\windows\\fonts", true},
                      EqualCase{"BothEmpty", "", "", true},
                      EqualCase{"Prefix", "C:\\WINDOWS", "C:\\WINDOWS\\", false},
                      EqualCase{"OtherLetter", "C:\\WINNT", "C:\\WINNS", false},
                      EqualCase{"BracketIsNoLetter", "[", "{", false},
                      EqualCase{"AtIsNoLetter", "@", "`", false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(TextApi, ComparisonsOrderAsciiTheWayWindowsDoes) {
  EXPECT_LT(lstrcmpiA("a", "B"), 0);
  EXPECT_GT(lstrcmpiA("abc", "ab"), 0);
  EXPECT_LT(lstrcmpiA("_", "A"), 0);
  EXPECT_LT(lstrcmpA("a", "A"), 0);  // lower case first
  EXPECT_LT(lstrcmpA("A", "b"), 0);  // letters before case
  EXPECT_LT(lstrcmpA("~", "0"), 0);  // punctuation before digits
  EXPECT_EQ(lstrcmpA("C:\\X", "C:\\X"), 0);
  EXPECT_LT(lstrcmpiA(nullptr, "a"), 0);
  EXPECT_GT(lstrcmpiA("a", nullptr), 0);
  EXPECT_EQ(lstrcmpiA(nullptr, nullptr), 0);
}

TEST_F(TextApi, LatinLettersFoldInCodePage1252) {
  REQUIRE_CODE_PAGE(1252);
  EXPECT_EQ(lstrcmpiA("\xc9t\xe9", "\xe9T\xc9"), 0);  // Été
  EXPECT_EQ(lstrcmpiA("\x8a\x9f", "\x9a\xff"), 0);    // Š Ÿ
  EXPECT_NE(lstrcmpiA("\xd7", "\xf7"), 0);            // × and ÷ are no letters
}

TEST_F(TextApi, TrailBytesAreNotFoldedInCodePage932) {
  REQUIRE_CODE_PAGE(932);
  // 0x83 0x41 and 0x83 0x61 are two different katakana, not "A" and "a".
  EXPECT_NE(lstrcmpiA("\x83\x41", "\x83\x61"), 0);
  EXPECT_EQ(lstrcmpiA("C:\\\x83\x41X", "c:\\\x83\x41x"), 0);
}

std::string Format(const char* format, ...) {
  char buffer[1100];
  std::memset(buffer, 'x', sizeof buffer);
  va_list args;
  va_start(args, format);
  int n = wvsprintfA(buffer, format, args);
  va_end(args);
  EXPECT_EQ(n, static_cast<int>(std::strlen(buffer)));
  return buffer;
}

TEST_F(TextApi, TheModulesFormatsJoinTheirParts) {
  EXPECT_EQ(Format("%s\\%s", "C:\\WINDOWS", "FONTS"), "C:\\WINDOWS\\FONTS");
  EXPECT_EQ(Format("%s%s", "C:\\", "SYSTEM"), "C:\\SYSTEM");
  EXPECT_EQ(Format("%s\\migrate.inf", "C:\\$WIN_NT$.~BT"), "C:\\$WIN_NT$.~BT\\migrate.inf");
  EXPECT_EQ(Format("~%X~", 0xBEEFu), "~BEEF~");
  // Bytes of two-byte characters pass unchanged, a trail byte 0x5C included.
  EXPECT_EQ(Format("%s\\%s", "C:\\\x95\x5c", "\x83\x41"), "C:\\\x95\x5c\\\x83\x41");
}

TEST_F(TextApi, NumberConversionsWidthsAndFlags) {
  EXPECT_EQ(Format("%d|%u|%i", -42, 4000000000u, 7), "-42|4000000000|7");
  EXPECT_EQ(Format("%x|%X|%#x|%lX", 0xabu, 0xabu, 255u, 0xDEADBEEFu), "ab|AB|0xff|DEADBEEF");
  EXPECT_EQ(Format("%5d|%-5d|%05d|%05d", 42, 42, 42, -42), "   42|42   |00042|-0042");
  EXPECT_EQ(Format("%08lx|%hd|%hu", 0x1234u, -5, 65535), "00001234|-5|65535");
#if !defined(_WIN32)
  // 'h' takes the low 16 bits of the argument; Wine prints the whole argument.
  EXPECT_EQ(Format("%hd|%hu", 70000, 70000), "4464|4464");
#endif
  EXPECT_EQ(Format("%.3d|%-05d", 7, 3), "007|3    ");
}

TEST_F(TextApi, TextAndCharacterConversions) {
  EXPECT_EQ(Format("%c%c|%%|%10s|%-4s|", 'O', 'K', "r", "l"), "OK|%|         r|l   |");
  EXPECT_EQ(Format("%.2s|%6.2s", "abcdef", "abcd"), "ab|    ab");
  EXPECT_EQ(Format("%s", static_cast<const char*>(nullptr)), "(null)");
  EXPECT_EQ(Format("%c%c", 0x82, 0x60), "\x82\x60");
}

TEST_F(TextApi, AnUnknownConversionGivesItsCharacter) { EXPECT_EQ(Format("%q|%d", 5), "q|5"); }

// At the 1,024-byte limit: at most 1,023 bytes and a terminator are stored, and an output that
// fills the 1,023 bytes gives 1024 whether it was whole or cut (Wine's answers for outputs of
// 1,021 / 1,022 / 1,023 / 1,024 bytes are 1021 / 1022 / 1024 / 1024).
struct LimitCase {
  size_t outputBytes;
  int result;
  size_t stored;
};

class FormatLimit : public TextApi, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(FormatLimit, StoresAtMost1023BytesAndAnswers1024OnceTheyAreFull) {
  const LimitCase& c = GetParam();
  std::string text(c.outputBytes, 'a');
  char buffer[2100];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(wsprintfA(buffer, "%s", text.c_str()), c.result);
  EXPECT_EQ(std::strlen(buffer), c.stored);
  EXPECT_EQ(buffer[c.stored + 1], 'x');
}

INSTANTIATE_TEST_SUITE_P(Bytes, FormatLimit,
                         ::testing::Values(LimitCase{1021, 1021, 1021}, LimitCase{1022, 1022, 1022},
                                           LimitCase{1023, 1024, 1023}, LimitCase{1024, 1024, 1023},
                                           LimitCase{2000, 1024, 1023}),
                         [](const auto& info) {
                           return "Output" + std::to_string(info.param.outputBytes);
                         });

// The module's report path: a working directory of 1,012 bytes and "\migrate.inf" give 1024 for
// a path cut to "...\migrate.in"; the result alone cannot tell it from a whole path.
TEST_F(TextApi, ACutReportPathGivesTheLengthOfAWholeOne) {
  std::string directory(1012, 'd');
  char buffer[1100];
  EXPECT_EQ(wsprintfA(buffer, "%s\\migrate.inf", directory.c_str()), 1024);
  EXPECT_EQ(std::string(buffer + 1012), "\\migrate.in");
}

// lstrcmpA and lstrcmpiA sort linguistically: an expansion sorts as its letters, a text before
// any longer one it starts, case and width only where nothing else differs.
TEST_F(TextApi, LinguisticOrder) {
  REQUIRE_CODE_PAGE(1252);
  EXPECT_GT(lstrcmpiA("\xdf", "s"), 0);
  EXPECT_LT(lstrcmpiA("\xdf", "st"), 0);
  EXPECT_LT(lstrcmpiA("\xe6", "af"), 0);
  EXPECT_EQ(lstrcmpA("\xdf", "ss"), 0);
  EXPECT_LT(lstrcmpA("\xdf", "SS"), 0);
  EXPECT_LT(lstrcmpA("e\xe9", "E\xe9"), 0);
  EXPECT_GT(lstrcmpA("e\xe9", "Ee"), 0);  // the accent outranks the case before it
  EXPECT_LT(lstrcmpA("\xe9", "f"), 0);
  EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE,
                           "Gro\xdf"
                           "kunden",
                           -1, "GROSSKUNDEN", -1),
            CSTR_EQUAL);
  EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, 0, "abcd", 3, "ABC", -1), CSTR_LESS_THAN);
}

struct FoldCase {
  const char* label;
  UINT codePage;
  const char* a;
  const char* b;
  bool equal;
};

class Folding : public TextApi, public ::testing::WithParamInterface<FoldCase> {};

TEST_P(Folding, LettersFoldWhereThePageHasBothCases) {
  const FoldCase& c = GetParam();
  REQUIRE_CODE_PAGE(c.codePage);
  EXPECT_EQ(lstrcmpiA(c.a, c.b) == 0, c.equal);
  EXPECT_EQ(lstrcmpiA(c.b, c.a) == 0, c.equal);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, Folding,
    ::testing::Values(
        // Full-width A/a and W/w, Greek Alpha/alpha, Cyrillic Ze/ze in 932.
        FoldCase{"FullWidthLetters932", 932, "C:\\\x82\x60\x82\x76", "c:\\\x82\x81\x82\x97", true},
        FoldCase{"GreekLetters932", 932, "\x83\x9f", "\x83\xbf", true},
        FoldCase{"CyrillicLetters932", 932, "\x84\x48", "\x84\x78", true},
        // Full-width A against ASCII A: another character, not another case.
        FoldCase{"FullWidthIsNotAscii932", 932, "\x82\x60", "A", false},
        // Two forms of one character in 932 (NEC and IBM rows) are one character.
        FoldCase{"DuplicateForms932", 932, "\xfa\x4a", "\x87\x54", true},
        FoldCase{"FullWidthLetters950", 950, "\xa2\xcf", "\xa2\xe9", true},
        FoldCase{"CyrillicLetters1251", 1251, "\xc6\xc0", "\xe6\xe0", true},
        FoldCase{"GreekLetters1253", 1253, "\xc1\xd9", "\xe1\xf9", true},
        FoldCase{"CentralEuropeanLetters1250", 1250, "\x8a\xa3", "\x9a\xb3", true},
        // The soft hyphen has no weight in the comparison.
        FoldCase{"SoftHyphenIsPassedOver1252", 1252,
                 "C:\\WIN\xad"
                 "DOWS",
                 "c:\\windows", true},
        // A linguistic comparison: one character stands for two letters, and only there.
        FoldCase{"SharpSIsTwoLetters1252", 1252,
                 "Gro\xdf"
                 "kunden",
                 "GROSSKUNDEN", true},
        FoldCase{"AeLigatureIsTwoLetters1252", 1252,
                 "\xc6"
                 "bleskiver",
                 "AEBLESKIVER", true},
        FoldCase{"SharpSIsTwoLetters1250", 1250, "\xdf", "SS", true},
        FoldCase{"SharpSIsNotOneLetter1252", 1252, "\xdf", "s", false},
        FoldCase{"UmlautIsNoTwoLetters1252", 1252, "\xe4", "ae", false},
        FoldCase{"AccentIsNoCase1252", 1252, "\xe9", "e", false},
        // The squared unit signs of the East Asian pages are their letters.
        FoldCase{"SquaredUnitIsItsLetters932", 932, "\x87\x73", "KG", true}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
