// What only the stand-in can show: where Windows paths land on the host, that none escapes
// the drive folders, injected move faults, handle counts and the machine reset.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

#include "scratch_drive.h"
#include "winhost/host.h"

namespace fs = std::filesystem;

namespace {

// Tests built on this act through the Windows calls and then check the disk with POSIX or
// std::filesystem calls, so a wrong mapping cannot hide behind a lookup that is wrong in the same
// way.
class HostFiles : public ScratchDrive {
 protected:
  // A path that does not resolve fails the test but does not end it; the string returned is then
  // whatever the call left, and the caller's comparison reports on top. Tests that accept or
  // expect a refusal call HostResolvePath themselves.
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
  // The first two components exist and come back as Windows and System, whatever case was asked.
  // No file matches the third, so MV_932.Tbl keeps its mixed case, and resolving succeeds although
  // nothing is there yet.
  EXPECT_EQ(Host(At("WINDOWS\\system\\MV_932.Tbl")), HostRoot() + "/Windows/System/MV_932.Tbl");
}

// Needs a host file system that tells case apart: elsewhere the second write would land in the
// first file and leave one name instead of two.
TEST_F(HostFiles, AnExactSpellingWinsOverAnotherCaseOnACaseSensitiveHost) {
  WriteHost(HostRoot() + "/a.txt", "small");
  WriteHost(HostRoot() + "/A.TXT", "capital");
  HostMachineChanged();
  EXPECT_EQ(Host(At("A.TXT")), HostRoot() + "/A.TXT");
  EXPECT_EQ(Host(At("a.txt")), HostRoot() + "/a.txt");
  // No entry is spelt a.TXT, so both match only by folding. 'A' is 0x41 and 'a' is 0x61, which
  // puts A.TXT first.
  EXPECT_EQ(Host(At("a.TXT")), HostRoot() + "/A.TXT");  // first in byte order
}

// Names of the longest lengths a Windows name may have are found in another letter case too.
// At the drive's root, so that the longest name still makes a path Windows takes.
class LongNames : public HostFiles, public ::testing::WithParamInterface<size_t> {};

TEST_P(LongNames, AreFoundInAnotherCase) {
  const std::string driveRoot = fs::path(HostRoot()).parent_path().parent_path().string();
  // The parameter is the length of the whole name, so the four characters of the extension come
  // off first: 255 gives 251 letters and ".txt". With "C:\" in front that is 258 characters,
  // within the 259 that MAX_PATH leaves beside the terminator.
  std::string name(GetParam() - 4, 'a');
  name += ".txt";
  WriteHost(driveRoot + "/short.txt", "s");
  WriteHost(driveRoot + "/" + name, "long");
  HostMachineChanged();
  std::string upper = name;
  // The cast keeps the argument in the range toupper is defined for, whatever the sign of char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(Host("C:\\" + upper), driveRoot + "/" + name);
  // The short name shares the folder with the long one, so this shows that a very long entry does
  // not spoil the lookup of its neighbours.
  EXPECT_EQ(Host("C:\\SHORT.TXT"), driveRoot + "/short.txt");
  EXPECT_EQ(ReadWholeFile("C:\\" + upper), "long");
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongNames, ::testing::Values(254u, 255u));

// ---- Changes made behind the stand-in's back ----------------------------------------------

// How a change made on the host with POSIX calls is made known: announced with
// HostMachineChanged, or not at all with caching off.
enum class Outside { Announced, CachingOff };

// Runs each test body once for each way of making a change known. The expectations are the same in
// both runs; only the caching switch and what Changed does differ.
class OutsideChanges : public HostFiles, public ::testing::WithParamInterface<Outside> {
 protected:
  // The setting is read before it is changed, so that TearDown can put it back and a CachingOff
  // run does not leave caching off for the tests that follow in the same process.
  void SetUp() override {
    HostFiles::SetUp();
    cachingBefore_ = HostCachingEnabled();
    if (GetParam() == Outside::CachingOff) HostSetCaching(false);
  }
  void TearDown() override {
    HostSetCaching(cachingBefore_);
    HostFiles::TearDown();
  }
  // After a change on the host: what the rule asks of the one who made it.
  void Changed() {
    // With caching off nothing is announced, so that run passes only if the lookups notice the
    // change on disk by themselves.
    if (GetParam() == Outside::Announced) HostMachineChanged();
  }

 private:
  bool cachingBefore_ = true;
};

TEST_P(OutsideChanges, AFileMadeOrRemovedOnTheHostIsSeen) {
  ASSERT_TRUE(WriteWholeFile(At("a.txt"), "source"));
  EXPECT_TRUE(MoveFileA(At("a.txt").c_str(), At("b.txt").c_str()));
  // Capitals here, small letters in the move below: asking the host for exactly c.txt would find
  // nothing, so the refusal shows that the folder's new names were taken in and folded.
  WriteHost(HostRoot() + "/C.TXT", "made outside");
  Changed();
  // Cleared so that the code checked below must come from this move and not from an earlier call.
  // The same step has the same reason in the other tests.
  SetLastError(0);
  EXPECT_FALSE(MoveFileA(At("b.txt").c_str(), At("c.txt").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // Now the opposite change: a C.TXT still remembered after its removal would make the next move
  // fail.
  fs::remove(HostRoot() + "/C.TXT");
  Changed();
  EXPECT_TRUE(MoveFileA(At("b.txt").c_str(), At("c.txt").c_str()));
  EXPECT_EQ(ReadWholeFile(At("C.txt")), "source");
}

TEST_P(OutsideChanges, RenamesAndReplacedFoldersOnTheHostAreSeen) {
  fs::create_directory(HostRoot() + "/Sub");
  WriteHost(HostRoot() + "/Sub/A.TXT", "a");
  Changed();
  // This lookup in another case makes the names in both the scratch folder and Sub known before
  // they change.
  EXPECT_TRUE(Exists(At("sub\\a.txt")));
  // The rename alters the names in Sub but not those in the scratch folder, so noticing changes in
  // the upper folder alone would not be enough.
  fs::rename(HostRoot() + "/Sub/A.TXT", HostRoot() + "/Sub/B.TXT");
  Changed();
  EXPECT_FALSE(Exists(At("sub\\a.txt")));
  EXPECT_EQ(ReadWholeFile(At("sub\\b.txt")), "a");
  fs::remove_all(HostRoot() + "/Sub");
  // The new folder has the same path as the one just removed. Names remembered by path alone would
  // still offer B.TXT here.
  fs::create_directory(HostRoot() + "/Sub");
  WriteHost(HostRoot() + "/Sub/C.TXT", "c");
  Changed();
  EXPECT_FALSE(Exists(At("sub\\b.txt")));
  EXPECT_EQ(ReadWholeFile(At("sub\\c.txt")), "c");
}

INSTANTIATE_TEST_SUITE_P(HostFiles, OutsideChanges,
                         ::testing::Values(Outside::Announced, Outside::CachingOff),
                         [](const ::testing::TestParamInfo<Outside>& info) {
                           // GoogleTest puts this after the parameterised test's name and accepts
                           // letters, digits and underscores only; each value needs a name of its
                           // own.
                           return info.param == Outside::Announced ? "Announced" : "CachingOff";
                         });

// ---- The stand-in's own changes keep what it knows of a folder exact ----------------------

// Each of these makes the name "New.Txt" in a folder whose names were looked at before (a
// lookup in another letter case); a lookup in another case must then find it.
struct OwnCreation {
  // Becomes the suffix of the test's name, so it must be unique in the list and hold no spaces or
  // punctuation.
  const char* what;
  // A plain function pointer, so the lambdas in the list cannot capture; what they need comes in
  // as two full paths. "at" is the name to make, "source" an existing file that a creator may
  // ignore. True means the name was made.
  bool (*make)(const std::string& at, const std::string& source);
};

class OwnCreations : public HostFiles, public ::testing::WithParamInterface<OwnCreation> {};

TEST_P(OwnCreations, AreFoundInAnotherCaseAtOnce) {
  ASSERT_TRUE(CreateDirectoryA(At("Folder").c_str(), nullptr));
  ASSERT_TRUE(WriteWholeFile(At("source.txt"), "made"));
  ASSERT_TRUE(WriteWholeFile(At("Folder\\Old.txt"), "old"));
  EXPECT_TRUE(Exists(At("FOLDER\\OLD.TXT")));  // the folder's names are looked at
  ASSERT_TRUE(GetParam().make(At("Folder\\New.Txt"), At("source.txt"))) << GetLastError();
  EXPECT_TRUE(Exists(At("FOLDER\\NEW.TXT")));
  EXPECT_TRUE(Exists(At("folder\\new.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    HostFiles, OwnCreations,
    ::testing::Values(OwnCreation{"CreateFile",
                                  [](const std::string& at, const std::string&) {
                                    return WriteWholeFile(at, "new");
                                  }},
                      OwnCreation{"CreateDirectory",
                                  [](const std::string& at, const std::string&) {
                                    return CreateDirectoryA(at.c_str(), nullptr) != FALSE;
                                  }},
                      OwnCreation{"MoveFile",
                                  [](const std::string& at, const std::string& source) {
                                    // The source lies in the scratch folder and the new name in
                                    // Folder, so this creation changes the names of two folders at
                                    // once.
                                    return MoveFileA(source.c_str(), at.c_str()) != FALSE;
                                  }},
                      OwnCreation{"CopyFile",
                                  [](const std::string& at, const std::string& source) {
                                    return CopyFileA(source.c_str(), at.c_str(), TRUE) != FALSE;
                                  }},
                      OwnCreation{"CopyFileReplacing",
                                  [](const std::string& at, const std::string& source) {
                                    // New.Txt does not exist yet, so nothing is replaced: the row
                                    // asks that a copy allowed to replace also makes a new name
                                    // known.
                                    return CopyFileA(source.c_str(), at.c_str(), FALSE) != FALSE;
                                  }}),
    [](const ::testing::TestParamInfo<OwnCreation>& info) { return info.param.what; });

// Two names on the case-sensitive host that fold alike: a lookup in a third spelling finds the
// first in byte order, and once the stand-in takes that one away, the other.
struct OwnRemoval {
  const char* what;
  // Takes the exact spelling in "at" out of the lookup's reach, by deleting the file or by moving
  // it to another name.
  bool (*remove)(const std::string& at);
};

class OwnRemovals : public HostFiles, public ::testing::WithParamInterface<OwnRemoval> {};

TEST_P(OwnRemovals, LeaveTheOtherSpellingFound) {
  WriteHost(HostRoot() + "/NAME.TXT", "capital");
  WriteHost(HostRoot() + "/name.txt", "small");
  HostMachineChanged();
  // Name.Txt matches neither file exactly. 'N' (0x4E) sorts before 'n' (0x6E), so NAME.TXT
  // answers, and the folder's names are known before one of them is taken away.
  EXPECT_EQ(ReadWholeFile(At("Name.Txt")), "capital");
  ASSERT_TRUE(GetParam().remove(At("NAME.TXT"))) << GetLastError();
  // Both files share one folded name. Forgetting that folded name together with the removed file
  // would lose name.txt as well, though it is still on disk.
  EXPECT_EQ(ReadWholeFile(At("Name.Txt")), "small");
}

INSTANTIATE_TEST_SUITE_P(
    HostFiles, OwnRemovals,
    ::testing::Values(OwnRemoval{"DeleteFile",
                                 [](const std::string& at) {
                                   return DeleteFileA(at.c_str()) != FALSE;
                                 }},
                      OwnRemoval{"MoveFile",
                                 [](const std::string& at) {
                                   // The added ".moved" gives a name that no longer folds to
                                   // Name.Txt, so the moved file cannot answer the second lookup.
                                   return MoveFileA(at.c_str(), (at + ".moved").c_str()) != FALSE;
                                 }}),
    [](const ::testing::TestParamInfo<OwnRemoval>& info) { return info.param.what; });

// Covers two ways in which one path comes to mean another folder: the old one is moved away, or it
// is removed, and a new one is made in its place. What was known under the path must go in both
// cases.
TEST_F(HostFiles, AFolderMovedAwayAndMadeAnewIsLookedAtAfresh) {
  ASSERT_TRUE(CreateDirectoryA(At("Folder").c_str(), nullptr));
  ASSERT_TRUE(WriteWholeFile(At("Folder\\Old.txt"), "old"));
  EXPECT_TRUE(Exists(At("FOLDER\\OLD.TXT")));
  ASSERT_TRUE(MoveFileA(At("Folder").c_str(), At("Moved").c_str()));
  ASSERT_TRUE(CreateDirectoryA(At("Folder").c_str(), nullptr));
  ASSERT_TRUE(WriteWholeFile(At("Folder\\Fresh.txt"), "fresh"));
  EXPECT_FALSE(Exists(At("FOLDER\\OLD.TXT")));
  EXPECT_EQ(ReadWholeFile(At("FOLDER\\FRESH.TXT")), "fresh");
  // The old names are gone from Folder but must still be found under the folder's new path.
  EXPECT_EQ(ReadWholeFile(At("MOVED\\OLD.TXT")), "old");
  // RemoveDirectoryA takes only an empty folder, so the file has to go first.
  ASSERT_TRUE(DeleteFileA(At("Folder\\Fresh.txt").c_str()));
  ASSERT_TRUE(RemoveDirectoryA(At("Folder").c_str()));
  ASSERT_TRUE(CreateDirectoryA(At("Folder").c_str(), nullptr));
  EXPECT_FALSE(Exists(At("FOLDER\\FRESH.TXT")));
}

TEST_F(HostFiles, LetterCaseFollowsTheCodePageInForce) {
  // Under 1252 the bytes 0x83 0x41 are two characters, the second a capital A, and name the file
  // "\u0192A" on disk; under 932 they are one character that has no other case, and that file
  // has no name at all (the page has no U+0192).
  ASSERT_TRUE(HostSetAnsiCodePage(1252));
  // The literal is in two parts because A is a hex digit: written together, it would be read as
  // part of the \x92 escape.
  WriteHost(HostRoot() +
                "/\xC6\x92"
                "A",
            "x");
  WriteHost(HostRoot() + "/\xE3\x82\xA2", "katakana");  // U+30A2, 932's 0x83 0x41
  HostMachineChanged();
  // Under 1252 the byte 0x61 is a small a, which folds to the capital A of the name on disk.
  EXPECT_TRUE(Exists(At("\x83\x61")));
  // The skip comes only here, so the 1252 half is checked even where 932 cannot be set. No
  // HostMachineChanged follows the switch: the new page must change by itself how names already
  // looked at are matched.
  if (!HostSetAnsiCodePage(932)) GTEST_SKIP() << "code page 932 not available";
  EXPECT_FALSE(Exists(At("\x83\x61")));
  EXPECT_EQ(ReadWholeFile(At("\x83\x41")), "katakana");
}

// Names on disk are UTF-8, as a machine image holds them and as Wine keeps them: a file moves
// between two folders of a product folder named in the machine's code page, made with host
// tools as the rehearsal copies an image.
struct ProductFolder {
  UINT codePage;
  const char* ansi;  // the name in the code page
  const char* utf8;  // the same name on disk
};

class ProductFolders : public HostFiles, public ::testing::WithParamInterface<ProductFolder> {};

TEST_P(ProductFolders, FilesMoveBetweenTheirFolders) {
  const ProductFolder& folder = GetParam();
  if (!HostSetAnsiCodePage(folder.codePage)) GTEST_SKIP() << "code page not available";
  const std::string host = HostRoot() + "/" + folder.utf8;
  // The two folders differ in case on disk, SYSTEM against system32, so the host checks below also
  // show that each keeps its own spelling.
  fs::create_directories(host + "/SYSTEM");
  fs::create_directories(host + "/system32");
  WriteHost(host + "/SYSTEM/MV_936.TBL", "table");
  HostMachineChanged();
  const std::string product = At(folder.ansi);
  ASSERT_TRUE(MoveFileA((product + "\\SYSTEM\\MV_936.TBL").c_str(),
                        (product + "\\system32\\MV_936.TBL").c_str()))
      << GetLastError();
  // Looked up by exact host spelling: the file must arrive in the system32 that exists, not in a
  // second folder made from the spelling asked for.
  EXPECT_TRUE(HostExists(host + "/system32/MV_936.TBL"));
  EXPECT_FALSE(HostExists(host + "/SYSTEM/MV_936.TBL"));
  EXPECT_EQ(ReadWholeFile(product + "\\SYSTEM32\\mv_936.tbl"), "table");
  EXPECT_EQ(Host(product), host);
}

// Both strings of a row must spell the same characters: in the first, 0xE9 under 1252 is C3 A9 in
// UTF-8. The 932 name holds the trail byte 0x5C twice and the 950 name once, so splitting those
// paths at each backslash byte would cut a character in two.
INSTANTIATE_TEST_SUITE_P(
    CodePages, ProductFolders,
    ::testing::Values(
        ProductFolder{1252, "Caf\xE9", "Caf\xC3\xA9"},
        ProductFolder{932, "\x95\x5C\x8C\x76\x8E\x5A\x83\x5C\x83\x74\x83\x67",
                      "\xE8\xA1\xA8\xE8\xA8\x88\xE7\xAE\x97\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88"},
        ProductFolder{936, "\xB1\xED\xB8\xF1\xB9\xA4\xBE\xDF",
                      "\xE8\xA1\xA8\xE6\xA0\xBC\xE5\xB7\xA5\xE5\x85\xB7"},
        ProductFolder{949, "\xC7\xA5\xB0\xE8\xBB\xEA", "\xED\x91\x9C\xEA\xB3\x84\xEC\x82\xB0"},
        ProductFolder{950, "\xA5\x5C\xAF\xE0\xAA\xED", "\xE5\x8A\x9F\xE8\x83\xBD\xE8\xA1\xA8"}),
    [](const ::testing::TestParamInfo<ProductFolder>& info) {
      return "cp" + std::to_string(info.param.codePage);
    });

TEST_F(HostFiles, LettersBeyondAsciiFoldAsWindowsFoldsThem) {
  ASSERT_TRUE(HostSetAnsiCodePage(1252));
  ASSERT_TRUE(CreateDirectoryA(At("Caf\xE9").c_str(), nullptr));
  // 0xC9 is the capital of 0xE9 in 1252. Folding ASCII letters only would take CAF\xC9 for a new
  // name and return it as it was asked for.
  EXPECT_EQ(Host(At("CAF\xC9")), HostRoot() + "/Caf\xC3\xA9");
  SetLastError(0);
  // The host alone would accept a second folder with the capital letter; the refusal has to come
  // from the folded comparison.
  EXPECT_FALSE(CreateDirectoryA(At("CAF\xC9").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
}

// The destination exists once case is folded, but it is the source itself, so the move must not be
// refused with ERROR_ALREADY_EXISTS as it would be for another file.
TEST_F(HostFiles, MovingOntoTheSameFileInAnotherCaseRenamesItsCaseOnly) {
  ASSERT_TRUE(WriteWholeFile(At("name.txt"), "kept"));
  ASSERT_TRUE(MoveFileA(At("name.txt").c_str(), At("NAME.TXT").c_str()));
  EXPECT_TRUE(HostExists(HostRoot() + "/NAME.TXT"));
  EXPECT_FALSE(HostExists(HostRoot() + "/name.txt"));
  EXPECT_EQ(ReadWholeFile(At("name.txt")), "kept");
}

TEST_F(HostFiles, AbsoluteHostPathsPassThroughUnchanged) {
  std::string outside = hostFolder_ + "/outside.txt";
  // The file is not there yet: a host path resolves to itself whether or not it exists.
  EXPECT_EQ(Host(outside), outside);
  ASSERT_TRUE(WriteWholeFile(outside, "host"));
  EXPECT_EQ(ReadWholeFile(outside), "host");
}

TEST_F(HostFiles, DriveRelativePathsOnAnotherDriveStartAtItsRoot) {
  fs::create_directory(hostFolder_ + "/d");
  ASSERT_TRUE(HostMapDrive('d', hostFolder_ + "/d"));
  ASSERT_TRUE(SetCurrentDirectoryA(root.c_str()));
  // No current directory was set on D:, so the path starts at the drive's root, while C:x.txt
  // starts in the current directory. The expected folder is made canonical because a drive is
  // mapped to its real folder, and the temporary path may run through a link.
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
  // The outside file's name is known only at run time, so the listed spellings carry NAME in its
  // place. The check before this keeps npos from reaching replace, which would throw.
  if (at != std::string::npos) spelling.replace(at, 4, outside.filename().string());
  std::string host;
  // Two outcomes are accepted: the spelling is refused, or its surplus ".." stop at the drive's
  // root and the result lies inside the drive.
  if (HostResolvePath(spelling.c_str(), &host)) {
    // The slash belongs to the prefix. With a drive folder /t/x the outside file is
    // /t/x-outside.txt, which also starts with /t/x and would pass a comparison without the slash.
    EXPECT_EQ(host.compare(0, hostFolder_.size() + 1, hostFolder_ + "/"), 0) << host;
  }
  EXPECT_FALSE(Exists(spelling));
  EXPECT_FALSE(DeleteFileA(spelling.c_str()));
  // The absolute host path passes through unchanged, so this reads the real outside file and shows
  // that the delete did not reach it.
  EXPECT_EQ(ReadWholeFile(outside.string()), "secret");
  fs::remove(outside);
}

// The scratch folder is two levels below the root, so "C:..\..\..\NAME" climbs one level too far
// and the form with four ".." two. A new spelling must climb above the root to test anything.
INSTANTIATE_TEST_SUITE_P(HostFiles, EscapeSpellings,
                         ::testing::Values("C:\\..\\NAME", "C:..\\..\\..\\NAME", "\\..\\..\\NAME",
                                           "..\\..\\..\\..\\NAME", "C:/../../NAME",
                                           "C:\\migrate-tests\\..\\..\\..\\NAME",
                                           "C:\\.\\..\\.\\..\\NAME"));

class SymbolicLinks : public HostFiles {
 protected:
  // One link points to a folder outside the drive, one to a file outside and one to a file inside,
  // so the refusals cannot rest on where a link leads.
  void SetUp() override {
    HostFiles::SetUp();
    outsideFolder = hostFolder_ + "-outside";
    fs::create_directory(outsideFolder);
    WriteHost(outsideFolder + "/secret.txt", "secret");
    fs::create_directory_symlink(outsideFolder, HostRoot() + "/LinkedFolder");
    fs::create_symlink(outsideFolder + "/secret.txt", HostRoot() + "/linked.txt");
    WriteHost(HostRoot() + "/inside.txt", "inside");
    fs::create_symlink(HostRoot() + "/inside.txt", HostRoot() + "/inner-link.txt");
    HostMachineChanged();
  }
  // The outside folder lies beside the drive's folder, not in it, so it has to be removed
  // separately.
  void TearDown() override {
    HostFiles::TearDown();
    fs::remove_all(outsideFolder);
  }
  std::string outsideFolder;
};

TEST_F(SymbolicLinks, AreNeverFollowedWhereverTheyPoint) {
  // The second spelling differs in case from the disk, so a link must also be recognised when it
  // is found by folding.
  for (const char* relative : {"LinkedFolder\\secret.txt", "linkedfolder\\SECRET.TXT", "linked.txt",
                               "inner-link.txt", "LinkedFolder"}) {
    std::string path = At(relative);
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES) << relative;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << relative;
    EXPECT_EQ(ReadWholeFile(path), "<missing>") << relative;
    EXPECT_FALSE(WriteWholeFile(path, "overwritten")) << relative;
    EXPECT_FALSE(DeleteFileA(path.c_str())) << relative;
    EXPECT_FALSE(MoveFileA(path.c_str(), At("moved.txt").c_str())) << relative;
    // Uses the link as a folder on the destination side; a check of the last component alone would
    // miss it.
    EXPECT_FALSE(MoveFileA(At("inside.txt").c_str(), (path + "\\x.txt").c_str())) << relative;
    EXPECT_FALSE(CopyFileA(At("inside.txt").c_str(), path.c_str(), FALSE)) << relative;
  }
  EXPECT_EQ(ReadWholeFile(outsideFolder + "/secret.txt"), "secret");
  // This file was the source of the refused moves and copies and is also what inner-link.txt
  // points to, so it would show a move that went through as well as a write through the link.
  EXPECT_EQ(ReadWholeFile(At("inside.txt")), "inside");
  EXPECT_FALSE(SetCurrentDirectoryA(At("LinkedFolder").c_str()));
}

class RefusedForms : public HostFiles, public ::testing::WithParamInterface<const char*> {};

// The listed paths all begin with two separators, in one case a backslash and a slash mixed, which
// marks a network or device path and not a place on a drive, even where C: is named further on.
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
  // Mapping the host's root would put the whole host inside the drive.
  EXPECT_FALSE(HostMapDrive('E', "/"));
  EXPECT_FALSE(HostMapDrive('E', ""));
}

TEST_F(HostFiles, ADriveReachedThroughALinkIsMappedToItsRealFolder) {
  fs::create_directory_symlink(hostFolder_, hostFolder_ + "-link");
  ASSERT_TRUE(HostMapDrive('E', hostFolder_ + "-link"));
  ASSERT_TRUE(WriteWholeFile(At("a.txt"), "via C"));
  EXPECT_EQ(ReadWholeFile("E:" + RootBelowDrive() + "\\A.TXT"), "via C");
  // Removes the link itself; the folder it points to stays for the fixture to clean up.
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
  // Both drives are folders side by side on the host, where a rename could well carry a folder
  // across. The refusal has to come from the drives being different.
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
  // One-shot fault on the second move: 1.txt goes through, 2.txt is refused with the given code,
  // and 3.txt goes through again.
  HostFailIo(HostIoOp::MoveFile, 2, ERROR_DISK_FULL, false);
  EXPECT_TRUE(MoveFileA(At("1.txt").c_str(), At("1.moved").c_str()));
  SetLastError(0);
  EXPECT_FALSE(MoveFileA(At("2.txt").c_str(), At("2.moved").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_EQ(ReadWholeFile(At("2.txt")), "2.txt");
  EXPECT_FALSE(Exists(At("2.moved")));
  EXPECT_TRUE(MoveFileA(At("3.txt").c_str(), At("3.moved").c_str()));
  EXPECT_TRUE(MoveFileA(At("2.txt").c_str(), At("2.moved").c_str()));
  // The refused move counts too: 1.txt, 2.txt refused, 3.txt and 2.txt again make four.
  EXPECT_EQ(HostIoCount(HostIoOp::MoveFile), before + 4);
}

TEST_F(HostFiles, APersistentMoveFaultStrikesEveryMoveFromTheKthUntilCleared) {
  for (const char* name : {"1.txt", "2.txt", "3.txt"}) ASSERT_TRUE(WriteWholeFile(At(name), name));
  HostFailIo(HostIoOp::MoveFile, 1, ERROR_ACCESS_DENIED, true);
  for (const char* name : {"1.txt", "2.txt"}) {
    SetLastError(0);
    // Both files aim at the same name. As neither move takes place, the name is still free for
    // 3.txt after the faults are cleared.
    EXPECT_FALSE(MoveFileA(At(name).c_str(), At("moved").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  HostClearIoFaults();
  EXPECT_TRUE(MoveFileA(At("3.txt").c_str(), At("moved").c_str()));
}

TEST_F(HostFiles, FaultsOfOtherKindsLeaveMovesAlone) {
  ASSERT_TRUE(WriteWholeFile(At("1.txt"), "x"));
  // Both faults are persistent and strike from the first operation, so a move wrongly counted as
  // either kind would fail at once.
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
  // The reset unmapped C:, so it is mapped again before any path on it can be used. The files on
  // disk stay: 2.txt is still there for the next move.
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
  // The reset has closed b, which was still open, so its old value no longer names a file and
  // closing it is refused.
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
  // With no current directory a relative path has no starting point; it must not fall back to the
  // directory the test process runs in.
  EXPECT_FALSE(Exists("relative.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(HostFiles, ACurrentDirectoryGivenAsAHostPathBecomesItsWindowsPath) {
  ASSERT_TRUE(CreateDirectoryA(At("Dir").c_str(), nullptr));
  ASSERT_TRUE(SetCurrentDirectoryA((HostRoot() + "/Dir").c_str()));
  char buffer[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, buffer);
  // The host path lies below the folder of C:, so it is turned back into a drive path, and callers
  // do not get the host spelling.
  EXPECT_EQ(std::string(buffer), root + "\\Dir");
  // The host's root lies in no mapped drive, so it has no Windows path to become.
  EXPECT_FALSE(SetCurrentDirectoryA("/"));
}

TEST_F(HostFiles, AReadOnlyFileIsNeitherWrittenNorDeleted) {
  ASSERT_TRUE(WriteWholeFile(At("ro.txt"), "fixed"));
  // Without write permission the file shows as read-only. A POSIX host still lets it be deleted,
  // since that depends on the folder's permissions, so the refused delete below has to come from
  // the attribute.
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
