// The national-language functions as the module and the stand-in's readers use them. The same
// cases run against the stand-in natively and against Wine's kernel32 in the Windows build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_platform.h"

namespace {

constexpr DWORD ErrorInvalidFlags = 1004;

// Makes byte strings readable in failure messages: 82 A0 gives "82 A0". The loop variable is
// unsigned because a plain char of 0x80 or more may be negative, and shifting it would index
// before the digits.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Takes the four nibbles from the top down (shifts 12, 8, 4, 0), so each unit has four digits:
// 0x61 gives "0061".
std::string HexWide(const std::vector<WCHAR>& units) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (WCHAR u : units) {
    if (!out.empty()) out += ' ';
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(u >> shift) & 15];
  }
  return out;
}

#if defined(_WIN32)
TEST(AnsiCodePage, FollowsTheWineProcessLocale) {
  const char* expected = std::getenv("MIGRATE_WINE_CODEPAGE");
  // The expected page comes from the environment, so a run started without it has nothing to
  // compare with and is skipped.
  if (!expected) GTEST_SKIP() << "not started through wine-run.sh";
  EXPECT_EQ(GetACP(), static_cast<UINT>(std::atoi(expected)))
      << "the locale for this page is missing: run scripts/setup-machine.sh";
}
#endif

// ---- GetCPInfo -------------------------------------------------------------------------------

struct CpInfoCase {
  UINT cp;
  UINT maxCharSize;
  // Each range is two bytes, first and last, both included: 932 has 81-9F and E0-FC. A page
  // without lead bytes has an empty string.
  std::string leadBytes;  // the ranges as reported, up to the zero pair
};

class CodePageInfo : public testing::TestWithParam<CpInfoCase> {};

TEST_P(CodePageInfo, DescribesLeadByteRanges) {
  const CpInfoCase& c = GetParam();
  CPINFO info;
  // The struct is filled with a nonzero byte, so a field the call leaves unwritten, the zero pair
  // among them, cannot pass for a zero the call put there.
  memset(&info, 0xEE, sizeof info);
  ASSERT_TRUE(GetCPInfo(c.cp, &info));
  EXPECT_EQ(info.MaxCharSize, c.maxCharSize);
  EXPECT_EQ(info.DefaultChar[0], '?');
  std::string ranges;
  int i = 0;
  // Stops at the first zero byte or at the end of the array, so a table without a terminator is
  // not read past its end.
  for (; i < MAX_LEADBYTES && info.LeadByte[i]; ++i)
    ranges.push_back(static_cast<char>(info.LeadByte[i]));
  EXPECT_EQ(Hex(ranges), Hex(c.leadBytes));
  // The loop has already seen a zero at i; this checks the second of the pair. For 932 that is i =
  // 4 and byte 5. With no room for a second byte there is nothing to check.
  if (i + 1 < MAX_LEADBYTES) {
    EXPECT_EQ(info.LeadByte[i + 1], 0) << "ranges end in a zero pair";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, CodePageInfo,
    testing::Values(CpInfoCase{1252, 1, ""}, CpInfoCase{932, 2, "\x81\x9F\xE0\xFC"},
                    CpInfoCase{936, 2, "\x81\xFE"}, CpInfoCase{949, 2, "\x81\xFE"},
                    CpInfoCase{950, 2, "\x81\xFE"}, CpInfoCase{65001, 4, ""}),
    [](const testing::TestParamInfo<CpInfoCase>& i) { return "cp" + std::to_string(i.param.cp); });

TEST(CodePageInfo, AnsiAliasDescribesTheSystemPage) {
  CPINFO acp = {}, direct = {};
  ASSERT_TRUE(GetCPInfo(CP_ACP, &acp));
  ASSERT_TRUE(GetCPInfo(GetACP(), &direct));
  EXPECT_EQ(acp.MaxCharSize, direct.MaxCharSize);
  // The length is given because the array holds zeros; a string built from the pointer alone would
  // stop at the first and leave the rest uncompared.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(acp.LeadByte), MAX_LEADBYTES),
            std::string(reinterpret_cast<char*>(direct.LeadByte), MAX_LEADBYTES));
}

TEST(CodePageInfo, UnknownPageFails) {
  CPINFO info;
  // Clears the last error, so the value read below must come from this call.
  SetLastError(0);
  EXPECT_FALSE(GetCPInfo(12345, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CodePageInfo, JohabIsDoubleByte) {
  // Windows' Johab leads with 0x84-0xD3; the later ranges differ between Wine and glibc.
  CPINFO info = {};
  ASSERT_TRUE(GetCPInfo(1361, &info));
  EXPECT_EQ(info.MaxCharSize, 2u);
  EXPECT_EQ(info.LeadByte[0], 0x84);
  EXPECT_EQ(info.LeadByte[1], 0xD3);
}

// ---- MultiByteToWideChar ---------------------------------------------------------------------

struct DecodeCase {
  const char* name;
  UINT cp;
  DWORD flags;
  std::string bytes;
  int length;               // -1: through the terminator
  std::vector<WCHAR> wide;  // empty: the call fails
  // Compared only when wide is empty.
  DWORD error;
};

class Decoding : public testing::TestWithParam<DecodeCase> {};

// An empty wide vector marks a row that must fail, and the test returns early for it. For the
// others the canary set before the call must still be the last error afterwards. The conversion is
// then repeated as a size query, with no buffer and size 0, which must return the same count.
TEST_P(Decoding, GivesTheUtf16OfEachCharacter) {
  const DecodeCase& c = GetParam();
  WCHAR out[16] = {};
  SetLastError(kLastErrorCanary);
  // c_str() supplies the terminator that a length of -1 relies on.
  int n = MultiByteToWideChar(c.cp, c.flags, c.bytes.c_str(), c.length, out, 16);
  if (c.wide.empty()) {
    EXPECT_EQ(n, 0);
    EXPECT_EQ(GetLastError(), c.error);
    return;
  }
  ASSERT_GT(n, 0) << GetLastError();
  EXPECT_EQ(GetLastError(), kLastErrorCanary) << "a conversion that succeeds sets no last error";
  EXPECT_EQ(HexWide(std::vector<WCHAR>(out, out + n)), HexWide(c.wide));
  EXPECT_EQ(MultiByteToWideChar(c.cp, c.flags, c.bytes.c_str(), c.length, nullptr, 0), n)
      << "the size query agrees";
}

// Fills the error column of rows that succeed, whose last error is compared with kLastErrorCanary
// instead.
const DWORD NoError = 0;

INSTANTIATE_TEST_SUITE_P(
    Cases, Decoding,
    testing::Values(
        DecodeCase{"Hiragana932", 932, 0, "\x82\xA0", 2, {0x3042}, NoError},
        DecodeCase{"KanaAndAscii932",
                   932,
                   0,
                   "\xB1"
                   "a",
                   2,
                   {0xFF71, 0x61},
                   NoError},
        DecodeCase{"TrailBackslash932", 932, 0, "\x95\x5C\x5C", 3, {0x8868, 0x5C}, NoError},
        DecodeCase{"Ideograph936", 936, 0, "\xB0\xA1", 2, {0x554A}, NoError},
        DecodeCase{"Hangul949", 949, 0, "\xB0\xA1", 2, {0xAC00}, NoError},
        DecodeCase{"Ideograph950", 950, 0, "\xA4\x40", 2, {0x4E00}, NoError},
        DecodeCase{"Euro1252", 1252, 0, "\x80", 1, {0x20AC}, NoError},
        DecodeCase{"Utf8", CP_UTF8, 0, "\xE3\x81\x82", 3, {0x3042}, NoError},
        DecodeCase{"ThroughTheTerminator", 932, 0, "a\x82\xA0", -1, {0x61, 0x3042, 0}, NoError},
        DecodeCase{"LoneLeadByteIsTheDefault932", 932, 0, "a\x82", -1, {0x61, 0x30FB, 0}, NoError},
        DecodeCase{"BadPairIsOneDefault932", 932, 0, "\x82\x20", 2, {0x30FB}, NoError},
        DecodeCase{"LoneLeadByteIsTheDefault936", 936, 0, "\x81", 1, {0x3F}, NoError},
        DecodeCase{"LoneLeadByteStrict932",
                   932,
                   MB_ERR_INVALID_CHARS,
                   "a\x82",
                   -1,
                   {},
                   static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION)},
        DecodeCase{"BadPairStrict932",
                   932,
                   MB_ERR_INVALID_CHARS,
                   "\x82\x20",
                   2,
                   {},
                   static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION)},
        DecodeCase{"BadUtf8", CP_UTF8, 0, "\xC3\xA4\xFF", 3, {0xE4, 0xFFFD}, NoError},
        DecodeCase{"BadUtf8Strict",
                   CP_UTF8,
                   MB_ERR_INVALID_CHARS,
                   "\xC3\xA4\xFF",
                   3,
                   {},
                   static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION)},
        DecodeCase{"EmptySourceIsAnError",
                   932,
                   0,
                   "a",
                   0,
                   {},
                   static_cast<DWORD>(ERROR_INVALID_PARAMETER)},
        DecodeCase{
            "UnknownPage", 12345, 0, "a", 1, {}, static_cast<DWORD>(ERROR_INVALID_PARAMETER)}),
    [](const testing::TestParamInfo<DecodeCase>& i) { return std::string(i.param.name); });

TEST(Decoding, OutputTooSmallFailsWithInsufficientBuffer) {
  WCHAR out[2];
  SetLastError(0);
  // Four units are needed (a, b, U+FF21 and the terminator) and there is room for two.
  EXPECT_EQ(MultiByteToWideChar(932, 0, "ab\x82\x60", -1, out, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(Decoding, AnsiAliasFollowsTheSystemPage) {
  // The bytes 95 5C are one character in 932 and two in 1252. The test asks only that alias and
  // number agree, so it holds whichever of these is the system page.
  const char text[] = "C:\\\x95\x5C";
  WCHAR viaAlias[8] = {}, viaNumber[8] = {};
  int a = MultiByteToWideChar(CP_ACP, 0, text, -1, viaAlias, 8);
  int b = MultiByteToWideChar(GetACP(), 0, text, -1, viaNumber, 8);
  // Must hold before a is used as the end of a range below.
  ASSERT_GT(a, 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(HexWide(std::vector<WCHAR>(viaAlias, viaAlias + a)),
            HexWide(std::vector<WCHAR>(viaNumber, viaNumber + b)));
}

// ---- WideCharToMultiByte ---------------------------------------------------------------------

struct EncodeCase {
  const char* name;
  UINT cp;
  DWORD flags;
  std::vector<WCHAR> wide;
  int length;
  // With nullptr the page's own default character is used, "?" in the rows here; CallersDefault
  // passes "*" instead.
  const char* defaultChar;
  std::string bytes;  // empty: the call fails
  int usedDefault;    // -1: not asked
  DWORD error;
};

class Encoding : public testing::TestWithParam<EncodeCase> {};

// Mirrors the decoding test: empty bytes mark a row that must fail, the canary must outlive a
// success, and the size query must return the same count.
TEST_P(Encoding, GivesThePagesBytes) {
  const EncodeCase& c = GetParam();
  char out[16] = {};
  // Starts nonzero, so a row that expects no default character passes only when the call itself
  // writes FALSE.
  BOOL used = 7;
  SetLastError(kLastErrorCanary);
  int n = WideCharToMultiByte(c.cp, c.flags, c.wide.data(), c.length, out, 16, c.defaultChar,
                              c.usedDefault < 0 ? nullptr : &used);
  if (c.bytes.empty()) {
    EXPECT_EQ(n, 0);
    EXPECT_EQ(GetLastError(), c.error);
    return;
  }
  ASSERT_GT(n, 0) << GetLastError();
  EXPECT_EQ(GetLastError(), kLastErrorCanary) << "a conversion that succeeds sets no last error";
  EXPECT_EQ(Hex(std::string(out, n)), Hex(c.bytes));
  if (c.usedDefault >= 0) {
    EXPECT_EQ(used != 0, c.usedDefault != 0);
  }
  // Passes no flag pointer for any row, since only the count matters here.
  EXPECT_EQ(WideCharToMultiByte(c.cp, c.flags, c.wide.data(), c.length, nullptr, 0, c.defaultChar,
                                nullptr),
            n);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Encoding,
    testing::Values(
        EncodeCase{"Hiragana932", 932, 0, {0x3042}, 1, nullptr, "\x82\xA0", 0, NoError},
        EncodeCase{
            "TrailBackslash932", 932, 0, {0x8868, 0x5C}, 2, nullptr, "\x95\x5C\x5C", 0, NoError},
        EncodeCase{"Ideograph936", 936, 0, {0x554A}, 1, nullptr, "\xB0\xA1", 0, NoError},
        EncodeCase{"Hangul949", 949, 0, {0xAC00}, 1, nullptr, "\xB0\xA1", 0, NoError},
        EncodeCase{"Ideograph950", 950, 0, {0x8A31}, 1, nullptr, "\xB3\x5C", 0, NoError},
        EncodeCase{"ThroughTheTerminator",
                   932,
                   0,
                   {0x61, 0x3042, 0},
                   -1,
                   nullptr,
                   std::string("a\x82\xA0", 3) + '\0',
                   -1,
                   NoError},
        EncodeCase{"NoFormGivesTheDefault",
                   932,
                   WC_NO_BEST_FIT_CHARS,
                   {0xC4},
                   1,
                   nullptr,
                   "?",
                   1,
                   NoError},
        EncodeCase{
            "CallersDefault", 936, WC_NO_BEST_FIT_CHARS, {0x61, 0xC4}, 2, "*", "a*", 1, NoError},
        EncodeCase{"YenIsNoBackslashWithoutBestFit",
                   932,
                   WC_NO_BEST_FIT_CHARS,
                   {0xA5},
                   1,
                   nullptr,
                   "?",
                   1,
                   NoError},
        EncodeCase{
            "SurrogatePairHasNoForm", 1252, 0, {0xD83D, 0xDE00}, 2, nullptr, "??", 1, NoError},
        EncodeCase{"Utf8",
                   CP_UTF8,
                   0,
                   {0x3042, 0xD83D, 0xDE00},
                   3,
                   nullptr,
                   "\xE3\x81\x82\xF0\x9F\x98\x80",
                   -1,
                   NoError},
        EncodeCase{"Utf8LoneSurrogate",
                   CP_UTF8,
                   0,
                   {0xD800, 0x61},
                   2,
                   nullptr,
                   "\xEF\xBF\xBD"
                   "a",
                   -1,
                   NoError},
        EncodeCase{"EmptySourceIsAnError",
                   932,
                   0,
                   {0x61},
                   0,
                   nullptr,
                   "",
                   -1,
                   static_cast<DWORD>(ERROR_INVALID_PARAMETER)},
        EncodeCase{"UnknownPage",
                   12345,
                   0,
                   {0x61},
                   1,
                   nullptr,
                   "",
                   -1,
                   static_cast<DWORD>(ERROR_INVALID_PARAMETER)}),
    [](const testing::TestParamInfo<EncodeCase>& i) { return std::string(i.param.name); });

TEST(Encoding, OutputTooSmallFailsWithInsufficientBuffer) {
  const WCHAR wide[] = {0xFF21, 0x3042, 0};
  char out[3];
  SetLastError(0);
  // Both characters take two bytes in 932, so four are needed and three are given.
  EXPECT_EQ(WideCharToMultiByte(932, 0, wide, 2, out, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(Encoding, AnsiAliasFollowsTheSystemPage) {
  const WCHAR wide[] = {'C', ':', '\\', 'a', 0};
  char out[8] = {};
  // The result is 5 because a length of -1 counts the terminator too. The text is plain ASCII, so
  // its bytes are the same in 1252 and in the double-byte pages tested here.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, out, 8, nullptr, nullptr), 5);
  EXPECT_STREQ(out, "C:\\a");
}

// ---- LCMapStringA ----------------------------------------------------------------------------

struct MapCase {
  const char* name;
  // Chooses the code page the bytes are read in: 1041 is 932, 2052 is 936, 1042 is 949, 1028 is
  // 950 and 1033 is 1252.
  LCID locale;
  DWORD flags;
  std::string source;
  int length;
  std::string mapped;
};

class Mapping : public testing::TestWithParam<MapCase> {};

TEST_P(Mapping, MapsCaseInTheLocalesPage) {
  const MapCase& c = GetParam();
  char out[8];
  // Filled with 7F, so bytes the call counts but does not write show up in the comparison.
  memset(out, 0x7F, sizeof out);
  int n = LCMapStringA(c.locale, c.flags, c.source.c_str(), c.length, out, 8);
  ASSERT_GT(n, 0) << GetLastError();
  EXPECT_EQ(Hex(std::string(out, n)), Hex(c.mapped));
  // The size query must give the mapped length, which can differ from the source's: the lone lead
  // byte grows from one byte to two.
  EXPECT_EQ(LCMapStringA(c.locale, c.flags, c.source.c_str(), c.length, nullptr, 0), n);
}

// The mapping works on characters, not bytes. The 41 in 83 41 is a trail byte and stays, though
// alone it would be "A". In 950 a full-width A goes from A2 CF to A2 E9, but W goes from A2 E5 to
// A3 40, so no fixed offset on the trail byte would do. A lone 82 is first decoded to the default
// U+30FB, which is 81 45 in 932. The byte C4 is a capital with the small form E4 in 1252, but a
// half-width kana without case in 932.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mapping,
    testing::Values(
        MapCase{"FullWidthA932", 1041, LCMAP_LOWERCASE, "\x82\x60", 2, "\x82\x81"},
        MapCase{"FullWidthSmallA932", 1041, LCMAP_UPPERCASE, "\x82\x81", 2, "\x82\x60"},
        MapCase{"GreekAlpha932", 1041, LCMAP_LOWERCASE, "\x83\x9F", 2, "\x83\xBF"},
        MapCase{"TrailByteIsNotALetter932", 1041, LCMAP_LOWERCASE, "\x83\x41", 2, "\x83\x41"},
        MapCase{"LoneLeadByteMapsTheDefault932", 1041, LCMAP_LOWERCASE, "\x82", 1, "\x81\x45"},
        MapCase{"FullWidthA936", 2052, LCMAP_LOWERCASE, "\xA3\xC1", 2, "\xA3\xE1"},
        MapCase{"FullWidthA949", 1042, LCMAP_LOWERCASE, "\xA3\xC1", 2, "\xA3\xE1"},
        MapCase{"FullWidthA950", 1028, LCMAP_LOWERCASE, "\xA2\xCF", 2, "\xA2\xE9"},
        MapCase{"FullWidthW950", 1028, LCMAP_LOWERCASE, "\xA2\xE5", 2, "\xA3\x40"},
        MapCase{"LatinInAWesternLocale", 1033, LCMAP_LOWERCASE, "\xC4", 1, "\xE4"},
        MapCase{"LatinIsKanaInJapanese", 1041, LCMAP_LOWERCASE, "\xC4", 1, "\xC4"},
        MapCase{"PairIsTwoCharactersInAWesternLocale", 1033, LCMAP_LOWERCASE, "\x82\x60", 2,
                "\x82\x60"},
        MapCase{"ThroughTheTerminator", 1041, LCMAP_UPPERCASE, "ab", -1,
                std::string("AB", 2) + '\0'}),
    [](const testing::TestParamInfo<MapCase>& i) { return std::string(i.param.name); });

TEST(Mapping, NeutralLocaleUsesTheSystemPage) {
  // Locale 0 names no language, so the bytes are read in the system's page, and the expected
  // result holds only under this one.
  REQUIRE_CODE_PAGE(932);
  char out[2] = {};
  ASSERT_EQ(LCMapStringA(0, LCMAP_LOWERCASE, "\x82\x60", 2, out, 2), 2);
  EXPECT_EQ(Hex(std::string(out, 2)), "82 81");
}

TEST(Mapping, NeutralLocaleInAWesternSystemSeesTwoCharacters) {
  REQUIRE_CODE_PAGE(1252);
  char out[2] = {};
  // In 1252 the bytes 82 and 60 are a low quotation mark and a grave accent. Neither has case, so
  // both come back unchanged.
  ASSERT_EQ(LCMapStringA(0, LCMAP_LOWERCASE, "\x82\x60", 2, out, 2), 2);
  EXPECT_EQ(Hex(std::string(out, 2)), "82 60");
}

TEST(Mapping, RejectsWhatItCannotDo) {
  char out[4];
  SetLastError(0);
  // The flags are refused together, as a text cannot be mapped to both cases at once; each is
  // valid alone.
  EXPECT_EQ(LCMapStringA(1041, LCMAP_LOWERCASE | LCMAP_UPPERCASE, "AB", 2, out, 4), 0);
  EXPECT_EQ(GetLastError(), ErrorInvalidFlags);
  SetLastError(0);
  EXPECT_EQ(LCMapStringA(1041, LCMAP_LOWERCASE, "AB", 0, out, 4), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  // The mapped character needs two bytes and the buffer is given as one.
  EXPECT_EQ(LCMapStringA(1041, LCMAP_LOWERCASE, "\x82\x60", 2, out, 1), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(Mapping, WideFormMapsInPlace) {
  WCHAR text[] = {'A', 0xFF21, 0x0391, 0x212A, 0};
  // Source and destination are the same buffer. The length of 4 leaves out the terminator, and
  // each unit maps to exactly one unit, so nothing is written past the text.
  ASSERT_EQ(LCMapStringW(1033, LCMAP_LOWERCASE, text, 4, text, 4), 4);
  // The Kelvin sign has no small letter of its own to go back from, so it stays.
  EXPECT_EQ(HexWide(std::vector<WCHAR>(text, text + 4)), "0061 FF41 03B1 212A");
}

// ---- GetStringTypeA / GetStringTypeW ---------------------------------------------------------

struct TypeCase {
  const char* name;
  LCID locale;
  std::string source;
  // Counts bytes, not characters: 2 covers one double-byte character or two single ones, and -1
  // adds the terminator as a character of its own.
  int length;
  WORD first, second;  // the second type word stays zero when the text is one character
};

class Typing : public testing::TestWithParam<TypeCase> {};

TEST_P(Typing, GivesOneTypeWordPerCharacter) {
  const TypeCase& c = GetParam();
  // Zeroed because the call writes one word per character. For a double-byte character the second
  // word must stay 0, which proves that its trail byte was not typed separately.
  WORD types[4] = {0, 0, 0, 0};
  ASSERT_TRUE(GetStringTypeA(c.locale, CT_CTYPE1, c.source.c_str(), c.length, types))
      << GetLastError();
  EXPECT_EQ(types[0], c.first);
  EXPECT_EQ(types[1], c.second);
}

// The words are sums of flags: 0200 defined, 0100 alphabetic, 0080 hex digit, 0040 blank, 0020
// control, 0010 punctuation, 0008 space, 0002 lower and 0001 upper. A tab is 0200 + 0040 + 0020 +
// 0008 = 0268. The pair 95 5C is one ideograph, 0300, and not a letter followed by a backslash.
// The pair 85 40 has no character in 932, so it is typed as the default U+30FB, which is
// punctuation: 0210.
INSTANTIATE_TEST_SUITE_P(
    Cases, Typing,
    testing::Values(
        // defined, alpha, hex digit (full-width A), upper
        TypeCase{"FullWidthCapital932", 1041, "\x82\x60", 2, 0x0381, 0},
        TypeCase{"FullWidthCapital936", 2052, "\xA3\xC1", 2, 0x0381, 0},
        TypeCase{"FullWidthSmall949", 1042, "\xA3\xE1", 2, 0x0382, 0},
        TypeCase{"Ideograph950", 1028, "\xA4\x40", 2, 0x0300, 0},
        TypeCase{"IdeographicSpace932", 1041, "\x81\x40", 2, 0x0248, 0},
        TypeCase{"TrailBackslash932", 1041, "\x95\x5C", 2, 0x0300, 0},
        TypeCase{"UnmappedPairIsTheDefault932", 1041, "\x85\x40", 2, 0x0210, 0},
        TypeCase{"TwoCharacters932", 1041, "A\xB1", 2, 0x0381, 0x0300},
        TypeCase{"ThroughTheTerminator932", 1041, "\x82\x60", -1, 0x0381, 0x0220},
        TypeCase{"WesternLatinAndTab", 1033, "\xC4\t", 2, 0x0301, 0x0268},
        TypeCase{"UnderscoreAndSpace", 1033, "_ ", 2, 0x0210, 0x0248}),
    [](const testing::TestParamInfo<TypeCase>& i) { return std::string(i.param.name); });

TEST(Typing, WideFormTypesEachUnit) {
  const WCHAR text[] = {0x3000, 0xFF10, 0x00B2, 0x4E00, 0xE000, 0x00A0, 0x200B, 0x01C5};
  WORD types[8] = {};
  // Unlike the byte form it takes no locale, since UTF-16 units need no code page to be read.
  ASSERT_TRUE(GetStringTypeW(CT_CTYPE1, text, 8, types));
  // The less obvious ones: superscript two is a digit and punctuation but no hex digit (0214), a
  // private-use unit is merely defined (0200), the zero-width space is a control (0220), and the
  // title-case letter U+01C5 counts as both upper and lower (0303).
  const WORD expected[8] = {0x0248, 0x0284, 0x0214, 0x0300, 0x0200, 0x0248, 0x0220, 0x0303};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(types[i], expected[i]) << "unit " << i;
}

}  // namespace
