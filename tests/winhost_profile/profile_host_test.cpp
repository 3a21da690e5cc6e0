// The stand-in's profile writer where only it can be watched: an I/O failure part-way through
// a write, and a file changed behind the writer's back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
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

// Key lines are made for a section only once it is looked into: sections read, written and
// listed in turn, before and after the file is changed behind the writer's back.
TEST_F(ProfileHost, SectionsLookedIntoInTurnSeeTheirOwnLines) {
  std::string path = folder_.Path("p.ini");
  folder_.Write("p.ini", "[A]\r\na1=1\r\n\r\n[B]\r\nb1=2\r\n[C]\r\nc1=3\r\n");
  char buffer[64];
  // [A] listed, so its key lines exist without an index.
  ASSERT_EQ(GetPrivateProfileStringA("A", nullptr, "", buffer, sizeof buffer, path.c_str()), 3u);
  EXPECT_EQ(std::string(buffer, 3), std::string("a1\0", 3));
  ASSERT_TRUE(WritePrivateProfileStringA("A", "a2", "x", path.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("D", "d1", "4", path.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("C", "c1", "5", path.c_str()));
  EXPECT_EQ(folder_.Read("p.ini"),
            "[A]\r\na1=1\r\na2=x\r\n\r\n[B]\r\nb1=2\r\n[C]\r\nc1=5\r\n[D]\r\nd1=4\r\n");
  GetPrivateProfileStringA("B", "b1", "", buffer, sizeof buffer, path.c_str());
  EXPECT_STREQ(buffer, "2");
  GetPrivateProfileStringA("D", "d1", "", buffer, sizeof buffer, path.c_str());
  EXPECT_STREQ(buffer, "4");

  // Another writer: [B] gains a line, [A] loses one; [B] was looked into, [A] only listed.
  folder_.Write("p.ini", "[A]\r\na2=y\r\n[B]\r\nb0=6\r\nb1=7\r\n");
  GetPrivateProfileStringA("B", "b1", "", buffer, sizeof buffer, path.c_str());
  EXPECT_STREQ(buffer, "7");
  ASSERT_EQ(GetPrivateProfileStringA("A", nullptr, "", buffer, sizeof buffer, path.c_str()), 3u);
  EXPECT_EQ(std::string(buffer, 3), std::string("a2\0", 3));
  ASSERT_TRUE(WritePrivateProfileStringA("B", "b0", nullptr, path.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("A", "a2", "z", path.c_str()));
  EXPECT_EQ(folder_.Read("p.ini"), "[A]\r\na2=z\r\n[B]\r\nb1=7\r\n");
}

// Offsets into a kept file are 32 bits: a file of 4 GiB or more is refused and left as it is.
TEST_F(ProfileHost, FileOf4GiBIsRefusedAndLeftAsItIs) {
  std::string path = folder_.Path("p.ini");
  folder_.Write("p.ini", "[S]\r\nk=v\r\n");
  const off_t size = off_t{1} << 32;
  if (truncate(path.c_str(), size) != 0) GTEST_SKIP() << "no sparse file of 4 GiB here";
  char buffer[8];
  SetLastError(0);
  EXPECT_EQ(GetPrivateProfileStringA("S", "k", "d", buffer, sizeof buffer, path.c_str()), 1u);
  EXPECT_STREQ(buffer, "d");
  SetLastError(0);
  EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "w", path.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, size);
  EXPECT_EQ(folder_.FileCount(), 1u);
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

// The writer keeps, from one call to the next with the same file name, current directory and code
// page, what the name led to, and trusts it while inotify shows no change to the folders, the
// file's folder and the file. Each case below makes a change between two such calls (after
// several, so that the kept state is in use) and checks that the next call sees it.
class ProfileKeptBetweenCalls : public ProfileThroughDrive {
 protected:
  void SetUp() override {
    ProfileThroughDrive::SetUp();
    ASSERT_TRUE(WritePrivateProfileStringA("S", "k2", "v2", ".\\p.ini"));
    ASSERT_EQ(folder_.Read("SETUP/p.ini"), "[S]\r\nk1=v1\r\nk2=v2\r\n");
    // The last call before each case comes after the test's own read (an open of the file).
    ASSERT_TRUE(WritePrivateProfileStringA("S", "k3", "v3", ".\\p.ini"));
  }
  static constexpr const char* Before = "[S]\r\nk1=v1\r\nk2=v2\r\nk3=v3\r\n";
};

TEST_F(ProfileKeptBetweenCalls, EveryChangeIsInTheFileWhenTheCallReturns) {
  std::string expected = Before;
  for (int i = 0; i < 200; ++i) {
    std::string key = "n";
    key += std::to_string(i);
    ASSERT_TRUE(WritePrivateProfileStringA("S", key.c_str(), "x", ".\\p.ini"));
    expected += key + "=x\r\n";
    ASSERT_EQ(folder_.Read("SETUP/p.ini"), expected) << "after key " << i;
  }
}

TEST_F(ProfileKeptBetweenCalls, FileRewrittenWithTheSameSizeIsReadAgain) {
  std::string other = "[T]\r\nq1=v1\r\nq2=v2\r\nq3=v3\r\n";
  ASSERT_EQ(other.size(), std::string(Before).size());
  folder_.Write("SETUP/p.ini", other);
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k4", "v4", ".\\p.ini"));
  EXPECT_EQ(folder_.Read("SETUP/p.ini"), other + "[S]\r\nk4=v4\r\n");
}

TEST_F(ProfileKeptBetweenCalls, WriteThroughADescriptorOpenedBeforeIsSeen) {
  // A writer that had the file open all along (no open between the calls) writes the same size
  // and puts both times of the file back as they were (only the change time moves).
  int fd = open(folder_.Path("SETUP/p.ini").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k4", "v4", ".\\p.ini"));
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k5", "v5", ".\\p.ini"));
  struct stat before;
  ASSERT_EQ(fstat(fd, &before), 0);
  ASSERT_EQ(pwrite(fd, "[T]", 3, 0), 3);
  timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(futimens(fd, times), 0);
  close(fd);
  ASSERT_TRUE(WritePrivateProfileStringA("T", "k6", "v6", ".\\p.ini"));
  EXPECT_EQ(folder_.Read("SETUP/p.ini"),
            "[T]\r\nk1=v1\r\nk2=v2\r\nk3=v3\r\nk4=v4\r\nk5=v5\r\nk6=v6\r\n");
}

TEST_F(ProfileKeptBetweenCalls, FileTruncatedByNameIsSeen) {
  // truncate(2) opens nothing.
  ASSERT_EQ(truncate(folder_.Path("SETUP/p.ini").c_str(), 12), 0);  // "[S]\r\nk1=v1\r\n"
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k4", "v4", ".\\p.ini"));
  EXPECT_EQ(folder_.Read("SETUP/p.ini"), "[S]\r\nk1=v1\r\nk4=v4\r\n");
}

TEST_F(ProfileKeptBetweenCalls, FileRemovedIsMadeAgain) {
  ASSERT_EQ(unlink(folder_.Path("SETUP/p.ini").c_str()), 0);
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k4", "v4", ".\\p.ini"));
  EXPECT_EQ(folder_.Read("SETUP/p.ini"), "[S]\r\nk4=v4\r\n");
}

TEST_F(ProfileKeptBetweenCalls, FileRenamedOverWithTheSameSizeIsReadAgain) {
  folder_.Write("SETUP/q.tmp", "[T]\r\nq1=v1\r\nq2=v2\r\nq3=v3\r\n");
  ASSERT_EQ(rename(folder_.Path("SETUP/q.tmp").c_str(), folder_.Path("SETUP/p.ini").c_str()), 0);
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k4", "v4", ".\\p.ini"));
  EXPECT_EQ(folder_.Read("SETUP/p.ini"), "[T]\r\nq1=v1\r\nq2=v2\r\nq3=v3\r\n[S]\r\nk4=v4\r\n");
}

TEST_F(ProfileKeptBetweenCalls, FileReplacedByALinkIsRefused) {
  folder_.Write("other.ini", "[T]\r\nq=1\r\n");
  ASSERT_EQ(symlink(folder_.Path("other.ini").c_str(), folder_.Path("SETUP/l.tmp").c_str()), 0);
  ASSERT_EQ(rename(folder_.Path("SETUP/l.tmp").c_str(), folder_.Path("SETUP/p.ini").c_str()), 0);
  SetLastError(0);
  EXPECT_FALSE(WritePrivateProfileStringA("S", "k4", "v4", ".\\p.ini"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(folder_.Read("other.ini"), "[T]\r\nq=1\r\n");
}

TEST_F(ProfileKeptBetweenCalls, FolderReplacedWithTheSameSpellingIsFollowed) {
  ASSERT_EQ(rename(folder_.Path("SETUP").c_str(), folder_.Path("OLD").c_str()), 0);
  ASSERT_EQ(mkdir(folder_.Path("SETUP").c_str(), 0755), 0);
  folder_.Write("SETUP/p.ini", "[T]\r\nq1=v1\r\nq2=v2\r\nq3=v3\r\n");
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k4", "v4", ".\\p.ini"));
  EXPECT_EQ(folder_.Read("SETUP/p.ini"), "[T]\r\nq1=v1\r\nq2=v2\r\nq3=v3\r\n[S]\r\nk4=v4\r\n");
  EXPECT_EQ(folder_.Read("OLD/p.ini"), Before);
}

TEST_F(ProfileKeptBetweenCalls, FolderReplacedByALinkIsRefused) {
  ASSERT_EQ(rename(folder_.Path("SETUP").c_str(), folder_.Path("OLD").c_str()), 0);
  ASSERT_EQ(symlink(folder_.Path("OLD").c_str(), folder_.Path("SETUP").c_str()), 0);
  SetLastError(0);
  EXPECT_FALSE(WritePrivateProfileStringA("S", "k4", "v4", ".\\p.ini"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(folder_.Read("OLD/p.ini"), Before);
}

// inotify does not see a mount: the writer must look at the mount table as well.
TEST_F(ProfileKeptBetweenCalls, FolderMountedOverIsSeen) {
  if (mount("none", folder_.Path("SETUP").c_str(), "tmpfs", 0, nullptr) != 0)
    GTEST_SKIP() << "cannot mount here";
  bool written = WritePrivateProfileStringA("S", "k4", "v4", ".\\p.ini");
  std::string inMount = folder_.Read("SETUP/p.ini");
  umount2(folder_.Path("SETUP").c_str(), MNT_DETACH);  // the writer holds the file open
  EXPECT_TRUE(written);
  EXPECT_EQ(inMount, "[S]\r\nk4=v4\r\n");
  EXPECT_EQ(folder_.Read("SETUP/p.ini"), Before);
}

TEST_F(ProfileKeptBetweenCalls, FileMountedOverIsSeen) {
  std::string text = "[T]\r\nq1=v1\r\nq2=v2\r\nq3=v3\r\n";
  // In a folder the writer has no reason to watch.
  ScratchFolder elsewhere;
  elsewhere.Write("other.ini", text);
  if (mount(elsewhere.Path("other.ini").c_str(), folder_.Path("SETUP/p.ini").c_str(), nullptr,
            MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot mount here";
  bool written = WritePrivateProfileStringA("S", "k4", "v4", ".\\p.ini");
  umount2(folder_.Path("SETUP/p.ini").c_str(), MNT_DETACH);  // the writer holds the file open
  EXPECT_TRUE(written);
  EXPECT_EQ(elsewhere.Read("other.ini"), text + "[S]\r\nk4=v4\r\n");
  EXPECT_EQ(folder_.Read("SETUP/p.ini"), Before);
}

TEST_F(ProfileKeptBetweenCalls, CurrentDirectoryChangedIsFollowed) {
  ASSERT_EQ(mkdir(folder_.Path("OTHER").c_str(), 0755), 0);
  folder_.Write("OTHER/p.ini", "[T]\r\nq1=v1\r\nq2=v2\r\nq3=v3\r\n");
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\OTHER"));
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k4", "v4", ".\\p.ini"));
  EXPECT_EQ(folder_.Read("OTHER/p.ini"), "[T]\r\nq1=v1\r\nq2=v2\r\nq3=v3\r\n[S]\r\nk4=v4\r\n");
  EXPECT_EQ(folder_.Read("SETUP/p.ini"), Before);
  // And back: the first file again, as it was left.
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\SETUP"));
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k5", "v5", ".\\p.ini"));
  EXPECT_EQ(folder_.Read("SETUP/p.ini"), std::string(Before) + "k5=v5\r\n");
}

TEST_F(ProfileKeptBetweenCalls, DriveMappedElsewhereIsFollowed) {
  ScratchFolder other;
  ASSERT_EQ(mkdir(other.Path("SETUP").c_str(), 0755), 0);
  other.Write("SETUP/p.ini", "[S]\r\nk1=v1\r\nk2=v2\r\nk3=v3\r\n");
  ASSERT_TRUE(HostMapDrive('C', other.Path("")));
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k4", "v4", ".\\p.ini"));
  EXPECT_EQ(other.Read("SETUP/p.ini"), std::string(Before) + "k4=v4\r\n");
  EXPECT_EQ(folder_.Read("SETUP/p.ini"), Before);
}

TEST_F(ProfileKeptBetweenCalls, CodePageChangedFoldsNamesByTheNewPage) {
  // Under 1252 the section names 0x83 0x41 and 0x83 0x61 are one name (f-hook and A / a); under
  // 932 they are two different two-byte characters.
  ASSERT_TRUE(HostSetAnsiCodePage(1252));
  ASSERT_TRUE(WritePrivateProfileStringA("\x83\x41", "a", "1", ".\\p.ini"));
  ASSERT_TRUE(WritePrivateProfileStringA("\x83\x61", "b", "2", ".\\p.ini"));
  ASSERT_EQ(folder_.Read("SETUP/p.ini"), std::string(Before) + "[\x83\x41]\r\na=1\r\nb=2\r\n");
  if (!HostSetAnsiCodePage(932)) GTEST_SKIP() << "code page 932 not available";
  ASSERT_TRUE(WritePrivateProfileStringA("\x83\x61", "c", "3", ".\\p.ini"));
  EXPECT_EQ(folder_.Read("SETUP/p.ini"),
            std::string(Before) + "[\x83\x41]\r\na=1\r\nb=2\r\n[\x83\x61]\r\nc=3\r\n");
  HostSetAnsiCodePage(1252);
}

TEST_F(ProfileKeptBetweenCalls, AFaultLeavesTheFormerFileAndTheNextCallWorks) {
  HostFailIo(HostIoOp::ProfileWrite, 1, ERROR_DISK_FULL, false);
  SetLastError(0);
  EXPECT_FALSE(WritePrivateProfileStringA("S", "k4", "v4", ".\\p.ini"));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_EQ(folder_.Read("SETUP/p.ini"), Before);
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k5", "v5", ".\\p.ini"));
  EXPECT_EQ(folder_.Read("SETUP/p.ini"), std::string(Before) + "k5=v5\r\n");
}

TEST_F(ProfileKeptBetweenCalls, ChangesOtherThanAnAppendKeepEveryOtherByte) {
  ASSERT_TRUE(WritePrivateProfileStringA("S", "K2", "new", ".\\p.ini"));
  EXPECT_EQ(folder_.Read("SETUP/p.ini"), "[S]\r\nk1=v1\r\nk2=new\r\nk3=v3\r\n");
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k4", "v4", ".\\p.ini"));
  EXPECT_EQ(folder_.Read("SETUP/p.ini"), "[S]\r\nk1=v1\r\nk2=new\r\nk3=v3\r\nk4=v4\r\n");
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k1", nullptr, ".\\p.ini"));
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k5", "v5", ".\\p.ini"));
  EXPECT_EQ(folder_.Read("SETUP/p.ini"), "[S]\r\nk2=new\r\nk3=v3\r\nk4=v4\r\nk5=v5\r\n");
  // Changed behind the writer's back after a rename of its own.
  folder_.Write("SETUP/p.ini", "[S]\r\nk2=old\r\nk3=v3\r\nk4=v4\r\nk5=v5\r\n");
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k6", "v6", ".\\p.ini"));
  EXPECT_EQ(folder_.Read("SETUP/p.ini"), "[S]\r\nk2=old\r\nk3=v3\r\nk4=v4\r\nk5=v5\r\nk6=v6\r\n");
}

TEST_F(ProfileKeptBetweenCalls, WriteThroughASharedMappingIsSeen) {
  int fd = open(folder_.Path("SETUP/p.ini").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  void* map = mmap(nullptr, 3, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  close(fd);
  std::memcpy(map, "[T]", 3);
  munmap(map, 3);
  ASSERT_TRUE(WritePrivateProfileStringA("T", "k4", "v4", ".\\p.ini"));
  EXPECT_EQ(folder_.Read("SETUP/p.ini"), "[T]\r\nk1=v1\r\nk2=v2\r\nk3=v3\r\nk4=v4\r\n");
}

TEST_F(ProfileKeptBetweenCalls, ReadsBetweenWritesSeeEveryWrite) {
  char value[16];
  for (int i = 4; i < 20; ++i) {
    std::string number = std::to_string(i);
    std::string key = "k";
    key += number;
    ASSERT_TRUE(WritePrivateProfileStringA("S", key.c_str(), "v", ".\\p.ini"));
    ASSERT_EQ(GetPrivateProfileStringA("S", key.c_str(), "", value, sizeof value, ".\\p.ini"), 1u);
    std::string other = "x";
    other += number;
    folder_.Write("SETUP/p.ini", folder_.Read("SETUP/p.ini") + other + "=w\r\n");
    ASSERT_EQ(GetPrivateProfileStringA("S", other.c_str(), "", value, sizeof value, ".\\p.ini"),
              1u);
  }
}

}  // namespace
