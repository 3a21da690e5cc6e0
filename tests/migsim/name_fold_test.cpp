// migsim's comparison of file names without regard to letter case: Windows folds every letter
// whose upper case the code page holds, not only ASCII ones. A narrower fold reports folders as
// missing that Windows finds, and lets an image hold two names Windows cannot.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "migsim/base/text_codec.h"
#include "migsim/image/machine_files.h"
#include "migsim/image/machine_image.h"
#include "migsim_run.h"

namespace fs = std::filesystem;

namespace {

struct FoldCase {
  std::string name;
  unsigned codePage;
  std::string a, b;  // UTF-8
  bool equal;
};

std::ostream& operator<<(std::ostream& os, const FoldCase& c) { return os << c.name; }

class NameFold : public ::testing::TestWithParam<FoldCase> {};

TEST_P(NameFold, FoldsAsWindowsDoesInTheCodePage) {
  const FoldCase& c = GetParam();
  EXPECT_EQ(migsim::EqualNameNoCase(c.codePage, c.a, c.b), c.equal);
  std::string ansiA, ansiB;
  ASSERT_TRUE(migsim::ToAnsi(c.codePage, c.a, &ansiA));
  ASSERT_TRUE(migsim::ToAnsi(c.codePage, c.b, &ansiB));
  EXPECT_EQ(migsim::EqualAnsiPathNoCase(c.codePage, ansiA, ansiB), c.equal);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameFold,
    ::testing::Values(
        FoldCase{"AsciiLetters", 1252, "Shellnew", "SHELLNEW", true},
        FoldCase{"AccentedLetters1252", 1252, "Modèles", "MODÈLES", true},
        FoldCase{"FullWidthLetters932", 932, "ｔｅｍｐｌａｔｅｓ", "ＴＥＭＰＬＡＴＥＳ", true},
        FoldCase{"GreekIn932", 932, "αβγ", "ΑΒΓ", true},
        FoldCase{"CyrillicIn1251", 1251, "Бухгалтерия", "БУХГАЛТЕРИЯ", true},
        // The micro sign's upper case (Greek capital mu) has no form in 1252: it stays itself.
        FoldCase{"UpperCaseOutsideThePage", 1252, "\xC2\xB5", "M", false},
        FoldCase{"AccentIsNotCase", 1252, "Cafe", "Café", false},
        // 0x83 0x5A and 0x83 0x7A are two katakana in 932 whose trail bytes read as Z and z:
        // they are different characters and never fold together.
        FoldCase{"TrailBytesAreNotLetters932", 932, "セ", "ホ", false}),
    [](const auto& info) { return info.param.name; });

TEST(NameFold, AnImageMayNotHoldTwoNamesThatDifferInTheCaseOfAccentedLetters) {
  ScratchFolder scratch;
  fs::create_directories(scratch.path() / "C" / "Modèles");
  fs::create_directories(scratch.path() / "C" / "MODÈLES");
  try {
    migsim::CheckDriveTree(scratch.path() / "C", 1252, "drives/C");
    ADD_FAILURE() << "accepted";
  } catch (const migsim::ImageError& e) {
    EXPECT_NE(std::string(e.what()).find("only in letter case"), std::string::npos) << e.what();
  }
}

TEST(NameFold, AWindowsPathFindsAFolderWhoseAccentedLettersDifferInCase) {
  ScratchFolder scratch;
  fs::create_directories(scratch.path() / "C" / "Documents" / "MODÈLES");
  migsim::DriveFolders drives{1252, {{'C', scratch.path() / "C"}}};
  std::string ansi;
  ASSERT_TRUE(migsim::ToAnsi(1252, "C:\\documents\\modèles", &ansi));
  EXPECT_TRUE(migsim::FolderExists(drives, ansi));
}

}  // namespace
