// INF text in the East Asian code pages: a trail byte that has the value of a backslash, bracket
// or tilde belongs to its character and does nothing of its own.
#include <gtest/gtest.h>

#include <string>

#include "support/test_platform.h"
#include "winhost_inf/scratch_folder.h"

#if !defined(_WIN32)
#include "winhost/host.h"
#endif

namespace {

struct TwoByteSet {
  UINT codePage;
  const char* backslashTrail;  // a character whose trail byte is 0x5C
  const char* openTrail;       // ... 0x5B
  const char* closeTrail;      // ... 0x5D
  const char* tildeTrail;      // ... 0x7E
  const char* ideographicSpace;
};

// 949 has no trail bytes below 0x41 or between 0x5B and 0x60; its set uses other characters.
const TwoByteSet sets[] = {
    {932, "\x95\x5C", "\x83\x5B", "\x83\x5D", "\x81\x7E", "\x81\x40"},
    {936, "\x81\x5C", "\x81\x5B", "\x81\x5D", "\x81\x7E", "\xA1\xA1"},
    {949, "\xB0\xA1", "\x81\x41", "\xC7\xD1", "\x81\x7A", "\xA1\xA1"},
    {950, "\xA4\x5C", "\xA4\x5B", "\xA4\x5D", "\xA4\x7E", "\xA1\x40"},
};

void PrintTo(const TwoByteSet& s, std::ostream* os) { *os << "cp" << s.codePage; }

class InfTwoByte : public ::testing::TestWithParam<TwoByteSet> {
 protected:
  void SetUp() override {
#if !defined(_WIN32)
    HostResetMachine();
#endif
    REQUIRE_CODE_PAGE(GetParam().codePage);
  }

  // Field `index` of each line of section A, one per line of the result.
  std::string Fields(const std::string& body, DWORD index, const char* section = "A") {
    folder_.Write("t.inf", std::string(InfHeader) + body);
    HINF inf = SetupOpenInfFileA(folder_.Path("t.inf").c_str(), nullptr, INF_STYLE_WIN4, nullptr);
    if (inf == INVALID_HANDLE_VALUE) return "<open failed>";
    std::string out;
    INFCONTEXT context;
    if (SetupFindFirstLineA(inf, section, nullptr, &context)) {
      do {
        char buffer[512];
        out += SetupGetStringFieldA(&context, index, buffer, sizeof buffer, nullptr) ? buffer
                                                                                     : "<none>";
        out += "\n";
      } while (SetupFindNextLine(&context, &context));
    }
    SetupCloseInfFile(inf);
    return out;
  }

  ScratchFolder folder_;
};

TEST_P(InfTwoByte, TrailBackslashAtLineEndDoesNotContinue) {
  const TwoByteSet& s = GetParam();
  std::string c = s.backslashTrail;
  EXPECT_EQ(Fields("[A]\r\nk1 = " + c + "\r\nk2 = x" + c + "\r\n\"" + c + "\"\r\n" + c + "\r\n", 1),
            c + "\nx" + c + "\n" + c + "\n" + c + "\n");
}

TEST_P(InfTwoByte, TrailBracketsAndTildeStayInNamesAndKeys) {
  const TwoByteSet& s = GetParam();
  std::string open = s.openTrail, close = s.closeTrail, tilde = s.tildeTrail;
  std::string section = close + open;
  EXPECT_EQ(Fields("[" + section + "]\r\n" + open + close + tilde + " = v\r\n", 0, section.c_str()),
            open + close + tilde + "\n");
}

TEST_P(InfTwoByte, IdeographicSpaceIsABlank) {
  const TwoByteSet& s = GetParam();
  std::string space = s.ideographicSpace;
  std::string c = s.backslashTrail;
  EXPECT_EQ(Fields("[A]\r\nk = " + space + c + space + "\r\nq = \"" + space + c + "\"\r\n", 1),
            c + "\n" + space + c + "\n");
}

TEST_P(InfTwoByte, SectionsAndKeysFoldFullWidthLetters) {
  if (GetParam().codePage != 932) GTEST_SKIP() << "full-width letters checked in 932";
  // Windows compares names by their Unicode upper case, full-width letters included; Wine's
  // reader folds ASCII letters only.
  if (OnWindows) GTEST_SKIP() << "Wine does not fold full-width letters";
  // Full-width A and a (0x8260, 0x8281) are one letter in two cases.
  EXPECT_EQ(Fields("[\x82\x60]\r\nx = 1\r\n", 1, "\x82\x81"), "1\n");
}

INSTANTIATE_TEST_SUITE_P(CodePages, InfTwoByte, ::testing::ValuesIn(sets),
                         [](const auto& info) { return std::to_string(info.param.codePage); });

}  // namespace
