#include "report/entry_encoding.h"

#include <string>

#include <gtest/gtest.h>

#include "report/section_store.h"
#include "support/test_platform.h"
#include "text/code_page.h"

#if !defined(_WIN32)
#include "winhost/host.h"
#endif

namespace {

// The encoder takes its buffer from the store's arena; these tests need no file, so they give
// the store an arena of its own and close it afterwards.
class Encoder : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(_WIN32)
    HostResetMachine();
#endif
    SectionStore.arena = ArenaCreate();
    ASSERT_NE(SectionStore.arena, nullptr);
  }
  void TearDown() override {
    CloseSectionStore();
    // Keeps a code page chosen by one test from carrying over into the next.
    ResetCodePage();
  }
  static std::string Encode(EntryKind kind, const std::string& text, const char* extra = nullptr) {
    // The text ends at its first zero byte. A null extra is not the same as an empty one: under
    // the Registry kind null gives no brackets, while an empty string gives "[]".
    const char* out = EncodeEntryText(SectionStore.arena, kind, text.c_str(), extra);
    // A failed encoding becomes a visible marker, since a std::string must not be built from null.
    // The copy also keeps the result apart from a buffer that later calls reuse.
    return out == nullptr ? std::string("<none>") : std::string(out);
  }
};

// The name becomes part of the test's name, so it has to be unique in the table and made of
// letters and digits.
struct EncodeCase {
  const char* name;
  EntryKind kind;
  const char* text;
  const char* extra;
  const char* expected;
};

class SingleByteEncoding : public Encoder, public ::testing::WithParamInterface<EncodeCase> {};

TEST_P(SingleByteEncoding, GivesTheQuotedForm) {
  REQUIRE_CODE_PAGE(1252);
  const EncodeCase& c = GetParam();
  EXPECT_EQ(Encode(c.kind, c.text, c.extra), c.expected);
}

// File and Path double each quote and percent sign and copy the rest. Registry writes special
// bytes as their hex value between tildes, without a leading zero: ';' is 0x3B and becomes ~3B~, a
// tab becomes ~9~. Only Registry puts the extra text into the result.
const EncodeCase SingleByteCases[] = {
    {"FileDoublesQuote", EntryKind::File, "a\"b", nullptr, "\"a\"\"b\""},
    {"FileDoublesPercent", EntryKind::File, "a%b", nullptr, "\"a%%b\""},
    {"FileEmpty", EntryKind::File, "", nullptr, "\"\""},
    {"FileLeavesEverythingElse", EntryKind::File, "\x01[;,=~]\x7F\xE9 \\", nullptr,
     "\"\x01[;,=~]\x7F\xE9 \\\""},
    {"FileIgnoresExtra", EntryKind::File, "a", "b", "\"a\""},
    {"PathLikeFile", EntryKind::Path, "C:\\100%\"", nullptr, "\"C:\\100%%\"\"\""},
    {"RegistryEscapesInTextAndBracketsExtra", EntryKind::Registry, "a;b", "c", "\"a~3B~b[c]\""},
    {"RegistryEscapesExtraToo", EntryKind::Registry, "k", "x,y", "\"k[x~2C~y]\""},
    {"RegistryEmptyExtraKeepsBrackets", EntryKind::Registry, "a", "", "\"a[]\""},
    {"RegistryWithoutExtraHasNoBrackets", EntryKind::Registry, "a", nullptr, "\"a\""},
    {"RegistryEscapeSet", EntryKind::Registry, "[]~,;%\"", nullptr,
     "\"~5B~~5D~~7E~~2C~~3B~~25~~22~\""},
    {"RegistryControlBytesWithoutLeadingZero", EntryKind::Registry, "\t \\\x7F", nullptr,
     "\"~9~ \\~7F~\""},
    {"RegistryHighBytesInSingleByteMode", EntryKind::Registry, "\xE9\x80\xFF", nullptr,
     "\"~E9~~80~~FF~\""},
};

INSTANTIATE_TEST_SUITE_P(Rules, SingleByteEncoding, ::testing::ValuesIn(SingleByteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Under the Registry rule a two-byte character is copied whole when the platform types it as
// printable, and written as its four-digit value otherwise; its trail byte is never escaped.
std::string RegistryFormOf(const char* character) {
  // The expected form is worked out from the platform's own character typing, so the tests hold
  // whichever way it types a character. For the bytes 81 7E the value is 0x817E, which gives
  // either the two bytes unchanged or "~817E~".
  unsigned v = CharValue(character);
  if (IsPrintableChar(v)) return character;
  char hex[16];
  snprintf(hex, sizeof hex, "~%X~", v);
  return hex;
}

class DoubleByteEncoding : public Encoder, public ::testing::WithParamInterface<const char*> {};

TEST_P(DoubleByteEncoding, RegistryNeverSplitsTheCharacter) {
  REQUIRE_CODE_PAGE(932);
  std::string c = GetParam();
  std::string result = Encode(EntryKind::Registry, "a" + c + "b");
  EXPECT_EQ(result, "\"a" + RegistryFormOf(c.c_str()) + "b\"");
  // 7E and 5B are trail bytes in this list. Read one byte at a time they would look like a tilde
  // and a bracket and come out as these escapes.
  EXPECT_EQ(result.find("~7E~"), std::string::npos);
  EXPECT_EQ(result.find("~5B~"), std::string::npos);
}

TEST_P(DoubleByteEncoding, OtherKindsCopyTheCharacterAndDoubleAQuoteAfterIt) {
  REQUIRE_CODE_PAGE(932);
  std::string c = GetParam();
  // The quote and the percent sign right after the character must still be doubled, which goes
  // wrong if the encoder steps too far or too short over the two bytes.
  EXPECT_EQ(Encode(EntryKind::File, c + "\"%"), "\"" + c + "\"\"%%\"");
}

// Trail bytes that are a tilde, a left bracket, a backslash and a right bracket.
INSTANTIATE_TEST_SUITE_P(TrailBytes, DoubleByteEncoding,
                         ::testing::Values("\x81\x7E", "\x81\x5B", "\x95\x5C", "\x83\x5D"));

TEST_F(Encoder, RegistryCopiesOneByteKanaIn932) {
  REQUIRE_CODE_PAGE(932);
  // B1 is a complete one-byte character in 932 and is copied, whereas the 1252 table expects high
  // bytes such as E9 to be escaped.
  EXPECT_EQ(Encode(EntryKind::Registry, "\xB1"), "\"\xB1\"");
}

TEST_F(Encoder, IncompleteCharacterEndsTheText) {
  REQUIRE_CODE_PAGE(932);
  // 82 is a lead byte in 932, but the terminator follows it. Taking that zero as a trail byte
  // would carry the reading past the end of the text.
  EXPECT_EQ(Encode(EntryKind::File, "a\x82"), "\"a\x82\"");
  EXPECT_EQ(Encode(EntryKind::Registry, "a\x82"), "\"a" + RegistryFormOf("\x82") + "\"");
}

TEST_F(Encoder, CapacityGrowsOnlyWhenACallNeedsMore) {
  ASSERT_NE(
      EncodeEntryText(SectionStore.arena, EntryKind::File, std::string(100, 'a').c_str(), nullptr),
      nullptr);
  EXPECT_EQ(EncodeBuffer.capacity, 1024u);
  char* first = EncodeBuffer.area;

  // 2 x 601 + 2
  std::string long600(600, 'b');
  const char* out = EncodeEntryText(SectionStore.arena, EntryKind::File, long600.c_str(), nullptr);
  EXPECT_EQ(EncodeBuffer.capacity, 1204u);
  EXPECT_NE(EncodeBuffer.area, first);
  EXPECT_EQ(std::string(out), "\"" + long600 + "\"");

  // 6 x (201 + 51 + 2) + 2
  std::string text200(200, 'c'), extra50(50, 'd');
  ASSERT_NE(
      EncodeEntryText(SectionStore.arena, EntryKind::Registry, text200.c_str(), extra50.c_str()),
      nullptr);
  EXPECT_EQ(EncodeBuffer.capacity, 1526u);
  char* area = EncodeBuffer.area;

  out = EncodeEntryText(SectionStore.arena, EntryKind::File, "short", nullptr);
  EXPECT_EQ(std::string(out), "\"short\"");
  EXPECT_EQ(EncodeBuffer.capacity, 1526u);
  EXPECT_EQ(EncodeBuffer.area, area);
}

TEST_F(Encoder, WorstCaseTextsFitTheirNeed) {
  // Every character of these takes the longest form of its rule.
  std::string quotes(509, '"');
  // The need is 2 x 510 + 2 = 1022, just within the first area, and the text really takes 2 x 509
  // + 2 = 1020 bytes and its terminator.
  EXPECT_EQ(Encode(EntryKind::File, quotes), "\"" + std::string(2 * 509, '"') + "\"");
  EXPECT_EQ(EncodeBuffer.capacity, 1024u);
  std::string tildes(169, '~');
  std::string escaped;
  for (int i = 0; i < 169; ++i) escaped += "~7E~";
  // Each tilde turns into four bytes, so the result is 169 x 4 + 2 = 678 bytes long and the area
  // need not grow.
  EXPECT_EQ(Encode(EntryKind::Registry, tildes), "\"" + escaped + "\"");
  EXPECT_EQ(EncodeBuffer.capacity, 1024u);
}

TEST_F(Encoder, ClosingTheStoreReturnsTheBufferToItsLoadState) {
  ASSERT_NE(EncodeEntryText(SectionStore.arena, EntryKind::File, "x", nullptr), nullptr);
  CloseSectionStore();
  EXPECT_EQ(EncodeBuffer.area, nullptr);
  EXPECT_EQ(EncodeBuffer.capacity, 0u);
  EXPECT_EQ(EncodeEntryText(SectionStore.arena, EntryKind::File, "x", nullptr), nullptr)
      << "without the store's arena there is no buffer to be had";
}

#if !defined(_WIN32)
TEST_F(Encoder, FailedGrowthKeepsTheFormerAreaAndAsksAgainLater) {
  ASSERT_NE(EncodeEntryText(SectionStore.arena, EntryKind::File, "x", nullptr), nullptr);
  char* area = EncodeBuffer.area;
  std::string big(6000, 'y');  // need 12004: more than any block so far holds
  HostFailAllocation(1, false);
  EXPECT_EQ(EncodeEntryText(SectionStore.arena, EntryKind::File, big.c_str(), nullptr), nullptr);
  EXPECT_EQ(EncodeBuffer.area, area);
  EXPECT_EQ(EncodeBuffer.capacity, 1024u);
  EXPECT_EQ(std::string(EncodeEntryText(SectionStore.arena, EntryKind::File, "z", nullptr)),
            "\"z\"");
  ASSERT_NE(EncodeEntryText(SectionStore.arena, EntryKind::File, big.c_str(), nullptr), nullptr);
  EXPECT_EQ(EncodeBuffer.capacity, 12004u);
}
#endif

}  // namespace
