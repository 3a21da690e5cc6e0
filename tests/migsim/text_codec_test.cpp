// UTF-8 and UTF-16 as migsim walks them (ICU's macros underneath): a text cut for a message
// keeps its characters whole, and UTF-16 turns into UTF-8 or names the unit at fault.
#include <gtest/gtest.h>

#include <string>

#include "migsim/base/text_codec.h"

namespace {

struct Cut {
  const char* name;
  std::string text;
  size_t at;
  size_t start;
};

class Utf8Cut : public ::testing::TestWithParam<Cut> {};

TEST_P(Utf8Cut, FallsAtTheStartOfTheCharacter) {
  EXPECT_EQ(migsim::Utf8CharacterStart(GetParam().text, GetParam().at), GetParam().start);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, Utf8Cut,
    ::testing::Values(Cut{"Ascii", "abc", 1, 1}, Cut{"OnALeadByte", "a\xE6\x97\xA5", 1, 1},
                      Cut{"InsideAThreeByteCharacter", "a\xE6\x97\xA5", 3, 1},
                      Cut{"InsideAFourByteCharacter", "\xF0\x9F\x98\x80z", 2, 0},
                      Cut{"PastTheEnd", "ab", 5, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8Count, CountsCharactersNotBytes) {
  EXPECT_EQ(migsim::Utf8CharacterCount("Jos\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80"), 7u);
}

struct Utf16Case {
  const char* name;
  std::string littleEndian;
  bool ok;
  std::string utf8;  // when ok
  size_t badAt;      // when not: the offset of the unit at fault, in bytes
};

class Utf16Text : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16Text, BecomesUtf8OrNamesTheLoneSurrogate) {
  const Utf16Case& c = GetParam();
  std::string out;
  size_t bad = 0;
  ASSERT_EQ(migsim::Utf16LeToUtf8(c.littleEndian, &out, &bad), c.ok);
  if (c.ok)
    EXPECT_EQ(out, c.utf8);
  else
    EXPECT_EQ(bad, c.badAt);
}

INSTANTIATE_TEST_SUITE_P(
    Units, Utf16Text,
    ::testing::Values(Utf16Case{"AsciiAndKanji", std::string("a\0\xE5\x65", 4), true,
                                "a\xE6\x97\xA5", 0},
                      Utf16Case{"SurrogatePairIsOneCharacter", std::string("\x3D\xD8\x00\xDE", 4),
                                true, "\xF0\x9F\x98\x80", 0},
                      Utf16Case{"LoneHighSurrogate",
                                std::string("a\0\x3D\xD8"
                                            "b\0",
                                            6),
                                false, "", 2},
                      Utf16Case{"LoneLowSurrogate", std::string("\x00\xDE", 2), false, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
