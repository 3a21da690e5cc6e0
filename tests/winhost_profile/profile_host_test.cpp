// The stand-in's profile writer where only it can be watched: an I/O failure part-way through
// a write, the image kept from call to call, and a file changed behind the writer's back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <tuple>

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
// listed in turn, before and after another writer changes the file (and says so).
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
  HostMachineChanged();
  GetPrivateProfileStringA("B", "b1", "", buffer, sizeof buffer, path.c_str());
  EXPECT_STREQ(buffer, "7");
  ASSERT_EQ(GetPrivateProfileStringA("A", nullptr, "", buffer, sizeof buffer, path.c_str()), 3u);
  EXPECT_EQ(std::string(buffer, 3), std::string("a2\0", 3));
  ASSERT_TRUE(WritePrivateProfileStringA("B", "b0", nullptr, path.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("A", "a2", "z", path.c_str()));
  EXPECT_EQ(folder_.Read("p.ini"), "[A]\r\na2=z\r\n[B]\r\nb1=7\r\n");
}

// A file of 4 GiB or more is refused and left as it is.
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

const char* const Before = "[S]\r\nk1=v1\r\nk2=v2\r\nk3=v3\r\n";

// A change made behind the writer's back is seen by its next call once it is announced with
// HostMachineChanged, and without that while caching is off (see winhost/host.h).
enum class Seen { Announced, CachingOff };

// A relative profile path through a drive, written three times already: the writer keeps the
// file's image from call to call.
class ProfileSeen : public ::testing::Test {
 protected:
  void Start(Seen seen) {
    seen_ = seen;
    cachingBefore_ = HostCachingEnabled();
    HostResetMachine();
    if (seen == Seen::CachingOff) HostSetCaching(false);
    ASSERT_EQ(mkdir(folder_.Path("SETUP").c_str(), 0755), 0);
    ASSERT_TRUE(HostMapDrive('C', folder_.Path("")));
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\SETUP"));
    ASSERT_TRUE(WritePrivateProfileStringA("S", "k1", "v1", ".\\p.ini"));
    ASSERT_TRUE(WritePrivateProfileStringA("S", "k2", "v2", ".\\p.ini"));
    ASSERT_TRUE(WritePrivateProfileStringA("S", "k3", "v3", ".\\p.ini"));
    ASSERT_EQ(folder_.Read("SETUP/p.ini"), Before);
  }
  void TearDown() override { HostSetCaching(cachingBefore_); }
  // After a change made behind the writer's back.
  void Changed() {
    if (seen_ == Seen::Announced) HostMachineChanged();
  }
  Seen seen_ = Seen::Announced;
  bool cachingBefore_ = true;
  ScratchFolder folder_;
};

class ProfileKeptBetweenCalls : public ProfileSeen {
 protected:
  void SetUp() override { Start(Seen::Announced); }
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

// The stand-in's own changes of what a relative name leads to need no announcement.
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

// A file the writer makes is found under any spelling at once, also after a look into its folder
// while it was not there.
TEST_F(ProfileKeptBetweenCalls, AFileMadeIsFoundUnderAnySpelling) {
  EXPECT_EQ(GetFileAttributesA("C:\\SETUP\\NEW.INI"), INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k", "v", ".\\new.ini"));
  EXPECT_NE(GetFileAttributesA("C:\\SETUP\\NEW.INI"), INVALID_FILE_ATTRIBUTES);
  char value[8];
  EXPECT_EQ(GetPrivateProfileStringA("S", "k", "", value, sizeof value, "C:\\setup\\New.Ini"), 1u);
  EXPECT_STREQ(value, "v");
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
  // Changed by another writer after a rename of the writer's own, and announced.
  folder_.Write("SETUP/p.ini", "[S]\r\nk2=old\r\nk3=v3\r\nk4=v4\r\nk5=v5\r\n");
  HostMachineChanged();
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k6", "v6", ".\\p.ini"));
  EXPECT_EQ(folder_.Read("SETUP/p.ini"), "[S]\r\nk2=old\r\nk3=v3\r\nk4=v4\r\nk5=v5\r\nk6=v6\r\n");
}

struct OutsideChange {
  const char* name;
  void (*change)(const ScratchFolder& folder);
  // What the next write of k4=v4 into [S] makes of the file the name leads to, or null when it
  // is refused with ERROR_ACCESS_DENIED.
  const char* after;
  const char* file;       // that file, in the test's folder
  const char* untouched;  // a file that keeps its former text, or null
  const char* untouchedText;
};

void PrintTo(const OutsideChange& c, std::ostream* os) { *os << c.name; }
void PrintTo(Seen seen, std::ostream* os) {
  *os << (seen == Seen::Announced ? "announced" : "caching off");
}

constexpr const char* Other = "[T]\r\nq1=v1\r\nq2=v2\r\nq3=v3\r\n";  // the size of Before

void RewriteSameSize(const ScratchFolder& f) { f.Write("SETUP/p.ini", Other); }
void Truncate(const ScratchFolder& f) {
  ASSERT_EQ(truncate(f.Path("SETUP/p.ini").c_str(), 12), 0);  // "[S]\r\nk1=v1\r\n"
}
void Remove(const ScratchFolder& f) { ASSERT_EQ(unlink(f.Path("SETUP/p.ini").c_str()), 0); }
void RenameOver(const ScratchFolder& f) {
  f.Write("SETUP/q.tmp", Other);
  ASSERT_EQ(rename(f.Path("SETUP/q.tmp").c_str(), f.Path("SETUP/p.ini").c_str()), 0);
}
void ReplaceFileByLink(const ScratchFolder& f) {
  f.Write("other.ini", "[T]\r\nq=1\r\n");
  ASSERT_EQ(symlink(f.Path("other.ini").c_str(), f.Path("SETUP/l.tmp").c_str()), 0);
  ASSERT_EQ(rename(f.Path("SETUP/l.tmp").c_str(), f.Path("SETUP/p.ini").c_str()), 0);
}
void ReplaceFolderSameSpelling(const ScratchFolder& f) {
  ASSERT_EQ(rename(f.Path("SETUP").c_str(), f.Path("OLD").c_str()), 0);
  ASSERT_EQ(mkdir(f.Path("SETUP").c_str(), 0755), 0);
  f.Write("SETUP/p.ini", Other);
}
void ReplaceFolderOtherCase(const ScratchFolder& f) {
  ASSERT_EQ(rename(f.Path("SETUP").c_str(), f.Path("OLD").c_str()), 0);
  // Spelt otherwise: the former host path names nothing now.
  ASSERT_EQ(mkdir(f.Path("setup").c_str(), 0755), 0);
  f.Write("setup/p.ini", "[T]\r\nq=1\r\n");
}
void ReplaceFolderByLink(const ScratchFolder& f) {
  ASSERT_EQ(rename(f.Path("SETUP").c_str(), f.Path("OLD").c_str()), 0);
  ASSERT_EQ(symlink(f.Path("OLD").c_str(), f.Path("SETUP").c_str()), 0);
}

const OutsideChange outsideChanges[] = {
    {"FileRewrittenWithTheSameSize", RewriteSameSize,
     "[T]\r\nq1=v1\r\nq2=v2\r\nq3=v3\r\n[S]\r\nk4=v4\r\n", "SETUP/p.ini", nullptr, nullptr},
    {"FileTruncated", Truncate, "[S]\r\nk1=v1\r\nk4=v4\r\n", "SETUP/p.ini", nullptr, nullptr},
    {"FileRemovedIsMadeAgain", Remove, "[S]\r\nk4=v4\r\n", "SETUP/p.ini", nullptr, nullptr},
    {"FileRenamedOver", RenameOver, "[T]\r\nq1=v1\r\nq2=v2\r\nq3=v3\r\n[S]\r\nk4=v4\r\n",
     "SETUP/p.ini", nullptr, nullptr},
    {"FileReplacedByALinkIsRefused", ReplaceFileByLink, nullptr, nullptr, "other.ini",
     "[T]\r\nq=1\r\n"},
    {"FolderReplacedWithTheSameSpelling", ReplaceFolderSameSpelling,
     "[T]\r\nq1=v1\r\nq2=v2\r\nq3=v3\r\n[S]\r\nk4=v4\r\n", "SETUP/p.ini", "OLD/p.ini", Before},
    {"FolderReplacedWithAnotherSpelling", ReplaceFolderOtherCase, "[T]\r\nq=1\r\n[S]\r\nk4=v4\r\n",
     "setup/p.ini", "OLD/p.ini", Before},
    {"FolderReplacedByALinkIsRefused", ReplaceFolderByLink, nullptr, nullptr, "OLD/p.ini", Before},
};

std::string SeenName(Seen seen) { return seen == Seen::Announced ? "Announced" : "CachingOff"; }

class ProfileOutsideChange : public ProfileSeen,
                             public ::testing::WithParamInterface<std::tuple<OutsideChange, Seen>> {
 protected:
  void SetUp() override { Start(std::get<1>(GetParam())); }
};

TEST_P(ProfileOutsideChange, IsSeenByTheNextCall) {
  const OutsideChange& c = std::get<0>(GetParam());
  c.change(folder_);
  Changed();
  SetLastError(0);
  BOOL written = WritePrivateProfileStringA("S", "k4", "v4", ".\\p.ini");
  if (c.after) {
    EXPECT_TRUE(written);
    EXPECT_EQ(folder_.Read(c.file), c.after);
    char value[16];
    EXPECT_EQ(GetPrivateProfileStringA("S", "k4", "", value, sizeof value, ".\\p.ini"), 2u);
  } else {
    EXPECT_FALSE(written);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  if (c.untouched) {
    EXPECT_EQ(folder_.Read(c.untouched), c.untouchedText);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ProfileOutsideChange,
                         ::testing::Combine(::testing::ValuesIn(outsideChanges),
                                            ::testing::Values(Seen::Announced, Seen::CachingOff)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  SeenName(std::get<1>(info.param));
                         });

class ProfileReadsBetweenChanges : public ProfileSeen, public ::testing::WithParamInterface<Seen> {
 protected:
  void SetUp() override { Start(GetParam()); }
};

// Reads between writes, another writer adding a line after each.
TEST_P(ProfileReadsBetweenChanges, SeeEveryWrite) {
  char value[16];
  for (int i = 4; i < 20; ++i) {
    std::string number = std::to_string(i);
    std::string key = "k" + number;
    ASSERT_TRUE(WritePrivateProfileStringA("S", key.c_str(), "v", ".\\p.ini"));
    ASSERT_EQ(GetPrivateProfileStringA("S", key.c_str(), "", value, sizeof value, ".\\p.ini"), 1u);
    std::string other = "x" + number;
    folder_.Write("SETUP/p.ini", folder_.Read("SETUP/p.ini") + other + "=w\r\n");
    Changed();
    ASSERT_EQ(GetPrivateProfileStringA("S", other.c_str(), "", value, sizeof value, ".\\p.ini"),
              1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ProfileReadsBetweenChanges,
                         ::testing::Values(Seen::Announced, Seen::CachingOff),
                         [](const auto& info) { return SeenName(info.param); });

}  // namespace
