// What only the stand-in can show: where Windows paths land on the host, that none escapes
// the drive folders, injected move faults, handle counts and the machine reset.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

#include "scratch_folder.h"
#include "winhost/host.h"

namespace fs = std::filesystem;

namespace {

class HostFiles : public ScratchFolder {
 protected:
  std::string Host(const std::string& windowsPath) {
    std::string host;
    EXPECT_TRUE(HostResolvePath(windowsPath.c_str(), &host)) << windowsPath;
    return host;
  }
  // The scratch folder's host path.
  std::string HostRoot() { return Host(root); }
  static void WriteHost(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  static bool HostExists(const std::string& path) {
    struct stat sb;
    return lstat(path.c_str(), &sb) == 0;
  }
};

// ---- Where paths land ---------------------------------------------------------------------

TEST_F(HostFiles, ExistingComponentsTakeTheirCaseOnDiskAndANewOneKeepsItsOwn) {
  ASSERT_TRUE(CreateDirectoryA(At("Windows").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(At("Windows\\System").c_str(), nullptr));
  EXPECT_EQ(Host(At("WINDOWS\\system\\MV_932.Tbl")), HostRoot() + "/Windows/System/MV_932.Tbl");
}

TEST_F(HostFiles, AnExactSpellingWinsOverAnotherCaseOnACaseSensitiveHost) {
  WriteHost(HostRoot() + "/a.txt", "small");
  WriteHost(HostRoot() + "/A.TXT", "capital");
  EXPECT_EQ(Host(At("A.TXT")), HostRoot() + "/A.TXT");
  EXPECT_EQ(Host(At("a.txt")), HostRoot() + "/a.txt");
  EXPECT_EQ(Host(At("a.TXT")), HostRoot() + "/A.TXT");  // first in byte order
}

TEST_F(HostFiles, ChangesMadeOnTheHostAreSeenAtOnce) {
  ASSERT_TRUE(WriteWholeFile(At("a.txt"), "source"));
  EXPECT_TRUE(MoveFileA(At("a.txt").c_str(), At("b.txt").c_str()));
  WriteHost(HostRoot() + "/C.TXT", "made outside");
  SetLastError(0);
  EXPECT_FALSE(MoveFileA(At("b.txt").c_str(), At("c.txt").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  fs::remove(HostRoot() + "/C.TXT");
  EXPECT_TRUE(MoveFileA(At("b.txt").c_str(), At("c.txt").c_str()));
  EXPECT_EQ(ReadWholeFile(At("C.txt")), "source");
}

// A folder listing keeps each name's length with its bytes: one byte below 255, more above.
// At the drive's root, so that the longest name still makes a path Windows takes.
class LongNames : public HostFiles, public ::testing::WithParamInterface<size_t> {};

TEST_P(LongNames, AreFoundInAnotherCase) {
  const std::string driveRoot = fs::path(HostRoot()).parent_path().parent_path().string();
  std::string name(GetParam() - 4, 'a');
  name += ".txt";
  WriteHost(driveRoot + "/short.txt", "s");
  WriteHost(driveRoot + "/" + name, "long");
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(Host("C:\\" + upper), driveRoot + "/" + name);
  EXPECT_EQ(Host("C:\\SHORT.TXT"), driveRoot + "/short.txt");
  EXPECT_EQ(ReadWholeFile("C:\\" + upper), "long");
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongNames, ::testing::Values(254u, 255u));

// Names taken out leave their bytes until the listing is made anew; what is left is found, and
// what was taken out is not.
TEST_F(HostFiles, ListingMadeAnewAfterManyRemovalsKeepsTheRest) {
  fs::create_directory(HostRoot() + "/Many");
  const int count = 600;
  auto name = [](int i) { return "File" + std::string(40, 'x') + std::to_string(i) + ".tbl"; };
  for (int i = 0; i < count; ++i) WriteHost(HostRoot() + "/Many/" + name(i), "");
  EXPECT_TRUE(Exists(At("many\\FILE" + std::string(40, 'X') + "0.TBL")));
  for (int i = 0; i < count; ++i)
    if (i % 10 != 0) fs::remove(HostRoot() + "/Many/" + name(i));
  for (int i = 0; i < count; ++i) {
    std::string upper = name(i);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(Exists(At("many\\" + upper)), i % 10 == 0) << i;
  }
  WriteHost(HostRoot() + "/Many/" + name(1), "");
  EXPECT_EQ(Host(At("many\\" + name(1))), HostRoot() + "/Many/" + name(1));
}

TEST_F(HostFiles, RenamesAndReplacedFoldersOnTheHostAreSeenAtOnce) {
  fs::create_directory(HostRoot() + "/Sub");
  WriteHost(HostRoot() + "/Sub/A.TXT", "a");
  EXPECT_TRUE(Exists(At("sub\\a.txt")));
  fs::rename(HostRoot() + "/Sub/A.TXT", HostRoot() + "/Sub/B.TXT");
  EXPECT_FALSE(Exists(At("sub\\a.txt")));
  EXPECT_EQ(ReadWholeFile(At("sub\\b.txt")), "a");
  fs::remove_all(HostRoot() + "/Sub");
  fs::create_directory(HostRoot() + "/Sub");
  WriteHost(HostRoot() + "/Sub/C.TXT", "c");
  EXPECT_FALSE(Exists(At("sub\\b.txt")));
  EXPECT_EQ(ReadWholeFile(At("sub\\c.txt")), "c");
}

TEST_F(HostFiles, LetterCaseFollowsTheCodePageInForce) {
  // Under 1252 the bytes 0x83 0x41 are two characters, the second a capital A; under 932
  // they are one character that has no other case.
  ASSERT_TRUE(HostSetAnsiCodePage(1252));
  WriteHost(HostRoot() + "/\x83\x41", "x");
  EXPECT_TRUE(Exists(At("\x83\x61")));
  if (!HostSetAnsiCodePage(932)) GTEST_SKIP() << "code page 932 not available";
  EXPECT_FALSE(Exists(At("\x83\x61")));
  EXPECT_TRUE(Exists(At("\x83\x41")));
}

TEST_F(HostFiles, MovingOntoTheSameFileInAnotherCaseRenamesItsCaseOnly) {
  ASSERT_TRUE(WriteWholeFile(At("name.txt"), "kept"));
  ASSERT_TRUE(MoveFileA(At("name.txt").c_str(), At("NAME.TXT").c_str()));
  EXPECT_TRUE(HostExists(HostRoot() + "/NAME.TXT"));
  EXPECT_FALSE(HostExists(HostRoot() + "/name.txt"));
  EXPECT_EQ(ReadWholeFile(At("name.txt")), "kept");
}

TEST_F(HostFiles, AbsoluteHostPathsPassThroughUnchanged) {
  std::string outside = hostFolder_ + "/outside.txt";
  EXPECT_EQ(Host(outside), outside);
  ASSERT_TRUE(WriteWholeFile(outside, "host"));
  EXPECT_EQ(ReadWholeFile(outside), "host");
}

TEST_F(HostFiles, DriveRelativePathsOnAnotherDriveStartAtItsRoot) {
  fs::create_directory(hostFolder_ + "/d");
  ASSERT_TRUE(HostMapDrive('d', hostFolder_ + "/d"));
  ASSERT_TRUE(SetCurrentDirectoryA(root.c_str()));
  EXPECT_EQ(Host("D:x.txt"), fs::canonical(hostFolder_ + "/d").string() + "/x.txt");
  EXPECT_EQ(Host("C:x.txt"), HostRoot() + "/x.txt");
}

// ---- No escape from the drive folders -----------------------------------------------------

class EscapeSpellings : public HostFiles, public ::testing::WithParamInterface<const char*> {};

TEST_P(EscapeSpellings, StayInsideTheDriveFolder) {
  // hostFolder_ is drive C:; a file beside it must stay out of reach.
  fs::path outside = fs::path(hostFolder_).parent_path() /
                     (fs::path(hostFolder_).filename().string() + "-outside.txt");
  WriteHost(outside.string(), "secret");
  ASSERT_TRUE(SetCurrentDirectoryA(root.c_str()));
  std::string spelling = GetParam();
  size_t at = spelling.find("NAME");
  if (at != std::string::npos) spelling.replace(at, 4, outside.filename().string());
  std::string host;
  if (HostResolvePath(spelling.c_str(), &host)) {
    EXPECT_EQ(host.compare(0, hostFolder_.size() + 1, hostFolder_ + "/"), 0) << host;
  }
  EXPECT_FALSE(Exists(spelling));
  EXPECT_FALSE(DeleteFileA(spelling.c_str()));
  EXPECT_EQ(ReadWholeFile(outside.string()), "secret");
  fs::remove(outside);
}

INSTANTIATE_TEST_SUITE_P(HostFiles, EscapeSpellings,
                         ::testing::Values("C:\\..\\NAME", "C:..\\..\\..\\NAME", "\\..\\..\\NAME",
                                           "..\\..\\..\\..\\NAME", "C:/../../NAME",
                                           "C:\\migrate-tests\\..\\..\\..\\NAME",
                                           "C:\\.\\..\\.\\..\\NAME"));

class SymbolicLinks : public HostFiles {
 protected:
  void SetUp() override {
    HostFiles::SetUp();
    outsideFolder = hostFolder_ + "-outside";
    fs::create_directory(outsideFolder);
    WriteHost(outsideFolder + "/secret.txt", "secret");
    fs::create_directory_symlink(outsideFolder, HostRoot() + "/LinkedFolder");
    fs::create_symlink(outsideFolder + "/secret.txt", HostRoot() + "/linked.txt");
    WriteHost(HostRoot() + "/inside.txt", "inside");
    fs::create_symlink(HostRoot() + "/inside.txt", HostRoot() + "/inner-link.txt");
  }
  void TearDown() override {
    HostFiles::TearDown();
    fs::remove_all(outsideFolder);
  }
  std::string outsideFolder;
};

TEST_F(SymbolicLinks, AreNeverFollowedWhereverTheyPoint) {
  for (const char* relative : {"LinkedFolder\\secret.txt", "linkedfolder\\SECRET.TXT",
                               "linked.txt", "inner-link.txt", "LinkedFolder"}) {
    std::string path = At(relative);
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES) << relative;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << relative;
    EXPECT_EQ(ReadWholeFile(path), "<missing>") << relative;
    EXPECT_FALSE(WriteWholeFile(path, "overwritten")) << relative;
    EXPECT_FALSE(DeleteFileA(path.c_str())) << relative;
    EXPECT_FALSE(MoveFileA(path.c_str(), At("moved.txt").c_str())) << relative;
    EXPECT_FALSE(MoveFileA(At("inside.txt").c_str(), (path + "\\x.txt").c_str())) << relative;
    EXPECT_FALSE(CopyFileA(At("inside.txt").c_str(), path.c_str(), FALSE)) << relative;
  }
  EXPECT_EQ(ReadWholeFile(outsideFolder + "/secret.txt"), "secret");
  EXPECT_EQ(ReadWholeFile(At("inside.txt")), "inside");
  EXPECT_FALSE(SetCurrentDirectoryA(At("LinkedFolder").c_str()));
}

class RefusedForms : public HostFiles, public ::testing::WithParamInterface<const char*> {};

TEST_P(RefusedForms, NameNoSimulatedDrive) {
  std::string host;
  SetLastError(0);
  EXPECT_EQ(GetFileAttributesA(GetParam()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_PATHNAME));
  EXPECT_FALSE(HostResolvePath(GetParam(), &host));
}

INSTANTIATE_TEST_SUITE_P(HostFiles, RefusedForms,
                         ::testing::Values("\\\\server\\share\\a.txt", "\\\\?\\C:\\a.txt",
                                           "\\\\.\\C:\\a.txt", "\\/server/share"));

TEST_F(HostFiles, AnUnmappedDriveHasNoPath) {
  SetLastError(0);
  EXPECT_EQ(GetFileAttributesA("Q:\\a.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(MoveFileA(At("x").c_str(), "Q:\\x"));
}

TEST_F(HostFiles, MapDriveRefusesWhatIsNoFolder) {
  WriteHost(hostFolder_ + "/plain.txt", "x");
  EXPECT_FALSE(HostMapDrive('E', hostFolder_ + "/missing"));
  EXPECT_FALSE(HostMapDrive('E', hostFolder_ + "/plain.txt"));
  EXPECT_FALSE(HostMapDrive('1', hostFolder_));
  EXPECT_FALSE(HostMapDrive('E', "/"));
  EXPECT_FALSE(HostMapDrive('E', ""));
}

TEST_F(HostFiles, ADriveReachedThroughALinkIsMappedToItsRealFolder) {
  fs::create_directory_symlink(hostFolder_, hostFolder_ + "-link");
  ASSERT_TRUE(HostMapDrive('E', hostFolder_ + "-link"));
  ASSERT_TRUE(WriteWholeFile(At("a.txt"), "via C"));
  EXPECT_EQ(ReadWholeFile("E:" + RootBelowDrive() + "\\A.TXT"), "via C");
  fs::remove(hostFolder_ + "-link");
}

// ---- Moves between drives -----------------------------------------------------------------

TEST_F(HostFiles, AFileMovesToAnotherDriveButAFolderDoesNot) {
  fs::create_directory(hostFolder_ + "-d");
  ASSERT_TRUE(HostMapDrive('D', hostFolder_ + "-d"));
  ASSERT_TRUE(WriteWholeFile(At("a.txt"), "travels"));
  ASSERT_TRUE(CreateDirectoryA(At("Folder").c_str(), nullptr));
  EXPECT_TRUE(MoveFileA(At("a.txt").c_str(), "D:\\a.txt"));
  EXPECT_EQ(ReadWholeFile("D:\\a.txt"), "travels");
  EXPECT_FALSE(Exists(At("a.txt")));
  SetLastError(0);
  EXPECT_FALSE(MoveFileA(At("Folder").c_str(), "D:\\Folder"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SAME_DEVICE));
  EXPECT_TRUE(Exists(At("Folder")));
  fs::remove_all(hostFolder_ + "-d");
}

TEST_F(HostFiles, AFolderCannotMoveIntoItself) {
  ASSERT_TRUE(CreateDirectoryA(At("Folder").c_str(), nullptr));
  EXPECT_FALSE(MoveFileA(At("Folder").c_str(), At("Folder\\Inner").c_str()));
  EXPECT_TRUE(Exists(At("Folder")));
}

// ---- Injected faults ----------------------------------------------------------------------

TEST_F(HostFiles, AnArmedMoveFaultStrikesTheKthMoveOnlyAndChangesNothing) {
  for (const char* name : {"1.txt", "2.txt", "3.txt"}) ASSERT_TRUE(WriteWholeFile(At(name), name));
  uint64_t before = HostIoCount(HostIoOp::MoveFile);
  HostFailIo(HostIoOp::MoveFile, 2, ERROR_DISK_FULL, false);
  EXPECT_TRUE(MoveFileA(At("1.txt").c_str(), At("1.moved").c_str()));
  SetLastError(0);
  EXPECT_FALSE(MoveFileA(At("2.txt").c_str(), At("2.moved").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_EQ(ReadWholeFile(At("2.txt")), "2.txt");
  EXPECT_FALSE(Exists(At("2.moved")));
  EXPECT_TRUE(MoveFileA(At("3.txt").c_str(), At("3.moved").c_str()));
  EXPECT_TRUE(MoveFileA(At("2.txt").c_str(), At("2.moved").c_str()));
  EXPECT_EQ(HostIoCount(HostIoOp::MoveFile), before + 4);
}

TEST_F(HostFiles, APersistentMoveFaultStrikesEveryMoveFromTheKthUntilCleared) {
  for (const char* name : {"1.txt", "2.txt", "3.txt"}) ASSERT_TRUE(WriteWholeFile(At(name), name));
  HostFailIo(HostIoOp::MoveFile, 1, ERROR_ACCESS_DENIED, true);
  for (const char* name : {"1.txt", "2.txt"}) {
    SetLastError(0);
    EXPECT_FALSE(MoveFileA(At(name).c_str(), At("moved").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  HostClearIoFaults();
  EXPECT_TRUE(MoveFileA(At("3.txt").c_str(), At("moved").c_str()));
}

TEST_F(HostFiles, FaultsOfOtherKindsLeaveMovesAlone) {
  ASSERT_TRUE(WriteWholeFile(At("1.txt"), "x"));
  HostFailIo(HostIoOp::ProfileWrite, 1, ERROR_DISK_FULL, true);
  HostFailIo(HostIoOp::RegistryWrite, 1, ERROR_DISK_FULL, true);
  EXPECT_TRUE(MoveFileA(At("1.txt").c_str(), At("1.moved").c_str()));
  EXPECT_EQ(HostIoCount(HostIoOp::ProfileWrite), 0u);
}

TEST_F(HostFiles, ResetForgetsCountsAndArmedFaults) {
  ASSERT_TRUE(WriteWholeFile(At("1.txt"), "x"));
  MoveFileA(At("1.txt").c_str(), At("2.txt").c_str());
  HostFailIo(HostIoOp::MoveFile, 1, ERROR_DISK_FULL, true);
  HostResetMachine();
  EXPECT_EQ(HostIoCount(HostIoOp::MoveFile), 0u);
  ASSERT_TRUE(HostMapDrive('C', hostFolder_));
  EXPECT_TRUE(MoveFileA(At("2.txt").c_str(), At("3.txt").c_str()));
}

// ---- Handles and reset --------------------------------------------------------------------

TEST_F(HostFiles, OpenHandlesAreCountedAndClosedByTheReset) {
  EXPECT_EQ(HostOpenFileCount(), 0);
  HANDLE a = CreateFileA(At("a").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  HANDLE b = CreateFileA(At("b").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_NE(b, a);
  EXPECT_EQ(HostOpenFileCount(), 2);
  EXPECT_TRUE(CloseHandle(a));
  EXPECT_EQ(HostOpenFileCount(), 1);
  HostResetMachine();
  EXPECT_EQ(HostOpenFileCount(), 0);
  EXPECT_FALSE(CloseHandle(b));
}

TEST_F(HostFiles, ResetUnmapsTheDrivesAndForgetsTheCurrentDirectory) {
  ASSERT_TRUE(SetCurrentDirectoryA(root.c_str()));
  HostResetMachine();
  char buffer[MAX_PATH];
  EXPECT_EQ(GetCurrentDirectoryA(MAX_PATH, buffer), 0u);
  SetLastError(0);
  EXPECT_EQ(GetFileAttributesA(root.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(Exists("relative.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(HostFiles, ACurrentDirectoryGivenAsAHostPathBecomesItsWindowsPath) {
  ASSERT_TRUE(CreateDirectoryA(At("Dir").c_str(), nullptr));
  ASSERT_TRUE(SetCurrentDirectoryA((HostRoot() + "/Dir").c_str()));
  char buffer[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, buffer);
  EXPECT_EQ(std::string(buffer), root + "\\Dir");
  EXPECT_FALSE(SetCurrentDirectoryA("/"));
}

TEST_F(HostFiles, AReadOnlyFileIsNeitherWrittenNorDeleted) {
  ASSERT_TRUE(WriteWholeFile(At("ro.txt"), "fixed"));
  fs::permissions(Host(At("ro.txt")), fs::perms::owner_read | fs::perms::group_read);
  EXPECT_TRUE(GetFileAttributesA(At("ro.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
  SetLastError(0);
  EXPECT_FALSE(WriteWholeFile(At("ro.txt"), "changed"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(DeleteFileA(At("ro.txt").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ReadWholeFile(At("ro.txt")), "fixed");
  // Moving a read-only file is allowed, as on Windows.
  EXPECT_TRUE(MoveFileA(At("ro.txt").c_str(), At("ro2.txt").c_str()));
}

}  // namespace
