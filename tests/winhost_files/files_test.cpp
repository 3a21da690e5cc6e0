// File functions as the module and the rehearsal tool use them. The same source runs against
// the stand-in and, in the Windows build, against the real functions under Wine.
#include <gtest/gtest.h>

#include <string>

#include "scratch_drive.h"
#include "support/test_platform.h"

namespace {

constexpr DWORD ErrorDirectory = 267;  // ERROR_DIRECTORY

// These tests use Windows calls and the scratch drive's helpers only. An expectation added here
// has to hold for the real functions too; what concerns the host's disk belongs in the native
// tests.
class Files : public ScratchDrive {
 protected:
  // root\Dir\File.txt holding "content".
  void MakeDirFile() {
    // A failed ASSERT leaves only this helper, not the test that called it; the test goes on and
    // fails at its own checks.
    ASSERT_TRUE(CreateDirectoryA(At("Dir").c_str(), nullptr));
    ASSERT_TRUE(WriteWholeFile(At("Dir\\File.txt"), "content"));
  }
};

// ---- Path spellings -----------------------------------------------------------------------

class SpellingsOfOneFile : public Files, public ::testing::WithParamInterface<const char*> {};

TEST_P(SpellingsOfOneFile, NameTheSameFile) {
  MakeDirFile();
  std::string path = At(GetParam());
  DWORD attributes = GetFileAttributesA(path.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << path << " error " << GetLastError();
  // Checked apart from the content, so that a spelling which ends at the folder instead of the
  // file is told from one that finds nothing.
  EXPECT_FALSE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(ReadWholeFile(path), "content");
}

// "Missing\.." works though no such folder exists, because ".." is taken out of the text before
// the disk is asked. Dots and spaces at the end of a name are dropped, so "File.txt . ." is
// File.txt.
INSTANTIATE_TEST_SUITE_P(Files, SpellingsOfOneFile,
                         ::testing::Values("Dir\\File.txt", "DIR\\FILE.TXT", "dir/file.txt",
                                           "Dir\\\\File.txt", "Dir//File.txt",
                                           ".\\Dir\\.\\File.txt", "Dir\\..\\Dir\\File.txt",
                                           "Missing\\..\\Dir\\File.txt", "Dir\\File.txt.",
                                           "Dir\\File.txt . ."));

TEST_F(Files, DotDotAboveTheRootStaysAtTheRoot) {
  MakeDirFile();
  std::string path = "C:\\..\\..\\.." + RootBelowDrive() + "\\Dir\\File.txt";
  EXPECT_EQ(ReadWholeFile(path), "content") << path;
}

class SpellingsRelativeToCurrentDirectory : public Files,
                                            public ::testing::WithParamInterface<const char*> {};

TEST_P(SpellingsRelativeToCurrentDirectory, NameTheFileInIt) {
  MakeDirFile();
  ASSERT_TRUE(SetCurrentDirectoryA(At("Dir").c_str()));
  std::string path = GetParam();
  // The scratch folder's path is not known when the list is built, so a marker stands for it. The
  // path put in its place starts with a backslash and no drive, and so begins at the root of the
  // current drive.
  if (path == "<rooted>") path = RootBelowDrive() + "\\Dir\\File.txt";
  EXPECT_EQ(ReadWholeFile(path), "content") << path;
}

// "C:File.txt" has no separator after the colon: it starts in the current directory of C:, not at
// its root.
INSTANTIATE_TEST_SUITE_P(Files, SpellingsRelativeToCurrentDirectory,
                         ::testing::Values("File.txt", ".\\file.txt", "..\\Dir\\File.txt",
                                           "C:File.txt", "c:..\\dir\\File.txt", "<rooted>"));

TEST_F(Files, MigrateInfInTheCurrentDirectoryIsFoundThroughDotBackslash) {
  ASSERT_TRUE(WriteWholeFile(At("migrate.inf"), "[Version]\r\n"));
  ASSERT_TRUE(SetCurrentDirectoryA(root.c_str()));
  EXPECT_EQ(ReadWholeFile(".\\migrate.inf"), "[Version]\r\n");
  EXPECT_EQ(ReadWholeFile(".\\MIGRATE.INF"), "[Version]\r\n");
}

// ---- Current directory --------------------------------------------------------------------

TEST_F(Files, CurrentDirectoryKeepsTheSpellingGivenWithoutTrailingSeparator) {
  MakeDirFile();
  ASSERT_TRUE(SetCurrentDirectoryA((root + "\\DIR\\").c_str()));
  char buffer[MAX_PATH];
  DWORD n = GetCurrentDirectoryA(MAX_PATH, buffer);
  // The folder is Dir on disk, yet DIR comes back: the path is kept as given, and only the
  // separator at the end is taken off.
  EXPECT_EQ(std::string(buffer), root + "\\DIR");
  // The returned length leaves out the terminator; "\DIR" adds four characters to the scratch
  // folder's path.
  EXPECT_EQ(n, root.size() + 4);

  // The ".." is resolved against the stored path, so the result is a full path again and not the
  // text that was passed.
  ASSERT_TRUE(SetCurrentDirectoryA(".."));
  GetCurrentDirectoryA(MAX_PATH, buffer);
  EXPECT_EQ(std::string(buffer), root);
}

TEST_F(Files, GetCurrentDirectoryAsksForRoomForTheTerminator) {
  ASSERT_TRUE(SetCurrentDirectoryA(root.c_str()));
  const DWORD length = static_cast<DWORD>(root.size());
  char buffer[MAX_PATH];
  memset(buffer, 'x', sizeof buffer);
  // A buffer of exactly the path's length has no room for the terminator, so the answer is the
  // size needed. For a path of 20 characters, a size of 20 returns 21, and a size of 21 returns 20
  // with the path written. A result not below the size passed therefore means that nothing was
  // stored.
  EXPECT_EQ(GetCurrentDirectoryA(length, buffer), length + 1);
  EXPECT_EQ(buffer[0], 'x');  // untouched when too small
  // Size 0 with no buffer is the way to ask how much room is needed.
  EXPECT_EQ(GetCurrentDirectoryA(0, nullptr), length + 1);
  EXPECT_EQ(GetCurrentDirectoryA(length + 1, buffer), length);
  EXPECT_EQ(std::string(buffer), root);
}

struct RefusedDirectory {
  const char* relative;  // below the scratch folder; "" for the empty path
  DWORD error;
};

class RefusedCurrentDirectories : public Files,
                                  public ::testing::WithParamInterface<RefusedDirectory> {};

TEST_P(RefusedCurrentDirectories, LeaveTheCurrentDirectory) {
  MakeDirFile();
  ASSERT_TRUE(SetCurrentDirectoryA(root.c_str()));
  // The empty path has to be passed as it is; sent through At it would name something below the
  // scratch folder.
  std::string path = *GetParam().relative ? At(GetParam().relative) : std::string();
  SetLastError(0);
  EXPECT_FALSE(SetCurrentDirectoryA(path.c_str()));
  EXPECT_EQ(GetLastError(), GetParam().error) << path;
  char buffer[MAX_PATH];
  // A refused change must leave the directory set before it, so a caller may carry on with
  // relative paths after a failure.
  GetCurrentDirectoryA(MAX_PATH, buffer);
  EXPECT_EQ(std::string(buffer), root);
}

// A missing last component gives ERROR_FILE_NOT_FOUND, a missing one before it
// ERROR_PATH_NOT_FOUND, and a file in the place of a folder ErrorDirectory.
INSTANTIATE_TEST_SUITE_P(Files, RefusedCurrentDirectories,
                         ::testing::Values(RefusedDirectory{"Missing", ERROR_FILE_NOT_FOUND},
                                           RefusedDirectory{"Missing\\Sub", ERROR_PATH_NOT_FOUND},
                                           RefusedDirectory{"Dir\\File.txt", ErrorDirectory},
                                           RefusedDirectory{"", ERROR_INVALID_NAME}));

// ---- MoveFileA ----------------------------------------------------------------------------

TEST_F(Files, MoveFileMovesAFileWithItsContent) {
  ASSERT_TRUE(WriteWholeFile(At("a.txt"), "one"));
  ASSERT_TRUE(CreateDirectoryA(At("Sub").c_str(), nullptr));
  // The destination's folder is found in another case while its last component is a new name, so a
  // single call moves the file and renames it.
  ASSERT_TRUE(MoveFileA(At("a.txt").c_str(), At("sub\\b.txt").c_str())) << GetLastError();
  EXPECT_FALSE(Exists(At("a.txt")));
  EXPECT_EQ(ReadWholeFile(At("Sub\\b.txt")), "one");
}

TEST_F(Files, MoveFileMovesAFolderWithWhatItHolds) {
  MakeDirFile();
  ASSERT_TRUE(MoveFileA(At("Dir").c_str(), At("Renamed").c_str())) << GetLastError();
  EXPECT_FALSE(Exists(At("Dir")));
  // Reading through the new path shows that the folder's content moved with it and that an empty
  // folder was not left in its place.
  EXPECT_EQ(ReadWholeFile(At("Renamed\\File.txt")), "content");
}

class ExistingDestinations : public Files, public ::testing::WithParamInterface<const char*> {};

TEST_P(ExistingDestinations, AreNeverReplaced) {
  ASSERT_TRUE(WriteWholeFile(At("a.txt"), "source"));
  ASSERT_TRUE(WriteWholeFile(At("b.txt"), "destination"));
  ASSERT_TRUE(CreateDirectoryA(At("Folder").c_str(), nullptr));
  SetLastError(0);
  // With the destination "folder", MoveFileA does not put the file inside: an existing folder is a
  // taken name like any other and gives the same error.
  EXPECT_FALSE(MoveFileA(At("a.txt").c_str(), At(GetParam()).c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(ReadWholeFile(At("a.txt")), "source");
  EXPECT_EQ(ReadWholeFile(At("b.txt")), "destination");
}

INSTANTIATE_TEST_SUITE_P(Files, ExistingDestinations,
                         ::testing::Values("b.txt", "B.TXT", ".\\b.txt", "folder"));

class SameFileSpellings : public Files, public ::testing::WithParamInterface<const char*> {};

TEST_P(SameFileSpellings, MoveSucceedsAndKeepsTheFile) {
  ASSERT_TRUE(WriteWholeFile(At("Same.txt"), "kept"));
  // The destination exists here too, but it is the source under another spelling, so the call
  // succeeds where another file's name would give ERROR_ALREADY_EXISTS.
  EXPECT_TRUE(MoveFileA(At("Same.txt").c_str(), At(GetParam()).c_str())) << GetLastError();
  // Read by the first spelling, which finds the file whichever case the move left on disk.
  EXPECT_EQ(ReadWholeFile(At("Same.txt")), "kept");
}

INSTANTIATE_TEST_SUITE_P(Files, SameFileSpellings,
                         ::testing::Values("Same.txt", "SAME.TXT", "same.txt", ".\\Same.txt"));

// ---- CopyFileA, DeleteFileA ---------------------------------------------------------------

TEST_F(Files, CopyFileRefusesOrReplacesAnExistingFileAsAsked) {
  ASSERT_TRUE(WriteWholeFile(At("a.txt"), "new"));
  ASSERT_TRUE(WriteWholeFile(At("b.txt"), "old"));
  SetLastError(0);
  EXPECT_FALSE(CopyFileA(At("a.txt").c_str(), At("B.txt").c_str(), TRUE));
  // A refused copy reports ERROR_FILE_EXISTS where a refused move reports ERROR_ALREADY_EXISTS, so
  // code that handles both calls must know both codes.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(ReadWholeFile(At("b.txt")), "old");

  EXPECT_TRUE(CopyFileA(At("a.txt").c_str(), At("B.txt").c_str(), FALSE));
  EXPECT_EQ(ReadWholeFile(At("b.txt")), "new");
  EXPECT_EQ(ReadWholeFile(At("a.txt")), "new");

  // With a free name the flag makes no difference: TRUE refuses only a destination that exists.
  EXPECT_TRUE(CopyFileA(At("a.txt").c_str(), At("c.txt").c_str(), TRUE));
  EXPECT_EQ(ReadWholeFile(At("c.txt")), "new");
}

// A move or a copy that cannot be done says why and changes nothing: the source stays, and
// no destination appears.
enum class Transfer { Move, Copy };

// One row of the table below. Both paths are relative to the scratch folder, where the test has
// made a.txt and Folder and nothing else.
struct FailedTransfer {
  const char* name;
  Transfer transfer;
  const char* from;
  const char* to;
  DWORD error;
};

class FailedTransfers : public Files, public ::testing::WithParamInterface<FailedTransfer> {};

TEST_P(FailedTransfers, ReportWhyAndChangeNothing) {
  const FailedTransfer& c = GetParam();
  ASSERT_TRUE(WriteWholeFile(At("a.txt"), "source"));
  ASSERT_TRUE(CreateDirectoryA(At("Folder").c_str(), nullptr));
  SetLastError(0);
  // The copy is allowed to replace, so an existing destination is no reason for refusal by itself:
  // copying onto a folder or onto the source must fail on its own grounds.
  BOOL done = c.transfer == Transfer::Move ? MoveFileA(At(c.from).c_str(), At(c.to).c_str())
                                           : CopyFileA(At(c.from).c_str(), At(c.to).c_str(), FALSE);
  EXPECT_FALSE(done);
  EXPECT_EQ(GetLastError(), c.error);
  EXPECT_EQ(ReadWholeFile(At("a.txt")), "source");
  // c.txt and NoFolder are names the rows aim at. A copy begun and then abandoned, or a parent
  // folder made on the way, would show up here.
  EXPECT_FALSE(Exists(At("c.txt")));
  EXPECT_FALSE(Exists(At("NoFolder")));
}

// A missing folder gives ERROR_PATH_NOT_FOUND on the source's side and on the destination's alike.
// "CopyOntoItself" names the source in another case, so the two paths must be compared as files
// and not as text.
INSTANTIATE_TEST_SUITE_P(
    Files, FailedTransfers,
    ::testing::Values(
        FailedTransfer{"MoveOfAMissingFile", Transfer::Move, "missing.txt", "c.txt",
                       ERROR_FILE_NOT_FOUND},
        FailedTransfer{"MoveFromAMissingFolder", Transfer::Move, "NoFolder\\a.txt", "c.txt",
                       ERROR_PATH_NOT_FOUND},
        FailedTransfer{"MoveIntoAMissingFolder", Transfer::Move, "a.txt", "NoFolder\\c.txt",
                       ERROR_PATH_NOT_FOUND},
        FailedTransfer{"MoveToAnInvalidName", Transfer::Move, "a.txt", "a?.txt",
                       ERROR_INVALID_NAME},
        FailedTransfer{"CopyOfAMissingFile", Transfer::Copy, "missing.txt", "c.txt",
                       ERROR_FILE_NOT_FOUND},
        FailedTransfer{"CopyIntoAMissingFolder", Transfer::Copy, "a.txt", "NoFolder\\c.txt",
                       ERROR_PATH_NOT_FOUND},
        FailedTransfer{"CopyOntoItself", Transfer::Copy, "a.txt", "A.TXT", ERROR_SHARING_VIOLATION},
        FailedTransfer{"CopyOfAFolder", Transfer::Copy, "Folder", "c.txt", ERROR_ACCESS_DENIED},
        FailedTransfer{"CopyOntoAFolder", Transfer::Copy, "a.txt", "Folder", ERROR_ACCESS_DENIED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Files, DeleteFileRemovesAFileButNoFolder) {
  MakeDirFile();
  EXPECT_TRUE(DeleteFileA(At("DIR\\file.TXT").c_str()));
  EXPECT_FALSE(Exists(At("Dir\\File.txt")));

  // The last error is cleared once for the three calls that follow. Each expects a code different
  // from the one before, so a value left over from an earlier call cannot pass.
  SetLastError(0);
  EXPECT_FALSE(DeleteFileA(At("Dir\\File.txt").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(DeleteFileA(At("NoFolder\\File.txt").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // A folder is refused with ERROR_ACCESS_DENIED even though Dir is empty by now; removing it is
  // left to RemoveDirectoryA.
  EXPECT_FALSE(DeleteFileA(At("Dir").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(Exists(At("Dir")));
}

// ---- Folders and attributes ---------------------------------------------------------------

// Folder names are compared one character against one by their upper case, as the file
// system does: Großkunden and GROSSKUNDEN are two folders, though lstrcmpiA calls them equal;
// GROßKUNDEN is the first again.
TEST_F(Files, NamesAreComparedOneCharacterAgainstOne) {
  REQUIRE_CODE_PAGE(1252);
  ASSERT_TRUE(CreateDirectoryA(At("Gro\xDF"
                                  "kunden")
                                   .c_str(),
                               nullptr));
  // Only the folder with \xDF exists at this point. Expanding that letter to SS, as a linguistic
  // comparison does, would find it here by mistake.
  EXPECT_EQ(GetFileAttributesA(At("GROSSKUNDEN").c_str()), INVALID_FILE_ATTRIBUTES);
  // The letters around \xDF change case while that byte stays the same, so the names match
  // character by character.
  EXPECT_NE(GetFileAttributesA(At("GRO\xDF"
                                  "KUNDEN")
                                   .c_str()),
            INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(CreateDirectoryA(At("GROSSKUNDEN").c_str(), nullptr));
  // The literal is in two parts because b is a hex digit and would otherwise be read as part of
  // the \xC6 escape; the lookup with \xE6 below is split for the same reason.
  ASSERT_TRUE(WriteWholeFile(At("\xC6"
                                "bleskiver.txt"),
                             "a"));
  // \xC6 is one character and AE are two, so the names differ. \xE6 is the small form of \xC6 and
  // finds the file.
  EXPECT_EQ(GetFileAttributesA(At("AEBLESKIVER.TXT").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(ReadWholeFile(At("\xE6"
                             "BLESKIVER.TXT")),
            "a");
}

TEST_F(Files, CreateDirectoryRefusesATakenNameOrAMissingParent) {
  MakeDirFile();
  // The last entry is a file: a name is taken whatever kind of thing holds it.
  for (const char* taken : {"Dir", "dir", "Dir\\File.txt"}) {
    SetLastError(0);
    EXPECT_FALSE(CreateDirectoryA(At(taken).c_str(), nullptr)) << taken;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << taken;
  }
  EXPECT_FALSE(CreateDirectoryA(At("Missing\\Sub").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // File.txt exists but is no folder, so the parent counts as a path that is not there, and the
  // error is not that of a taken name.
  EXPECT_FALSE(CreateDirectoryA(At("Dir\\File.txt\\Sub").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(Files, RemoveDirectoryRemovesOnlyAnEmptyFolderNotInUse) {
  MakeDirFile();
  ASSERT_TRUE(CreateDirectoryA(At("Empty").c_str(), nullptr));
  SetLastError(0);
  EXPECT_FALSE(RemoveDirectoryA(At("Dir").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  EXPECT_FALSE(RemoveDirectoryA(At("Dir\\File.txt").c_str()));
  EXPECT_EQ(GetLastError(), ErrorDirectory);
  EXPECT_FALSE(RemoveDirectoryA(At("Missing").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // Being the current directory is what puts the folder in use. It is empty, so only that can
  // cause the sharing violation, and the removal succeeds once the current directory is elsewhere.
  ASSERT_TRUE(SetCurrentDirectoryA(At("Empty").c_str()));
  EXPECT_FALSE(RemoveDirectoryA(At("EMPTY").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  ASSERT_TRUE(SetCurrentDirectoryA(root.c_str()));
  EXPECT_TRUE(RemoveDirectoryA(At("EMPTY").c_str()));
  EXPECT_FALSE(Exists(At("Empty")));
}

struct AttributeCase {
  const char* relative;
  bool found;
  // For a path that is found, only the directory bit is compared; 0 therefore means "a file", not
  // "no attributes".
  DWORD attributeOrError;  // a bit expected when found, else the error
};

class Attributes : public Files, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(Attributes, TellFilesFromFoldersAndWhyAPathIsMissing) {
  MakeDirFile();
  // A known value goes in first, so that a lookup which succeeds can be shown to leave the last
  // error alone.
  SetLastError(kLastErrorCanary);
  DWORD attributes = GetFileAttributesA(At(GetParam().relative).c_str());
  if (GetParam().found) {
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << GetLastError();
    EXPECT_EQ(GetLastError(), kLastErrorCanary) << "a path that is found sets no last error";
    // The other bits are left open, since a new file may carry further attributes, such as
    // archive, depending on where the test runs.
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_DIRECTORY,
              GetParam().attributeOrError & FILE_ATTRIBUTE_DIRECTORY);
  } else {
    EXPECT_EQ(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), GetParam().attributeOrError);
  }
}

// A separator at the end asks for a folder: "Dir\" is found, while "Dir\File.txt\" gives
// ERROR_PATH_NOT_FOUND although the file exists.
INSTANTIATE_TEST_SUITE_P(
    Files, Attributes,
    ::testing::Values(AttributeCase{"Dir", true, FILE_ATTRIBUTE_DIRECTORY},
                      AttributeCase{"Dir\\", true, FILE_ATTRIBUTE_DIRECTORY},
                      AttributeCase{"Dir\\File.txt", true, 0},
                      AttributeCase{"Dir\\File.txt\\", false, ERROR_PATH_NOT_FOUND},
                      AttributeCase{"Dir\\Missing.txt", false, ERROR_FILE_NOT_FOUND},
                      AttributeCase{"Missing\\File.txt", false, ERROR_PATH_NOT_FOUND},
                      AttributeCase{"Dir\\File.txt\\x", false, ERROR_PATH_NOT_FOUND}));

class InvalidNames : public Files, public ::testing::WithParamInterface<const char*> {};

TEST_P(InvalidNames, AreRefusedAndCreateNothing) {
  std::string path = At(GetParam());
  SetLastError(0);
  EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
  EXPECT_FALSE(WriteWholeFile(path, "x"));
  // Read after the helper has returned, so WriteWholeFile must not change the last error between
  // its failed call and its return.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
  EXPECT_FALSE(CreateDirectoryA(path.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
}

// The last entry holds a tab: control characters are refused like the reserved punctuation.
INSTANTIATE_TEST_SUITE_P(Files, InvalidNames,
                         ::testing::Values("a?.txt", "a*.txt", "a<b", "a>b", "a|b", "a\"b",
                                           "a\tb"));

TEST_F(Files, PathsOfMoreThanMaxPathCharactersAreTooLong) {
  // 259 characters and the terminator fill a path buffer of the module: such a file works.
  std::string longest = root + "\\" + std::string(MAX_PATH - 1 - root.size() - 1, 'n');
  // MAX_PATH is 260. With a scratch folder of 20 characters, the separator and 238 letters bring
  // the path to 20 + 1 + 238 = 259.
  ASSERT_EQ(longest.size(), static_cast<size_t>(MAX_PATH - 1));
  ASSERT_TRUE(WriteWholeFile(longest, "long")) << GetLastError();
  EXPECT_EQ(ReadWholeFile(longest), "long");

  // Two more characters make 261, which is over MAX_PATH even before the terminator is counted.
  std::string tooLong = longest + "xx";
  SetLastError(0);
  EXPECT_EQ(GetFileAttributesA(tooLong.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_FALSE(CreateDirectoryA(tooLong.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

// ---- CreateFileA and handles --------------------------------------------------------------

struct Disposition {
  // Passed to CreateFileA as the disposition. The fields after it give the state before the call
  // and what must be true after it.
  DWORD creation;
  bool existsBefore;
  bool opens;
  DWORD error;          // last error after the call
  const char* content;  // file content afterwards
};

// Marks a row whose last error is left open; the test then skips that comparison.
constexpr DWORD AnyError = 0xFFFFFFFF;

class Dispositions : public Files, public ::testing::WithParamInterface<Disposition> {};

TEST_P(Dispositions, OpenCreateOrTruncateAsWindowsDoes) {
  const Disposition& d = GetParam();
  std::string path = At("f.txt");
  if (d.existsBefore) {
    ASSERT_TRUE(WriteWholeFile(path, "old"));
  }
  // No row expects this value. Where ERROR_SUCCESS is expected, the call must have written zero
  // itself instead of leaving the last error as it was.
  SetLastError(0xDEAD);
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, d.creation,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // Fetched at once, before the checks and CloseHandle can change it.
  DWORD error = GetLastError();
  EXPECT_EQ(file != INVALID_HANDLE_VALUE, d.opens);
  if (d.error != AnyError) {
    EXPECT_EQ(error, d.error);
  }
  if (file != INVALID_HANDLE_VALUE) {
    // The file was opened with share mode 0, which keeps others out, so it must be closed before
    // ReadWholeFile can open it.
    EXPECT_TRUE(CloseHandle(file));
  }
  EXPECT_EQ(ReadWholeFile(path), d.content);
}

// CREATE_ALWAYS and OPEN_ALWAYS set ERROR_ALREADY_EXISTS although they succeed, so a caller must
// judge success by the handle and use the last error only to learn whether the file was there
// before. Zero is no disposition and must create nothing.
INSTANTIATE_TEST_SUITE_P(
    Files, Dispositions,
    ::testing::Values(Disposition{CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
                      Disposition{CREATE_NEW, false, true, AnyError, ""},
                      Disposition{CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
                      Disposition{CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
                      Disposition{OPEN_EXISTING, true, true, AnyError, "old"},
                      Disposition{OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "<missing>"},
                      Disposition{OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
                      Disposition{OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
                      Disposition{TRUNCATE_EXISTING, true, true, AnyError, ""},
                      Disposition{TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND,
                                  "<missing>"},
                      Disposition{0, false, false, ERROR_INVALID_PARAMETER, "<missing>"}));

TEST_F(Files, ReadWriteAndSizeThroughAHandle) {
  HANDLE file = CreateFileA(At("f.bin").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Three bytes given as escapes and three letters make the six written below. The literal is
  // split because a is a hex digit and would be read as part of \xFF.
  const char data[] =
      "\x00\x5C\xFF"
      "abc";
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, data, 6, &written, nullptr));
  EXPECT_EQ(written, 6u);
  // Starts at a value that is wrong for a small file, so the zero below shows that the call filled
  // in the high half.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(file, &high), 6u);
  EXPECT_EQ(high, 0u);
  // At the end of the file a read succeeds with nothing.
  char buffer[8];
  DWORD got = 9;
  // Writing left the file position at 6, which is the end, so nothing remains to be read. The end
  // of a file shows as success with a count of zero, not as a failure.
  EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(CloseHandle(file));
  // The length is given because the data starts with a zero byte; a string made from the pointer
  // alone would be empty.
  EXPECT_EQ(ReadWholeFile(At("f.bin")), std::string(data, 6));
}

TEST_F(Files, AHandleOpenedForReadingCannotWrite) {
  ASSERT_TRUE(WriteWholeFile(At("f.txt"), "keep"));
  HANDLE file = CreateFileA(At("f.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Any value but zero will do: the check below wants the count set to zero although the write is
  // refused.
  DWORD written = 5;
  SetLastError(0);
  EXPECT_FALSE(WriteFile(file, "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(written, 0u);
  CloseHandle(file);
  EXPECT_EQ(ReadWholeFile(At("f.txt")), "keep");
}

TEST_F(Files, AFolderCannotBeOpenedAsAFile) {
  MakeDirFile();
  // One value opens what exists and the other would replace it; neither may touch a folder. The
  // casts give the list a single element type.
  for (DWORD creation : {DWORD(OPEN_EXISTING), DWORD(CREATE_ALWAYS)}) {
    SetLastError(0);
    EXPECT_EQ(CreateFileA(At("Dir").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, creation,
                          FILE_ATTRIBUTE_NORMAL, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
}

TEST_F(Files, HandlesThatNameNoOpenFileAreRefused) {
  HANDLE file = CreateFileA(At("f.txt").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(file));
  char buffer[4];
  DWORD n = 0;
  // The first value was a valid handle until it was closed, the second is made up. Both must be
  // refused in the same way, without being used as pointers.
  for (HANDLE bad : {file, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x1234))}) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(bad));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ReadFile(bad, buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(WriteFile(bad, buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // INVALID_FILE_SIZE can also be the low half of a real size, so the last error has to be
    // checked with it.
    EXPECT_EQ(GetFileSize(bad, nullptr), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
}

// ---- Two-byte characters ------------------------------------------------------------------

TEST_F(Files, ATrailByte5CIsPartOfItsCharacterNotASeparator) {
  REQUIRE_CODE_PAGE(932);
  const std::string folder = At("\x95\x5C");  // one character, trail byte 0x5C
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr)) << GetLastError();
  // The folder's name ends in the byte 0x5C, but that byte is half of a character, so the
  // separator still has to be added. Code that looks only at the last byte would think it was
  // there already.
  ASSERT_TRUE(WriteWholeFile(folder + "\\f.txt", "dbcs"));
  EXPECT_EQ(GetFileAttributesA(folder.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(ReadWholeFile(folder + "\\F.TXT"), "dbcs");
  ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
  EXPECT_EQ(ReadWholeFile("f.txt"), "dbcs");
  // Three bytes 0x5C in a row of components: the first and the last separate, the middle one
  // belongs to the folder's name.
  EXPECT_EQ(ReadWholeFile("..\\\x95\x5C\\f.txt"), "dbcs");
  // Taken byte by byte, these names would end in a separator or cross a folder.
  ASSERT_TRUE(WriteWholeFile(At("\x95\x5C.txt"), "file")) << GetLastError();
  ASSERT_TRUE(WriteWholeFile(At("a\x95\x5C"), "last")) << GetLastError();
  // Read as ending in a separator, this name would have to be a folder; the clear bit shows that
  // it is a file with a two-byte last character.
  EXPECT_EQ(GetFileAttributesA(At("A\x95\x5C").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(ReadWholeFile(At("\x95\x5C.TXT")), "file");
}

TEST_F(Files, TrailBytesAreNotFoldedAsLetters) {
  REQUIRE_CODE_PAGE(932);
  // 0x83 0x41 and 0x83 0x61 are two different characters, though 0x41 and 0x61 are 'A' and
  // 'a' on their own.
  ASSERT_TRUE(WriteWholeFile(At("\x83\x41.txt"), "katakana"));
  // Only the extension changes case here: single-byte letters fold while the trail byte 0x41
  // before them stays as it is.
  EXPECT_EQ(ReadWholeFile(At("\x83\x41.TXT")), "katakana");
  SetLastError(0);
  EXPECT_EQ(GetFileAttributesA(At("\x83\x61.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The two names belong to different files, so this is a real rename. If trail bytes were folded,
  // the lookup above would already have found the file under the second name.
  EXPECT_TRUE(MoveFileA(At("\x83\x41.txt").c_str(), At("\x83\x61.txt").c_str()));
  EXPECT_EQ(ReadWholeFile(At("\x83\x61.txt")), "katakana");
}

// A file moves between two folders of a product folder named in the machine's code page (with
// a trail byte 0x5C in 932 and 950), the system folder spelt in another case.
struct ProductFolder {
  // Names in the table are bytes in this page, so each test needs it in force before it uses the
  // name, and is not meaningful without it.
  UINT codePage;
  const char* name;
};

class ProductFolderMoves : public Files, public ::testing::WithParamInterface<ProductFolder> {};

// Every call here takes its path through the product's name, so a name cut at a trail byte 0x5C
// would already show when the folders are made.
TEST_P(ProductFolderMoves, MoveBetweenItsSystemFolders) {
  REQUIRE_CODE_PAGE(GetParam().codePage);
  const std::string product = At(GetParam().name);
  ASSERT_TRUE(CreateDirectoryA(product.c_str(), nullptr)) << GetLastError();
  ASSERT_TRUE(CreateDirectoryA((product + "\\SYSTEM").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((product + "\\SYSTEM32").c_str(), nullptr));
  ASSERT_TRUE(WriteWholeFile(product + "\\SYSTEM\\MV_936.TBL", "table"));
  // SYSTEM and SYSTEM32 exist in capitals, and the destination is asked for as system32: it must
  // reach the folder that is there.
  EXPECT_TRUE(MoveFileA((product + "\\SYSTEM\\MV_936.TBL").c_str(),
                        (product + "\\system32\\MV_936.TBL").c_str()))
      << GetLastError();
  EXPECT_EQ(ReadWholeFile(product + "\\SYSTEM32\\mv_936.tbl"), "table");
  EXPECT_FALSE(Exists(product + "\\SYSTEM\\MV_936.TBL"));
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, ProductFolderMoves,
    ::testing::Values(ProductFolder{1252, "Caf\xE9"},
                      ProductFolder{932, "\x95\x5C\x8C\x76\x8E\x5A\x83\x5C\x83\x74\x83\x67"},
                      ProductFolder{936, "\xB1\xED\xB8\xF1\xB9\xA4\xBE\xDF"},
                      ProductFolder{949, "\xC7\xA5\xB0\xE8\xBB\xEA"},
                      ProductFolder{950, "\xA5\x5C\xAF\xE0\xAA\xED"}),
    [](const ::testing::TestParamInfo<ProductFolder>& info) {
      // The names hold bytes that GoogleTest does not accept in a test name, so the page number is
      // used, as in cp932; each page may then appear only once in the list.
      return "cp" + std::to_string(info.param.codePage);
    });

}  // namespace
