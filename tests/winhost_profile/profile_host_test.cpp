// The stand-in's profile writer where only it can be watched: an I/O failure part-way through
// a write, and a file changed behind the writer's back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/test_platform.h"
#include "winhost/host.h"
#include "winhost_inf/scratch_folder.h"

namespace {

struct FaultCase {
  const char* name;
  const char* before;  // the file before the call, or null for none
  const char* section;
  const char* key;
  const char* value;
  const char* after;  // the file once the call is made again without the fault
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class ProfileFault : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override { HostResetMachine(); }
  ScratchFolder folder_;
};

TEST_P(ProfileFault, LeavesTheFormerFileAndWorksAfterwards) {
  const FaultCase& c = GetParam();
  std::string path = folder_.Path("p.ini");
  if (c.before) folder_.Write("p.ini", c.before);
  // The writer has seen the file once, so the failing call starts from its kept image.
  char ignored[4];
  GetPrivateProfileStringA("x", "y", "", ignored, sizeof ignored, path.c_str());

  HostFailIo(HostIoOp::ProfileWrite, 1, ERROR_DISK_FULL, false);
  SetLastError(0);
  EXPECT_FALSE(WritePrivateProfileStringA(c.section, c.key, c.value, path.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  if (c.before)
    EXPECT_EQ(folder_.Read("p.ini"), c.before);
  else
    EXPECT_FALSE(folder_.Exists("p.ini"));
  EXPECT_EQ(folder_.FileCount(), c.before ? 1u : 0u) << "a temporary file was left behind";

  EXPECT_TRUE(WritePrivateProfileStringA(c.section, c.key, c.value, path.c_str()));
  EXPECT_EQ(folder_.Read("p.ini"), c.after);
  EXPECT_EQ(HostIoCount(HostIoOp::ProfileWrite), 2u);
}

const FaultCase faultCases[] = {
    {"NewFile", nullptr, "S", "k", "v", "[S]\r\nk=v\r\n"},
    {"AppendToLastSection", "[A]\r\na=1\r\n[S]\r\nk=v\r\n", "S", "k2", "v2",
     "[A]\r\na=1\r\n[S]\r\nk=v\r\nk2=v2\r\n"},
    {"AppendBeforeTrailingBlankLines", "[S]\r\nk=v\r\n\r\n\r\n", "S", "k2", "v2",
     "[S]\r\nk=v\r\nk2=v2\r\n\r\n\r\n"},
    {"NewSectionAtTheEnd", "[A]\r\na=1", "S", "k", "v", "[A]\r\na=1\r\n[S]\r\nk=v\r\n"},
    {"InsertIntoEarlierSection", "[S]\r\nk=v\r\n[A]\r\na=1\r\n", "S", "k2", "v2",
     "[S]\r\nk=v\r\nk2=v2\r\n[A]\r\na=1\r\n"},
    {"ChangeValue", "[S]\r\nk=v\r\n[A]\r\na=1\r\n", "S", "K", "new",
     "[S]\r\nk=new\r\n[A]\r\na=1\r\n"},
    {"DeleteSection", "[S]\r\nk=v\r\n[A]\r\na=1\r\n", "S", nullptr, nullptr, "[A]\r\na=1\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, ProfileFault, ::testing::ValuesIn(faultCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ProfileHost : public ::testing::Test {
 protected:
  void SetUp() override { HostResetMachine(); }
  ScratchFolder folder_;
};

TEST_F(ProfileHost, FileChangedBehindTheWriterIsReadAgain) {
  std::string path = folder_.Path("p.ini");
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k1", "v1", path.c_str()));
  // Same length, other text: the kept image must not be trusted.
  folder_.Write("p.ini", "[T]\r\nq1=v1\r\n");
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k2", "v2", path.c_str()));
  EXPECT_EQ(folder_.Read("p.ini"), "[T]\r\nq1=v1\r\n[S]\r\nk2=v2\r\n");
}

TEST_F(ProfileHost, ManyKeysIntoOneSectionKeepTheirOrder) {
  std::string path = folder_.Path("p.ini");
  folder_.Write("p.ini", std::string(InfHeader) + "[Migration Paths]\r\n");
  std::string expected = std::string(InfHeader) + "[Migration Paths]\r\n[Handled]\r\n";
  for (int i = 0; i < 5000; ++i) {
    std::string key = "\"C:\\WINDOWS\\SYSTEM\\F" + std::to_string(i) + ".TBL\"";
    ASSERT_TRUE(WritePrivateProfileStringA("Handled", key.c_str(), "File", path.c_str()));
    expected += key + "=File\r\n";
  }
  EXPECT_EQ(folder_.Read("p.ini"), expected);
}

TEST_F(ProfileHost, MissingFolderIsAPathError) {
  std::string path = folder_.Path("none") + "/p.ini";
  SetLastError(0);
  EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", path.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// A relative profile path through a drive: the writer remembers how its folder resolved, and must
// see a folder on the way replaced behind its back.
class ProfileThroughDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    HostResetMachine();
    ASSERT_EQ(mkdir(folder_.Path("SETUP").c_str(), 0755), 0);
    ASSERT_TRUE(HostMapDrive('C', folder_.Path("")));
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\SETUP"));
    ASSERT_TRUE(WritePrivateProfileStringA("S", "k1", "v1", ".\\p.ini"));
  }
  ScratchFolder folder_;
};

TEST_F(ProfileThroughDrive, FolderRenamedAndMadeAgainIsFollowed) {
  ASSERT_EQ(rename(folder_.Path("SETUP").c_str(), folder_.Path("OLD").c_str()), 0);
  // Spelt otherwise: the former host path names nothing now.
  ASSERT_EQ(mkdir(folder_.Path("setup").c_str(), 0755), 0);
  folder_.Write("setup/p.ini", "[T]\r\nq=1\r\n");
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k2", "v2", ".\\p.ini"));
  EXPECT_EQ(folder_.Read("setup/p.ini"), "[T]\r\nq=1\r\n[S]\r\nk2=v2\r\n");
  EXPECT_EQ(folder_.Read("OLD/p.ini"), "[S]\r\nk1=v1\r\n");
}

TEST_F(ProfileThroughDrive, FolderReplacedByALinkIsRefused) {
  ASSERT_EQ(rename(folder_.Path("SETUP").c_str(), folder_.Path("OLD").c_str()), 0);
  ASSERT_EQ(symlink(folder_.Path("OLD").c_str(), folder_.Path("SETUP").c_str()), 0);
  SetLastError(0);
  EXPECT_FALSE(WritePrivateProfileStringA("S", "k2", "v2", ".\\p.ini"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(folder_.Read("OLD/p.ini"), "[S]\r\nk1=v1\r\n");
}

TEST_F(ProfileThroughDrive, FileReplacedWithTheSameSizeIsReadAgain) {
  folder_.Write("SETUP/q.tmp", "[T]\r\nq1=v1\r\n");
  ASSERT_EQ(rename(folder_.Path("SETUP/q.tmp").c_str(), folder_.Path("SETUP/p.ini").c_str()), 0);
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k2", "v2", ".\\p.ini"));
  EXPECT_EQ(folder_.Read("SETUP/p.ini"), "[T]\r\nq1=v1\r\n[S]\r\nk2=v2\r\n");
}

}  // namespace
