// How migsim reads a folder value's text as Windows resolves a path: the spellings that name
// the same folder come out the same, the ones that name another or none do not.
#include <gtest/gtest.h>

#include <string>

#include "migsim/report/windows_path.h"

namespace {

struct Spelling {
  const char* name;
  const char* text;
  const char* folder;  // "" when the text names no folder on a drive
};

class FolderSpelling : public ::testing::TestWithParam<Spelling> {};

TEST_P(FolderSpelling, ResolvesAsWindowsDoes) {
  EXPECT_EQ(migsim::JoinWindowsParts(migsim::WindowsFolderParts(GetParam().text)),
            GetParam().folder);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FolderSpelling,
    ::testing::Values(
        Spelling{"Plain", "C:\\WINDOWS\\SYSTEM", "C:\\WINDOWS\\SYSTEM"},
        Spelling{"ForwardSlashes", "C:/WINDOWS/SYSTEM", "C:\\WINDOWS\\SYSTEM"},
        Spelling{"RunsOfSeparators", "c:\\\\WINDOWS//SYSTEM\\", "C:\\WINDOWS\\SYSTEM"},
        Spelling{"DotAndDotDot", "C:\\WINDOWS\\.\\FONTS\\..\\SYSTEM", "C:\\WINDOWS\\SYSTEM"},
        Spelling{"DotDotAtTheRoot", "C:\\..\\WINDOWS", "C:\\WINDOWS"},
        Spelling{"FinalDot", "C:\\WINDOWS\\SYSTEM.", "C:\\WINDOWS\\SYSTEM"},
        Spelling{"ThreeDotsAreAName", "C:\\WINDOWS\\...", "C:\\WINDOWS\\..."},
        Spelling{"Root", "D:\\", "D:\\"}, Spelling{"Relative", "WINDOWS\\SYSTEM", ""},
        Spelling{"DriveWithoutRoot", "C:WINDOWS", ""}, Spelling{"Unc", "\\\\server\\share", ""},
        Spelling{"Environment", "%SystemRoot%\\SYSTEM", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InWindowsFolder, ComparesWholeComponentsWithoutCase) {
  auto parts = migsim::WindowsFolderParts;
  std::string rest;
  EXPECT_TRUE(migsim::InWindowsFolder(1252, parts("C:\\WINDOWS\\SYSTEM"),
                                      parts("c:\\windows\\system\\IOSUBSYS\\MVKIT.DLL"), &rest));
  EXPECT_EQ(rest, "IOSUBSYS\\MVKIT.DLL");
  EXPECT_TRUE(migsim::InWindowsFolder(1252, parts("C:\\Café"), parts("C:\\CAFÉ\\X"), &rest));
  EXPECT_FALSE(migsim::InWindowsFolder(1252, parts("C:\\WINDOWS\\SYSTEM"),
                                       parts("C:\\WINDOWS\\SYSTEM32\\MV_1252.TBL"), nullptr));
  EXPECT_FALSE(
      migsim::InWindowsFolder(1252, parts("C:\\WINDOWS"), parts("D:\\WINDOWS\\X"), nullptr));
}

}  // namespace
