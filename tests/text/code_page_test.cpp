// The character operations over the ANSI code page, in single-byte mode and in the double-byte
// pages. Natively the stand-in's page is set per test; under Wine the process's page is fixed
// by its locale and the other pages' cases skip.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/test_platform.h"
#include "text/code_page.h"

#if !defined(_WIN32)
#include "winhost/host.h"
#endif

namespace {

std::string PageName(UINT cp) { return "cp" + std::to_string(cp); }

// ---- Selection --------------------------------------------------------------------------------

struct SelectionCase {
  UINT cp;
  // What ActiveCodePage.codePage must hold, which for a single-byte page is 0 and not the page's
  // own number.
  UINT selected;  // 0: single-byte mode
  LCID localeId;
  unsigned leadFirst, leadLast;  // one lead-byte range of the page (0: none)
  unsigned notLead;              // a byte >= 0x80 that is no lead byte (0: none to show)
  bool kanaB1;                   // 0xB1 counts as a one-byte kana character
};

class Selection : public testing::TestWithParam<SelectionCase> {};

// Each case first asks for its page with REQUIRE_CODE_PAGE; the expectations below mean nothing
// under another one.
TEST_P(Selection, TakesTheBuiltInRulesOfTheSystemPage) {
  const SelectionCase& c = GetParam();
  REQUIRE_CODE_PAGE(c.cp);
  EXPECT_EQ(ActiveCodePage.codePage, c.selected);
  EXPECT_EQ(ActiveCodePage.localeId, c.localeId);
  // The terminator must not count as a lead byte, or walking would step over the end of the text.
  EXPECT_FALSE(IsLeadByte(0));
  if (c.leadFirst) {
    EXPECT_TRUE(IsLeadByte(static_cast<unsigned char>(c.leadFirst)));
    EXPECT_TRUE(IsLeadByte(static_cast<unsigned char>(c.leadLast)));
    // The byte just below the range, 0x80 for the four double-byte pages here.
    EXPECT_FALSE(IsLeadByte(static_cast<unsigned char>(c.leadFirst - 1)));
  } else {
    for (int b = 0; b < 256; ++b) EXPECT_FALSE(IsLeadByte(static_cast<unsigned char>(b))) << b;
    // A first value of 0 marks an unused case range, so here there are none.
    EXPECT_EQ(ActiveCodePage.caseRanges[0].first, 0u);
  }
  // For 932 this is 0xA0, just past the first range; for 936 and 950 it is 0xFF, just past their
  // single range.
  if (c.notLead) {
    EXPECT_FALSE(IsLeadByte(static_cast<unsigned char>(c.notLead)));
  }
  // 0xB1 is a character of its own in 932 but a lead byte in 936, 949 and 950, so the table must
  // follow the page.
  EXPECT_EQ(ActiveCodePage.kana[0xB1], c.kanaB1);
}

INSTANTIATE_TEST_SUITE_P(Pages, Selection,
                         testing::Values(SelectionCase{1252, 0, 0, 0, 0, 0, false},
                                         SelectionCase{932, 932, 1041, 0x81, 0x9F, 0xA0, true},
                                         SelectionCase{936, 936, 2052, 0x81, 0xFE, 0xFF, false},
                                         SelectionCase{949, 949, 1042, 0x81, 0xFE, 0x80, false},
                                         SelectionCase{950, 950, 1028, 0x81, 0xFE, 0xFF, false}),
                         [](const testing::TestParamInfo<SelectionCase>& i) {
                           return PageName(i.param.cp);
                         });

TEST(Selection, ShiftJisHasTwoLeadRangesAndTheKanaBetween) {
  REQUIRE_CODE_PAGE(932);
  // The second range runs from 0xE0 to 0xFC; 0xFD is the first byte past it.
  EXPECT_TRUE(IsLeadByte(0xE0));
  EXPECT_TRUE(IsLeadByte(0xFC));
  EXPECT_FALSE(IsLeadByte(0xFD));
  // Kana must not be lead bytes as well, or the byte after one would be swallowed as its trail
  // byte.
  for (int b = 0xA1; b <= 0xDF; ++b) {
    EXPECT_FALSE(IsLeadByte(static_cast<unsigned char>(b))) << b;
    EXPECT_TRUE(ActiveCodePage.kana[b]) << b;
  }
  // The neighbours on both sides: 0xA0 is neither kana nor lead byte, 0xE0 already opens the
  // second lead range.
  EXPECT_FALSE(ActiveCodePage.kana[0xA0]);
  EXPECT_FALSE(ActiveCodePage.kana[0xE0]);
}

#if !defined(_WIN32)
// Pages outside the built-in table: the platform's description decides, natively only since
// Wine's page comes from its locale.
TEST(Selection, UnknownDoubleBytePageTakesThePlatformLeadBytes) {
  ASSERT_TRUE(UseCodePage(51949));
  CPINFO info = {};
  ASSERT_TRUE(GetCPInfo(51949, &info));
  // The lead-byte expectations below rest on the platform's description starting at 0xA1, so the
  // test stops here if it does not.
  ASSERT_EQ(info.LeadByte[0], 0xA1);
  EXPECT_EQ(ActiveCodePage.codePage, 51949u);
  // CPINFO describes lead bytes but no locale or case ranges, so these stay zero for a page
  // outside the table.
  EXPECT_EQ(ActiveCodePage.localeId, 0u);
  EXPECT_FALSE(IsLeadByte(0xA0));
  EXPECT_TRUE(IsLeadByte(0xA1));
  EXPECT_TRUE(IsLeadByte(0xFE));
  EXPECT_EQ(ActiveCodePage.caseRanges[0].first, 0u);
  EXPECT_FALSE(ActiveCodePage.kana[0xB1]);
}

TEST(Selection, JohabTakesTheBuiltInRangesOverThePlatforms) {
  ASSERT_TRUE(UseCodePage(1361));
  EXPECT_EQ(ActiveCodePage.codePage, 1361u);
  EXPECT_TRUE(IsLeadByte(0x81));
  EXPECT_TRUE(IsLeadByte(0xD8));
  // 0xD4 lies in a gap between lead ranges, so a single range from 0x81 up would be wrong.
  EXPECT_FALSE(IsLeadByte(0xD4));
  // A page of the built-in table may have case ranges and still no locale.
  EXPECT_EQ(ActiveCodePage.localeId, 0u);
  EXPECT_EQ(ActiveCodePage.caseRanges[1].first, 0xDA5Fu);
}

TEST(Selection, SingleBytePageOutsideTheTableGivesSingleByteMode) {
  ASSERT_TRUE(UseCodePage(1250));
  // The page is accepted, but 1250 itself is not kept: 0 stands for any single-byte page.
  EXPECT_EQ(ActiveCodePage.codePage, 0u);
  for (int b = 0; b < 256; ++b) EXPECT_FALSE(IsLeadByte(static_cast<unsigned char>(b))) << b;
}

TEST(Selection, ResetReturnsToSingleByteMode) {
  // Page 932 is chosen first because 0x82 is a lead byte and 0xB1 a kana there; both checks below
  // would fail if the tables outlived the reset.
  ASSERT_TRUE(UseCodePage(932));
  ResetCodePage();
  EXPECT_EQ(ActiveCodePage.codePage, 0u);
  EXPECT_FALSE(IsLeadByte(0x82));
  EXPECT_FALSE(ActiveCodePage.kana[0xB1]);
}
#endif

// ---- Walking text ----------------------------------------------------------------------------

// A two-byte character whose trail byte is the backslash, then a real backslash and 'a'.
struct TrailCase {
  UINT cp;
  unsigned char lead;
};

class TrailBackslash : public testing::TestWithParam<TrailCase> {};

TEST_P(TrailBackslash, IsPartOfItsCharacterNotASeparator) {
  const TrailCase& c = GetParam();
  REQUIRE_CODE_PAGE(c.cp);
  // Four bytes but three characters: the pair, a backslash and 'a'. The cast is needed because a
  // brace list does not accept an unsigned char variable as a char.
  const char s[] = {static_cast<char>(c.lead), 0x5C, 0x5C, 0x61, 0};
  EXPECT_EQ(CharCount(s), 3u);
  EXPECT_EQ(ByteLength(s), 4u);
  // A pair's value is lead * 256 + trail, so 0x95 0x5C in page 932 is 0x955C.
  EXPECT_EQ(CharValue(s), c.lead * 256u + 0x5C);
  EXPECT_EQ(NextChar(s), s + 2);
  // A search byte by byte would stop at s + 1, inside the first character, and split a path there.
  EXPECT_EQ(FindChar(s, 0x5C), s + 2);
  EXPECT_EQ(FindChar(s, c.lead * 256u + 0x5C), s);
  // Looking for 0 finds the terminator, as strchr does.
  EXPECT_EQ(FindChar(s, 0), s + 4);
  EXPECT_EQ(FindChar(s, 0x62), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Pages, TrailBackslash,
                         testing::Values(TrailCase{932, 0x95}, TrailCase{936, 0x81},
                                         TrailCase{949, 0xB0}, TrailCase{950, 0xB3}),
                         [](const testing::TestParamInfo<TrailCase>& i) {
                           return PageName(i.param.cp);
                         });

TEST(Walking, SingleByteModeTakesEveryByteAlone) {
  REQUIRE_CODE_PAGE(1252);
  // The bytes of the 932 case above, here read as four characters, so the first backslash is found
  // one byte earlier.
  const char s[] = "\x95\x5C\x5C\x61";
  EXPECT_EQ(CharCount(s), 4u);
  EXPECT_EQ(FindChar(s, 0x5C), s + 1);
  EXPECT_EQ(NextChar(s), s + 1);
  // The value is that of the unsigned byte; a signed char must not be extended to a large number.
  EXPECT_EQ(CharValue(s), 0x95u);
}

TEST(Walking, NextCharStaysOnTheTerminator) {
  REQUIRE_CODE_PAGE(1252);
  const char s[] = "";
  // A loop that advances with NextChar therefore cannot run past the end.
  EXPECT_EQ(NextChar(s), s);
}

class IncompleteCharacter : public testing::TestWithParam<UINT> {};

TEST_P(IncompleteCharacter, EndsTheTextTheWayEachOperationSays) {
  REQUIRE_CODE_PAGE(GetParam());
  // 0x82 is a lead byte in all four pages, and the terminator stands where its trail byte should
  // be.
  const char s[] = {0x61, static_cast<char>(0x82), 0};
  // The broken character is not counted as a character, but its byte still counts in the length.
  EXPECT_EQ(CharCount(s), 1u);
  EXPECT_EQ(ByteLength(s), 2u);
  // Unlike in whole text, looking for the terminator gives null here, so a caller using FindChar
  // to reach the end must be ready for that.
  EXPECT_EQ(FindChar(s, 0), nullptr);
  EXPECT_EQ(FindChar(s, 0x8200), nullptr);
  // The terminator is taken as the trail byte, 0x82 * 256 + 0, yet the search above does not find
  // that value.
  EXPECT_EQ(CharValue(s + 1), 0x8200u);
  // Steps over the lead byte alone and lands on the terminator, not beyond it.
  EXPECT_EQ(NextChar(s + 1), s + 2);
  // Comparing ends at the broken character, so the text equals "a" from either side.
  EXPECT_EQ(CompareNoCase(s, "a"), 0);
  EXPECT_EQ(CompareNoCase("a", s), 0);
  char d[8];
  memset(d, 0x7F, sizeof d);
  EXPECT_EQ(CopyChars(d, s, 5), d);
  // Five characters give six bytes: 'a', two zeros in place of the broken pair, then one zero for
  // each of the three left. The lone lead byte is not copied, and the last two bytes keep the
  // fill.
  const char expected[] = {0x61, 0, 0, 0, 0, 0, 0x7F, 0x7F};
  EXPECT_EQ(memcmp(d, expected, sizeof d), 0);
}

INSTANTIATE_TEST_SUITE_P(Pages, IncompleteCharacter, testing::Values(932u, 936u, 949u, 950u),
                         [](const testing::TestParamInfo<UINT>& i) { return PageName(i.param); });

// ---- Copying ---------------------------------------------------------------------------------

struct CopyCase {
  const char* name;
  UINT cp;
  const char* source;
  // Counted in characters, not bytes, so a destination may need twice as many bytes as the count.
  size_t count;
  const char* written;  // the bytes written, in full
  // Given apart because the expected bytes may hold zeros, at which strlen would stop.
  size_t writtenLength;
};

class Copying : public testing::TestWithParam<CopyCase> {};

TEST_P(Copying, WritesWholeCharactersThenZeroFillsAfterTheTerminator) {
  const CopyCase& c = GetParam();
  REQUIRE_CODE_PAGE(c.cp);
  char d[16];
  // The fill value appears in none of the expected results, so a byte written past the end shows.
  memset(d, 0x7F, sizeof d);
  EXPECT_EQ(CopyChars(d, c.source, c.count), d);
  EXPECT_EQ(std::string(d, c.writtenLength), std::string(c.written, c.writtenLength));
  EXPECT_EQ(d[c.writtenLength], 0x7F) << "wrote past the count";
}

// In TwoByteCharactersCounted two pairs use up two of the three counts and the terminator the
// third, 2 + 2 + 1 = 5 bytes. In TrailByteIsNoTerminator the literal is split because 'a' is a hex
// digit and would join the escape before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Copying,
    testing::Values(CopyCase{"ZeroFillAfterTerminator", 1252, "ab", 5, "ab\0\0\0", 5},
                    CopyCase{"NoTerminatorWhenCountRunsOut", 1252, "abc", 2, "ab", 2},
                    CopyCase{"CountZeroWritesNothing", 1252, "abc", 0, "", 0},
                    CopyCase{"TwoByteCharacterCopiedWhole", 932, "\x82\x60z", 1, "\x82\x60", 2},
                    CopyCase{"TwoByteCharactersCounted", 950, "\xA4\x40\xA4\x41", 3,
                             "\xA4\x40\xA4\x41\0", 5},
                    CopyCase{"TrailByteIsNoTerminator", 949,
                             "\xB0\x5C"
                             "a",
                             2,
                             "\xB0\x5C"
                             "a",
                             3}),
    [](const testing::TestParamInfo<CopyCase>& i) { return std::string(i.param.name); });

// ---- Folding and comparing -------------------------------------------------------------------

struct FoldCase {
  const char* name;
  UINT cp;
  // In the form CharValue returns: one byte, or lead * 256 + trail.
  unsigned value;
  unsigned folded;
};

class Folding : public testing::TestWithParam<FoldCase> {};

TEST_P(Folding, FoldsAsciiItselfAndTwoByteCharactersThroughThePlatform) {
  const FoldCase& c = GetParam();
  REQUIRE_CODE_PAGE(c.cp);
  EXPECT_EQ(FoldLower(c.value), c.folded);
}

// Upper-half single bytes stay as they are, even 0xC4 in 1252, which is a letter with a small
// form. The distance between capital and small differs by page: 0x21 in 932 (0x8260 to 0x8281),
// 0x20 in 936. In 950 it is 0x1A for A, but W goes from 0xA2E5 to 0xA340, under another lead byte,
// so one offset cannot serve the whole alphabet.
INSTANTIATE_TEST_SUITE_P(
    Cases, Folding,
    testing::Values(FoldCase{"AsciiCapital1252", 1252, 0x5A, 0x7A},
                    FoldCase{"AsciiCapital932", 932, 0x41, 0x61},
                    FoldCase{"AsciiSmallStays", 936, 0x7A, 0x7A},
                    FoldCase{"UpperHalfStays1252", 1252, 0xC4, 0xC4},
                    FoldCase{"UpperHalfStays932", 932, 0xC4, 0xC4},
                    FoldCase{"UpperHalfStays949", 949, 0xC4, 0xC4},
                    FoldCase{"SingleByteModeLeavesPairs", 1252, 0x8260, 0x8260},
                    FoldCase{"FullWidthA932", 932, 0x8260, 0x8281},
                    FoldCase{"FullWidthSmallStays932", 932, 0x8281, 0x8281},
                    FoldCase{"GreekAlpha932", 932, 0x839F, 0x83BF},
                    FoldCase{"NoLeadByteNoMapping932", 932, 0x4142, 0x4142},
                    FoldCase{"FullWidthA936", 936, 0xA3C1, 0xA3E1},
                    FoldCase{"FullWidthA949", 949, 0xA3C1, 0xA3E1},
                    FoldCase{"FullWidthA950", 950, 0xA2CF, 0xA2E9},
                    FoldCase{"FullWidthW950", 950, 0xA2E5, 0xA340}),
    [](const testing::TestParamInfo<FoldCase>& i) { return std::string(i.param.name); });

struct CompareCase {
  const char* name;
  UINT cp;
  const char* a;
  const char* b;
  int result;
};

class Comparing : public testing::TestWithParam<CompareCase> {};

TEST_P(Comparing, OrdersByFoldedCharacterValues) {
  const CompareCase& c = GetParam();
  REQUIRE_CODE_PAGE(c.cp);
  EXPECT_EQ(CompareNoCase(c.a, c.b), c.result);
  // Swapping the texts must turn the sign; results are exactly -1, 0 or 1.
  EXPECT_EQ(CompareNoCase(c.b, c.a), -c.result);
}

// Folding to small letters puts the underscore, 0x5F, before 'A', which folds to 0x61; unfolded,
// 0x41 would come first. Full-width Greek stays distinct here although FoldLower maps 0x839F to
// 0x83BF, so the two do not fold alike. In TrailByteNotFolded932 the trail bytes 0x41 and 0x61
// look like 'A' and 'a' but belong to different characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, Comparing,
    testing::Values(CompareCase{"SectionNameAnyCase", 1252, "Handled", "HANDLED", 0},
                    CompareCase{"SectionNameAnyCase932", 932, "Handled", "hANDLED", 0},
                    CompareCase{"SmallBeforeCapital", 1252, "a", "B", -1},
                    CompareCase{"EmptyFirst", 1252, "", "A", -1},
                    CompareCase{"UnderscoreBeforeLetters", 1252, "_", "a", -1},
                    CompareCase{"UnderscoreBeforeCapitals", 949, "_", "A", -1},
                    CompareCase{"PrefixFirst", 936, "Hand", "handled", -1},
                    CompareCase{"NoFoldingBeyondAscii", 1252, "\xC4", "\xE4", -1},
                    CompareCase{"FullWidthLatinFolds932", 932, "\x82\x60", "\x82\x81", 0},
                    CompareCase{"FullWidthGreekDoesNot932", 932, "\x83\x9F", "\x83\xBF", -1},
                    CompareCase{"TrailByteNotFolded932", 932, "\x82\x41", "\x82\x61", -1},
                    CompareCase{"FullWidthLatinFolds936", 936, "x\xA3\xC1", "X\xA3\xE1", 0},
                    CompareCase{"FullWidthLatinFolds949", 949, "\xA3\xDA", "\xA3\xFA", 0},
                    CompareCase{"FirstRange950", 950, "\xA2\xCF", "\xA2\xE9", 0},
                    CompareCase{"SecondRange950", 950, "\xA2\xE5", "\xA3\x40", 0},
                    CompareCase{"TwoByteAboveOneByte932", 932, "\x88\x9F", "z", 1}),
    [](const testing::TestParamInfo<CompareCase>& i) { return std::string(i.param.name); });

// ---- Printable characters --------------------------------------------------------------------

struct PrintableCase {
  const char* name;
  UINT cp;
  unsigned value;
  bool printable;
};

class Printable : public testing::TestWithParam<PrintableCase> {};

// Single bytes are printable from 0x20 to 0x7E, and where the page has kana those too.
TEST_P(Printable, AsciiAndKanaByRuleTwoByteCharactersByThePlatform) {
  const PrintableCase& c = GetParam();
  REQUIRE_CODE_PAGE(c.cp);
  EXPECT_EQ(IsPrintableChar(c.value), c.printable);
}

// LatinCapitalNotByRule gives false although 0xC4 is a visible letter in 1252: the rule knows
// ASCII and kana alone among single bytes. 0x4142 is refused in 932 because 0x41 is no lead byte,
// so the value is not one character, and 0x8260 is refused in 1252 because single-byte mode has no
// pairs.
INSTANTIATE_TEST_SUITE_P(
    Cases, Printable,
    testing::Values(
        PrintableCase{"Space", 1252, 0x20, true}, PrintableCase{"Tilde", 932, 0x7E, true},
        PrintableCase{"Tab", 1252, 0x09, false}, PrintableCase{"Delete", 936, 0x7F, false},
        PrintableCase{"LatinCapitalNotByRule", 1252, 0xC4, false},
        PrintableCase{"KanaIn932", 932, 0xB1, true}, PrintableCase{"NoKanaIn936", 936, 0xB1, false},
        PrintableCase{"NoKanaInSingleByteMode", 1252, 0xB1, false},
        PrintableCase{"PairInSingleByteMode", 1252, 0x8260, false},
        PrintableCase{"FullWidthA932", 932, 0x8260, true},
        PrintableCase{"IdeographicSpace932", 932, 0x8140, true},
        PrintableCase{"Hiragana932", 932, 0x82A0, true},
        PrintableCase{"TwoCharactersAreNotOne932", 932, 0x4142, false},
        PrintableCase{"FullWidthA936", 936, 0xA3C1, true},
        PrintableCase{"Hangul949", 949, 0xB0A1, true},
        PrintableCase{"Ideograph950", 950, 0xA440, true}),
    [](const testing::TestParamInfo<PrintableCase>& i) { return std::string(i.param.name); });

}  // namespace
