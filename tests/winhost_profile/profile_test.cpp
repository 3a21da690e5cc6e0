// Profile files through WritePrivateProfileStringA and GetPrivateProfileStringA: the stand-in's
// natively, Wine's in the Windows build, compared by the bytes of the file they leave.
#include <gtest/gtest.h>

#include <string>

#include "support/test_platform.h"
#include "winhost_inf/scratch_folder.h"

#if !defined(_WIN32)
#include "winhost/host.h"
#endif

namespace {

// Drives WritePrivateProfileStringA and GetPrivateProfileStringA against one scratch file. A test
// usually seeds the file with raw bytes through folder_, edits or queries it through Write and
// Get, then compares what File reads back without the profile functions. GoogleTest builds a new
// fixture for each test, and the native build also resets the host's state first, so no test
// depends on another. Two tests pass names without a folder path instead of path_, to check where
// such names lead. ProfileTwoByte runs the same helpers once per code page.
class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(_WIN32)
    HostResetMachine();
#endif
    path_ = folder_.Path("p.ini");
  }

  // Nulls go straight through: a null key deletes the section, a null value deletes the key.
  bool Write(const char* section, const char* key, const char* value) {
    return WritePrivateProfileStringA(section, key, value, path_.c_str()) != FALSE;
  }
  // Builds the string from the returned count, so the nulls between listed names survive. The size
  // must not exceed the 256 bytes of the buffer. The default fallback tells a missing key from an
  // empty value.
  std::string Get(const char* section, const char* key, const char* fallback = "<d>",
                  DWORD size = 200) {
    char buffer[256];
    DWORD n = GetPrivateProfileStringA(section, key, fallback, buffer, size, path_.c_str());
    return std::string(buffer, n);
  }
  std::string File() const { return folder_.Read("p.ini"); }

  ScratchFolder folder_;
  std::string path_;
};

TEST_F(ProfileTest, MissingFileIsCreatedAndSectionsAdded) {
  ASSERT_TRUE(Write("Handled", "\"C:\\A\"\"B\\X.TBL\"", "File"));
  EXPECT_EQ(File(), "[Handled]\r\n\"C:\\A\"\"B\\X.TBL\"=File\r\n");
  ASSERT_TRUE(Write("Second", "k", "v"));
  // Section names match without regard to case, so k2 joins [Handled], ahead of [Second], and no
  // third section appears.
  ASSERT_TRUE(Write("handled", "k2", "v2"));
  EXPECT_EQ(File(), "[Handled]\r\n\"C:\\A\"\"B\\X.TBL\"=File\r\nk2=v2\r\n[Second]\r\nk=v\r\n");
}

TEST_F(ProfileTest, PresentKeyGetsItsNewValueAndKeepsItsSpelling) {
  folder_.Write("p.ini", "[S1]\r\nkey=a, b\r\nOther=x\r\n[S2]\r\nz=1\r\n");
  ASSERT_TRUE(Write("s1", "KEY", "changed"));
  ASSERT_TRUE(Write("S1", "other", "y"));
  EXPECT_EQ(File(), "[S1]\r\nkey=changed\r\nOther=y\r\n[S2]\r\nz=1\r\n");
}

TEST_F(ProfileTest, EditKeepsEveryOtherByte) {
  // Windows edits the one line; Wine writes the whole file anew (blank lines dropped, blanks
  // around '=' taken out of every line).
  if (OnWindows) GTEST_SKIP() << "Wine rewrites every line";
  folder_.Write("p.ini",
                "; head comment\r\n[S1]\r\nkey = a, b\r\n  other  =  x  \r\nnoequals\r\n\r\n\r\n"
                "[S2]\n z = 1");
  // The new line goes after the section's last non-blank line, here "noequals", so the two blank
  // lines still stand before [S2].
  ASSERT_TRUE(Write("s1", "new", "1"));
  EXPECT_EQ(File(),
            "; head comment\r\n[S1]\r\nkey = a, b\r\n  other  =  x  \r\nnoequals\r\nnew=1\r\n"
            "\r\n\r\n[S2]\n z = 1");
  // The last line has no line end, so one is added before new2=2. The lone line feed after [S2]
  // stays.
  ASSERT_TRUE(Write("S2", "new2", "2"));
  // A changed line is written anew as name=value: the name keeps the file's lower case, but its
  // blanks are lost.
  ASSERT_TRUE(Write("S1", "OTHER", "ch"));
  EXPECT_EQ(File(),
            "; head comment\r\n[S1]\r\nkey = a, b\r\nother=ch\r\nnoequals\r\nnew=1\r\n"
            "\r\n\r\n[S2]\n z = 1\r\nnew2=2\r\n");
}

TEST_F(ProfileTest, NullKeyDeletesSectionNullValueDeletesKey) {
  folder_.Write("p.ini",
                "[A]\r\nq=\"quoted\"\r\nq2=\"half\r\nq3=\"sp\"\r\n[B]\r\nb=1\r\n[C]\r\nc=1\r\n");
  ASSERT_TRUE(Write("b", nullptr, nullptr));
  ASSERT_TRUE(Write("A", "Q2", nullptr));
  EXPECT_EQ(File(), "[A]\r\nq=\"quoted\"\r\nq3=\"sp\"\r\n[C]\r\nc=1\r\n");
  // Deleting what is not there changes nothing.
  ASSERT_TRUE(Write("Z", nullptr, nullptr));
  ASSERT_TRUE(Write("A", "zz", nullptr));
  EXPECT_EQ(File(), "[A]\r\nq=\"quoted\"\r\nq3=\"sp\"\r\n[C]\r\nc=1\r\n");
}

TEST_F(ProfileTest, DeletingFromAMissingFileCreatesNothing) {
  // Deleting succeeds even though there is no file.
  ASSERT_TRUE(Write("A", nullptr, nullptr));
  ASSERT_TRUE(Write("A", "k", nullptr));
  EXPECT_FALSE(folder_.Exists("p.ini"));
}

TEST_F(ProfileTest, KeyIsTheTextBeforeTheFirstEqualsSign) {
  // Quotes mean nothing to the profile functions: the key of "a=b"=File is "a.
  ASSERT_TRUE(Write("S", "\"a=b\"", "File"));
  // The search is for the whole text "a=b" with its quotes, but the line's key ends at the first
  // '='. Nothing matches, so a second line is added. "X" below holds no '=' and does replace "x".
  ASSERT_TRUE(Write("S", "\"a=b\"", "File2"));
  ASSERT_TRUE(Write("S", "\"x\"", "1"));
  ASSERT_TRUE(Write("S", "\"X\"", "2"));
  EXPECT_EQ(File(), "[S]\r\n\"a=b\"=File\r\n\"a=b\"=File2\r\n\"x\"=2\r\n");
  EXPECT_EQ(Get("S", "\"a=b\""), "<d>");
  EXPECT_EQ(Get("S", "\"a"), "b\"=File");
}

TEST_F(ProfileTest, ReadingValuesAndLists) {
  folder_.Write("p.ini", "[A]\r\nq=\"quoted\"\r\nq2=\"half\r\nq3= \"sp\" \r\n[B]\r\nb=1\r\n");
  EXPECT_EQ(Get("a", "Q"), "quoted");
  EXPECT_EQ(Get("A", "q2"), "\"half");
  // Blanks around the value go first, then the enclosing pair of quotes. The unpaired quote of q2
  // stays.
  EXPECT_EQ(Get("A", "q3"), "sp");
  // A size of 4 leaves room for three characters and the terminating null.
  EXPECT_EQ(Get("A", "q", "", 4), "quo");
  // Trailing blanks are cut from the fallback too.
  EXPECT_EQ(Get("A", "nokey", "dd  "), "dd");
  EXPECT_EQ(Get("A", nullptr, "", 200), std::string("q\0q2\0q3\0", 8));
  // A list cut short ends in two nulls that are not counted, so a size of 5 gives 5 - 2 = 3
  // characters.
  EXPECT_EQ(Get("A", nullptr, "", 5), std::string("q\0q", 3));
  EXPECT_EQ(Get(nullptr, nullptr, "", 200), std::string("A\0B\0", 4));
}

TEST_F(ProfileTest, SectionHeaderBlanksAndLinesBeforeTheFirstSection) {
  folder_.Write("p.ini", "pre=1\r\n[ S ]\r\na=1\r\n");
  // Blanks inside the brackets are not part of the name, and pre=1 above the header belongs to no
  // section.
  EXPECT_EQ(Get("S", "a"), "1");
  EXPECT_EQ(Get("S", "pre"), "<d>");
}

TEST_F(ProfileTest, DotBackslashNameIsInTheCurrentDirectory) {
  std::string name = ".\\winhost_profile_rel.ini";
#if defined(_WIN32)
  char saved[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, saved);
  ASSERT_TRUE(SetCurrentDirectoryA(folder_.Path("").c_str()));
#else
  ASSERT_TRUE(HostMapDrive('C', folder_.Path("")));
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));
#endif
  // EXPECT rather than ASSERT, so that a failed write still reaches the call that restores the
  // current directory for later tests.
  EXPECT_TRUE(WritePrivateProfileStringA("S", "k", "v", name.c_str()));
#if defined(_WIN32)
  SetCurrentDirectoryA(saved);
#endif
  EXPECT_EQ(folder_.Read("winhost_profile_rel.ini"), "[S]\r\nk=v\r\n");
}

TEST_F(ProfileTest, NameWithoutPathIsInTheWindowsFolder) {
  std::string name = "winhost_profile_plain.ini";
#if defined(_WIN32)
  char windows[MAX_PATH];
  ASSERT_NE(GetWindowsDirectoryA(windows, MAX_PATH), 0u);
  std::string inWindows = std::string(windows) + "\\" + name;
#else
  ASSERT_TRUE(HostMapDrive('C', folder_.Path("")));
  ASSERT_TRUE(CreateDirectoryA("C:\\WINDOWS", nullptr));
  // The current directory is the scratch folder itself, so a file wrongly made there would show in
  // the Exists check below.
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));
  std::string inWindows = "C:\\WINDOWS\\" + name;
#endif
  EXPECT_TRUE(WritePrivateProfileStringA("S", "k", "v", name.c_str()));
  EXPECT_NE(GetFileAttributesA(inWindows.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(folder_.Exists(name));
  // In the Windows build this file lies outside the scratch folder and would outlast the test.
  DeleteFileA(inWindows.c_str());
}

// ---- Two-byte text ---------------------------------------------------------------------------

struct TwoByteName {
  UINT codePage;
  const char* closeTrail;  // a character whose trail byte is 0x5D, or another two-byte one
};

void PrintTo(const TwoByteName& n, std::ostream* os) { *os << "cp" << n.codePage; }

class ProfileTwoByte : public ProfileTest, public ::testing::WithParamInterface<TwoByteName> {};

TEST_P(ProfileTwoByte, SectionNameWithTrailBracketIsFoundAgain) {
  REQUIRE_CODE_PAGE(GetParam().codePage);
  // In 932 the header's bytes are 5B 83 5D 5D. A search by single bytes would take the first 5D
  // for the closing bracket and cut the name to 83.
  std::string section = std::string("[") + GetParam().closeTrail + "]";
  std::string name = section.substr(1, section.size() - 2);
  folder_.Write("p.ini", "pre=1\r\n" + section + "\r\nb=1\r\n");
  EXPECT_EQ(Get(name.c_str(), "b"), "1");
  ASSERT_TRUE(Write(name.c_str(), "c", "2"));
  EXPECT_EQ(File(), "pre=1\r\n" + section + "\r\nb=1\r\nc=2\r\n");
}

TEST_P(ProfileTwoByte, FullWidthLettersFoldInSectionNames) {
  if (GetParam().codePage != 932) GTEST_SKIP() << "checked in 932";
  REQUIRE_CODE_PAGE(932);
  // Windows compares by the Unicode upper case; Wine's profile functions keep full-width
  // letters apart.
  if (OnWindows) GTEST_SKIP() << "Wine does not fold full-width letters";
  ASSERT_TRUE(Write("\x82\x60", "k", "1"));
  // This name differs from the first only in letter case, so the value changes from 1 to 2 under
  // the header as first spelt.
  ASSERT_TRUE(Write("\x82\x81", "k", "2"));
  EXPECT_EQ(File(), "[\x82\x60]\r\nk=2\r\n");
}

const TwoByteName twoByteNames[] = {
    {932, "\x83\x5D"}, {936, "\x81\x5D"}, {949, "\xC7\xD1"}, {950, "\xA4\x5D"}};

INSTANTIATE_TEST_SUITE_P(CodePages, ProfileTwoByte, ::testing::ValuesIn(twoByteNames),
                         [](const auto& info) { return std::to_string(info.param.codePage); });

}  // namespace
