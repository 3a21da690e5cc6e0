// The stand-in's own controls for its national-language services, and the answers that are
// the stand-in's decision where Wine and Windows part.
#include <gtest/gtest.h>

#include <string>

#include "support/test_platform.h"
#include "winhost/host.h"

namespace {

class HostCodePage : public testing::Test {
 protected:
  // The code page set by a test outlives it within the process. gtest calls TearDown even after a
  // failed ASSERT, so the next test starts from the default page.
  void TearDown() override { HostResetMachine(); }
};

TEST_F(HostCodePage, DefaultsTo1252AndNeverToTheLinuxLocale) {
  HostResetMachine();
  EXPECT_EQ(GetACP(), 1252u);
}

TEST_F(HostCodePage, SetsAPageTheLibrariesServe) {
  ASSERT_TRUE(HostSetAnsiCodePage(932));
  EXPECT_EQ(GetACP(), 932u);
  CPINFO info = {};
  ASSERT_TRUE(GetCPInfo(CP_ACP, &info));
  EXPECT_EQ(info.MaxCharSize, 2u);
  HostResetMachine();
  EXPECT_EQ(GetACP(), 1252u);
}

TEST_F(HostCodePage, RefusesAnUnknownPageAndKeepsTheOldOne) {
  // The page set first is 949 and not the default, so a refusal that fell back to 1252 would show
  // in the last check.
  ASSERT_TRUE(HostSetAnsiCodePage(949));
  EXPECT_FALSE(HostIsCodePageSupported(12345));
  EXPECT_FALSE(HostSetAnsiCodePage(12345));
  // CP_ACP is an alias for the page in force, not a page that could be put in force.
  EXPECT_FALSE(HostSetAnsiCodePage(CP_ACP));
  EXPECT_EQ(GetACP(), 949u);
}

TEST_F(HostCodePage, Utf8ConvertsButIsNoAnsiPage) {
  EXPECT_TRUE(HostIsCodePageSupported(CP_UTF8));
  EXPECT_FALSE(HostSetAnsiCodePage(CP_UTF8));
}

TEST_F(HostCodePage, ServesJohabFromGlibcWithTheBackslashKept) {
  ASSERT_TRUE(HostIsCodePageSupported(1361));
  EXPECT_EQ(HostDecodeToUtf8(1361, "C:\\"), "C:\\");
  std::string bytes;
  ASSERT_TRUE(HostEncodeFromUtf8(1361, "\\\xEA\xB0\x80", &bytes));  // backslash, Hangul ga
  EXPECT_EQ(bytes, "\\\x88\x61");
}

TEST_F(HostCodePage, DecodesForReportsWithReplacementCharacters) {
  // The pair 82 A0 becomes U+3042, and the lead byte at the end, which has no trail byte, becomes
  // U+FFFD. The literals are split because "\xA0a" would be read as a single hex escape.
  EXPECT_EQ(HostDecodeToUtf8(932,
                             "\x82\xA0"
                             "a\x82"),
            "\xE3\x81\x82"
            "a\xEF\xBF\xBD");
  EXPECT_EQ(HostDecodeToUtf8(1252, "\xC4"), "\xC3\x84");
}

TEST_F(HostCodePage, EncodesOnlyExactForms) {
  std::string bytes = "untouched";
  ASSERT_TRUE(HostEncodeFromUtf8(936, "\xE5\x95\x8A", &bytes));
  EXPECT_EQ(bytes, "\xB0\xA1");
  // Set again so that the last check proves that neither failing call wrote to the output string.
  bytes = "untouched";
  EXPECT_FALSE(HostEncodeFromUtf8(932, "\xC3\x84", &bytes));  // no A-umlaut in Shift-JIS
  EXPECT_FALSE(HostEncodeFromUtf8(932, "\xFF", &bytes));      // not UTF-8
  EXPECT_EQ(bytes, "untouched");
}

// Where Wine is more lenient than Windows' documented rules, the stand-in follows Windows.
TEST_F(HostCodePage, Utf8TakesNoDefaultCharacterArguments) {
  const WCHAR wide[] = {'a', 0};
  char out[4];
  BOOL used = FALSE;
  SetLastError(0);
  // The pointer to the used flag is itself the offence: UTF-8 accepts neither it nor, below,
  // WC_NO_BEST_FIT_CHARS.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, 1, out, 4, nullptr, &used), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_NO_BEST_FIT_CHARS, wide, 1, out, 4, nullptr, nullptr),
            0);
  EXPECT_EQ(GetLastError(), 1004u);  // ERROR_INVALID_FLAGS
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 1 /* MB_PRECOMPOSED */, "a", 1, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), 1004u);
}

TEST_F(HostCodePage, TypingRejectsAnEmptySourceAndOtherTypeKinds) {
  WORD types[2] = {};
  SetLastError(0);
  // The length is 0 although the text is not empty, so it is the count that is refused.
  EXPECT_FALSE(GetStringTypeA(1041, CT_CTYPE1, "a", 0, types));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  EXPECT_FALSE(GetStringTypeW(2 /* CT_CTYPE2 */, u"a", 1, types));
  EXPECT_EQ(GetLastError(), 1004u);
}

TEST_F(HostCodePage, TooSmallOutputHoldsTheWholeCharactersThatFit) {
  const WCHAR wide[] = {0xFF21, 0x3042};
  // The filler shows how far the call wrote. U+FF21 takes 82 60, and U+3042 needs two bytes where
  // one is left, so the third byte keeps 7F although the call returns 0.
  char out[3] = {0x7F, 0x7F, 0x7F};
  EXPECT_EQ(WideCharToMultiByte(932, 0, wide, 2, out, 3, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(out, 3), std::string("\x82\x60\x7F", 3));
}

}  // namespace
