// Both sides of an upgrade on small machines, run through the module's entry points in Setup's
// order: the old system's report of handled files, and the new system's moves.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "maker_machine.h"
#include "support/test_platform.h"

namespace {

const std::string Hyo = "\x95\x5C";  // two-byte characters with trail byte 0x5C in 932
const std::string So = "\x83\x5C";

std::string Quoted(const std::string& path) { return "\"" + path + "\"=File"; }

// ---- Old system ---------------------------------------------------------------------------

struct DeclineCase {
  const char* name;
  bool folderKey;
  std::optional<RegValue> windowsSystem;
  LONG result;
};
void PrintTo(const DeclineCase& c, std::ostream* out) { *out << c.name; }

class System9xDeclineTest : public testing::TestWithParam<DeclineCase> {};

// Without readable folder settings the phase answers the reason and touches neither file.
TEST_P(System9xDeclineTest, AnswersTheReasonAndTouchesNoFile) {
  const DeclineCase& c = GetParam();
  REQUIRE_CODE_PAGE(1252);
  Scenario machine("9x-decline");
  InstallMaker(machine, c.folderKey);
  if (c.windowsSystem) machine.SetValue(FolderKeyPath, "WindowsSystem", *c.windowsSystem);
  std::string inf = MigrateInfText({"C:\\WINDOWS\\SYSTEM\\MV_932.TBL"});
  std::string work = MakeWorkingFolder(machine, &inf);
  // The store's file is the current folder's; here it is a folder of its own.
  std::string current = machine.Path("CURRENT");
  machine.WriteFile(current + "\\migrate.inf", inf);

  SideRun run = machine.Run9x(work, current);
  ASSERT_TRUE(run.loaded);
  EXPECT_EQ(run.queryVersion, 0);
  EXPECT_EQ(run.migrateSystem, c.result);
  EXPECT_EQ(machine.ReadFile(work + "\\migrate.inf"), inf);
  EXPECT_EQ(machine.ReadFile(current + "\\migrate.inf"), inf);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, System9xDeclineTest,
    testing::Values(DeclineCase{"FolderKeyMissing", false, std::nullopt, ERROR_FILE_NOT_FOUND},
                    DeclineCase{"WindowsSystemMissing", true, std::nullopt, ERROR_FILE_NOT_FOUND},
                    DeclineCase{"WindowsSystemExpandSz", true, ExpandSz("C:\\WINDOWS\\SYSTEM"),
                                ERROR_INVALID_DATATYPE}),
    [](const auto& info) { return std::string(info.param.name); });

struct HandledCase {
  const char* name;
  UINT codePage;
  RegValue windowsSystem;
  std::vector<std::string> listed;
  std::vector<std::string> handled;  // the lines of [Handled], in file order
};
void PrintTo(const HandledCase& c, std::ostream* out) { *out << c.name; }

class System9xHandledTest : public testing::TestWithParam<HandledCase> {};

TEST_P(System9xHandledTest, ReportsEveryListedFileAsHandled) {
  const HandledCase& c = GetParam();
  REQUIRE_CODE_PAGE(c.codePage);
  Scenario machine("9x-handled");
  InstallMaker(machine, true, {{"WindowsSystem", c.windowsSystem}});
  std::string inf = MigrateInfText(c.listed);
  std::string work = MakeWorkingFolder(machine, &inf);

  RegistryWitness witness(machine);
  SideRun run = machine.Run9x(work);
  ASSERT_TRUE(run.loaded);
  EXPECT_EQ(run.queryVersion, 0);
  EXPECT_EQ(run.initialize, 0);
  EXPECT_EQ(run.migrateUser, static_cast<LONG>(ERROR_NOT_INSTALLED));
  EXPECT_EQ(run.migrateSystem, 0);

  auto after = machine.ReadFile(work + "\\migrate.inf");
  ASSERT_TRUE(after);
  EXPECT_EQ(SectionLines(*after, "Handled"), c.handled) << *after;
  // Setup's list is still there as it was.
  EXPECT_EQ(SectionLines(*after, "Migration Paths"), c.listed) << *after;
  witness.Check({{"WindowsSystem", c.windowsSystem}});
}

INSTANTIATE_TEST_SUITE_P(
    Machines, System9xHandledTest,
    testing::Values(
        // Newest entry first: the reverse of Setup's list.
        HandledCase{
            "TwoFilesInReverseOrder",
            1252,
            Sz("C:\\WINDOWS\\SYSTEM"),
            {"C:\\WINDOWS\\SYSTEM\\MV_932.TBL", "C:\\WINDOWS\\SYSTEM\\MVKIT.DLL"},
            {Quoted("C:\\WINDOWS\\SYSTEM\\MVKIT.DLL"), Quoted("C:\\WINDOWS\\SYSTEM\\MV_932.TBL")}},
        // The value of WindowsSystem is not looked at.
        HandledCase{"EmptyWindowsSystemStillWorks",
                    1252,
                    Sz(""),
                    {"C:\\WINDOWS\\SYSTEM\\MV_1252.TBL"},
                    {Quoted("C:\\WINDOWS\\SYSTEM\\MV_1252.TBL")}},
        HandledCase{
            "TwoByteFolders",
            932,
            Sz("C:\\" + Hyo + "\\SYSTEM"),
            {"C:\\" + Hyo + "\\SYSTEM\\MV_932.TBL", "C:\\" + So + "\\MVKIT.DLL"},
            {Quoted("C:\\" + So + "\\MVKIT.DLL"), Quoted("C:\\" + Hyo + "\\SYSTEM\\MV_932.TBL")}}),
    [](const auto& info) {
      return std::string(info.param.name) + "_cp" + std::to_string(info.param.codePage);
    });

// With no section, or no list file at all, nothing is reported, the answer is still 0, and the
// files stay byte for byte as they were (an empty report makes no write).
TEST(System9x, NoMigrationPathsSectionReportsNothing) {
  REQUIRE_CODE_PAGE(1252);
  Scenario machine("9x-nosection");
  InstallMaker(machine, true, {{"WindowsSystem", Sz("C:\\WINDOWS\\SYSTEM")}});
  std::string inf = MigrateInfText({}, false);
  std::string work = MakeWorkingFolder(machine, &inf);
  SideRun run = machine.Run9x(work);
  ASSERT_TRUE(run.loaded);
  EXPECT_EQ(run.migrateSystem, 0);
  EXPECT_EQ(machine.ReadFile(work + "\\migrate.inf"), inf);
}

TEST(System9x, NoListFileReportsNothing) {
  REQUIRE_CODE_PAGE(1252);
  Scenario machine("9x-nolist");
  InstallMaker(machine, true, {{"WindowsSystem", Sz("C:\\WINDOWS\\SYSTEM")}});
  std::string work = MakeWorkingFolder(machine, nullptr);
  SideRun run = machine.Run9x(work);
  ASSERT_TRUE(run.loaded);
  EXPECT_EQ(run.migrateSystem, 0);
  EXPECT_FALSE(machine.Exists(work + "\\migrate.inf"));
}

// Setup's list is read from the working folder; the report goes to the current folder's file.
TEST(System9x, ReadsTheWorkingFolderListAndWritesTheCurrentFolderFile) {
  REQUIRE_CODE_PAGE(1252);
  Scenario machine("9x-twofiles");
  InstallMaker(machine, true, {{"WindowsSystem", Sz("C:\\WINDOWS\\SYSTEM")}});
  std::string listed = MigrateInfText({"C:\\WINDOWS\\SYSTEM\\MVKIT.DLL"});
  std::string work = MakeWorkingFolder(machine, &listed);
  std::string current = machine.Path("CURRENT");
  std::string other = MigrateInfText({"C:\\ELSEWHERE\\MV_936.TBL"});
  machine.WriteFile(current + "\\migrate.inf", other);

  SideRun run = machine.Run9x(work, current);
  EXPECT_EQ(run.migrateSystem, 0);
  EXPECT_EQ(machine.ReadFile(work + "\\migrate.inf"), listed);
  auto written = machine.ReadFile(current + "\\migrate.inf");
  ASSERT_TRUE(written);
  EXPECT_EQ(SectionLines(*written, "Handled"),
            (std::vector<std::string>{Quoted("C:\\WINDOWS\\SYSTEM\\MVKIT.DLL")}));
}

// ---- New system ---------------------------------------------------------------------------

struct FileAt {
  std::string path;  // relative to the scenario root
  std::string bytes;
};

struct MoveCase {
  const char* name;
  UINT codePage;
  std::vector<std::string> folders;  // made before the run
  std::vector<FileAt> before;        // files made before the run
  std::vector<std::string> listed;   // relative paths in [Migration Paths]
  std::vector<FileAt> after;         // files there afterwards
  std::vector<std::string> gone;     // paths no longer there
};
void PrintTo(const MoveCase& c, std::ostream* out) { *out << c.name; }

class RelocationTest : public testing::TestWithParam<MoveCase> {};

TEST_P(RelocationTest, MovesListedFilesIntoSystem32AndReplacesNothing) {
  const MoveCase& c = GetParam();
  REQUIRE_CODE_PAGE(c.codePage);
  Scenario machine("nt-move");
  InstallMaker(machine, true);
  for (const std::string& folder : c.folders) machine.MakeFolder(machine.Path(folder));
  for (const FileAt& file : c.before) machine.WriteFile(machine.Path(file.path), file.bytes);
  std::vector<std::string> listed;
  for (const std::string& path : c.listed) listed.push_back(machine.Path(path));
  std::string inf = MigrateInfText(listed);
  std::string work = MakeWorkingFolder(machine, &inf);

  SideRun run = machine.RunNT(work);
  ASSERT_TRUE(run.loaded);
  EXPECT_EQ(run.initialize, 0);
  EXPECT_EQ(run.migrateSystem, 0);
  for (const FileAt& file : c.after)
    EXPECT_EQ(machine.ReadFile(machine.Path(file.path)), file.bytes) << file.path;
  for (const std::string& path : c.gone) EXPECT_FALSE(machine.Exists(machine.Path(path))) << path;
  // Nothing writes the report on this side.
  EXPECT_EQ(machine.ReadFile(work + "\\migrate.inf"), inf);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, RelocationTest,
    testing::Values(
        MoveCase{
            "MovedIntoSystem32",
            1252,
            {"WINDOWS\\system32"},
            {{"WINDOWS\\SYSTEM\\MV_932.TBL", "932"}, {"WINDOWS\\SYSTEM\\MVKIT.DLL", "kit"}},
            {"WINDOWS\\SYSTEM\\MV_932.TBL", "WINDOWS\\SYSTEM\\MVKIT.DLL"},
            {{"WINDOWS\\system32\\MV_932.TBL", "932"}, {"WINDOWS\\system32\\MVKIT.DLL", "kit"}},
            {"WINDOWS\\SYSTEM\\MV_932.TBL", "WINDOWS\\SYSTEM\\MVKIT.DLL"}},
        MoveCase{"ExistingFileNeverReplaced",
                 1252,
                 {},
                 {{"WINDOWS\\SYSTEM\\MV_932.TBL", "new"}, {"WINDOWS\\system32\\MV_932.TBL", "old"}},
                 {"WINDOWS\\SYSTEM\\MV_932.TBL"},
                 {{"WINDOWS\\SYSTEM\\MV_932.TBL", "new"}, {"WINDOWS\\system32\\MV_932.TBL", "old"}},
                 {}},
        MoveCase{"OnlyTheFolderComponentChanges",
                 1252,
                 {"WINDOWS\\system32\\Sub"},
                 {{"WINDOWS\\System\\Sub\\MVKIT.DLL", "kit"}},
                 {"WINDOWS\\System\\Sub\\MVKIT.DLL"},
                 {{"WINDOWS\\system32\\Sub\\MVKIT.DLL", "kit"}},
                 {"WINDOWS\\System\\Sub\\MVKIT.DLL"}},
        MoveCase{"NoSystemComponentStays",
                 1252,
                 {"TOOLS\\system32"},
                 {{"TOOLS\\MV_932.TBL", "932"}},
                 {"TOOLS\\MV_932.TBL"},
                 {{"TOOLS\\MV_932.TBL", "932"}},
                 {"TOOLS\\system32\\MV_932.TBL"}},
        MoveCase{"System32PathStays",
                 1252,
                 {},
                 {{"WINDOWS\\SYSTEM32\\MV_932.TBL", "932"}},
                 {"WINDOWS\\SYSTEM32\\MV_932.TBL"},
                 {{"WINDOWS\\SYSTEM32\\MV_932.TBL", "932"}},
                 {}},
        // A move that fails (no system32 folder there) is skipped; the next line is handled.
        MoveCase{"FailedMoveSkipped",
                 1252,
                 {"OTHER\\system32"},
                 {{"WINDOWS\\SYSTEM\\MV_932.TBL", "932"}, {"OTHER\\SYSTEM\\MVKIT.DLL", "kit"}},
                 {"WINDOWS\\SYSTEM\\MV_932.TBL", "MISSING\\SYSTEM\\MV_936.TBL",
                  "OTHER\\SYSTEM\\MVKIT.DLL"},
                 {{"WINDOWS\\SYSTEM\\MV_932.TBL", "932"}, {"OTHER\\system32\\MVKIT.DLL", "kit"}},
                 {"WINDOWS\\system32\\MV_932.TBL", "OTHER\\SYSTEM\\MVKIT.DLL"}},
        MoveCase{"TwoByteFolders",
                 932,
                 {Hyo + "\\system32", So + "\\system32\\" + Hyo},
                 {{Hyo + "\\SYSTEM\\MV_932.TBL", "932"},
                  {So + "\\SYSTEM\\" + Hyo + "\\MVKIT.DLL", "kit"}},
                 {Hyo + "\\SYSTEM\\MV_932.TBL", So + "\\SYSTEM\\" + Hyo + "\\MVKIT.DLL"},
                 {{Hyo + "\\system32\\MV_932.TBL", "932"},
                  {So + "\\system32\\" + Hyo + "\\MVKIT.DLL", "kit"}},
                 {Hyo + "\\SYSTEM\\MV_932.TBL", So + "\\SYSTEM\\" + Hyo + "\\MVKIT.DLL"}},
        // The folder <0x95 0x5C>SYSTEM is no system folder: its trail byte separates nothing.
        MoveCase{"TrailByte5CBeforeSystemIsNoComponent",
                 932,
                 {"WINDOWS\\system32"},
                 {{"WINDOWS\\" + Hyo + "SYSTEM\\MV_932.TBL", "932"}},
                 {"WINDOWS\\" + Hyo + "SYSTEM\\MV_932.TBL"},
                 {{"WINDOWS\\" + Hyo + "SYSTEM\\MV_932.TBL", "932"}},
                 {"WINDOWS\\" + Hyo + "system32\\MV_932.TBL", "WINDOWS\\system32\\MV_932.TBL"}}),
    [](const auto& info) {
      return std::string(info.param.name) + "_cp" + std::to_string(info.param.codePage);
    });

// A file on a second drive, whose path has no system component, stays where it is.
TEST(Relocation, FileOnAnotherDriveStays) {
  REQUIRE_CODE_PAGE(1252);
  Scenario machine("nt-drive");
  InstallMaker(machine, true);
  std::string tool = machine.Drive('D') + "\\TOOLS\\MV_932.TBL";
  machine.WriteFile(tool, "932");
  std::string inf = MigrateInfText({tool});
  std::string work = MakeWorkingFolder(machine, &inf);
  SideRun run = machine.RunNT(work);
  EXPECT_EQ(run.migrateSystem, 0);
  EXPECT_EQ(machine.ReadFile(tool), "932");
}

// With no list file nothing is moved, and the folder values are rewritten all the same.
TEST(Relocation, MissingListFileStillRewritesTheFolders) {
  REQUIRE_CODE_PAGE(1252);
  Scenario machine("nt-nolist");
  InstallMaker(machine, true, {{"WindowsSystem", Sz("C:\\WINDOWS\\SYSTEM")}});
  machine.WriteFile(machine.Path("WINDOWS\\SYSTEM\\MV_932.TBL"), "932");
  machine.MakeFolder(machine.Path("WINDOWS\\system32"));
  std::string work = MakeWorkingFolder(machine, nullptr);
  RegistryWitness witness(machine);
  SideRun run = machine.RunNT(work);
  ASSERT_TRUE(run.loaded);
  EXPECT_EQ(run.migrateSystem, 0);
  EXPECT_EQ(machine.ReadFile(machine.Path("WINDOWS\\SYSTEM\\MV_932.TBL")), "932");
  EXPECT_FALSE(machine.Exists(work + "\\migrate.inf"));
  witness.Check({{"WindowsSystem", Sz("C:\\WINDOWS\\system32")}});
}

// The whole upgrade of one machine: the old side's report, then the new side's moves and
// rewrite, with the file Setup left between them.
TEST(Upgrade, OldSideThenNewSide) {
  REQUIRE_CODE_PAGE(1252);
  Scenario machine("upgrade");
  std::string windows = machine.Path("WINDOWS");
  InstallMaker(machine, true,
               {{"Windows", Sz(windows)}, {"WindowsSystem", Sz(windows + "\\SYSTEM")}});
  machine.SetValue(SystemRootKey, "SystemRoot", Sz(windows));
  machine.WriteFile(windows + "\\SYSTEM\\MV_932.TBL", "932");
  machine.MakeFolder(windows + "\\system32");
  std::string inf = MigrateInfText({windows + "\\SYSTEM\\MV_932.TBL"});
  std::string work = MakeWorkingFolder(machine, &inf);

  EXPECT_EQ(machine.Run9x(work).migrateSystem, 0);
  auto reported = machine.ReadFile(work + "\\migrate.inf");
  ASSERT_TRUE(reported);
  EXPECT_EQ(SectionLines(*reported, "Handled"),
            (std::vector<std::string>{Quoted(windows + "\\SYSTEM\\MV_932.TBL")}));

  RegistryWitness witness(machine);
  EXPECT_EQ(machine.RunNT(work).migrateSystem, 0);
  EXPECT_EQ(machine.ReadFile(windows + "\\system32\\MV_932.TBL"), "932");
  EXPECT_FALSE(machine.Exists(windows + "\\SYSTEM\\MV_932.TBL"));
  EXPECT_EQ(machine.ReadFile(work + "\\migrate.inf"), reported);
  witness.Check({{"Windows", Sz(windows)}, {"WindowsSystem", Sz(windows + "\\system32")}});
}

}  // namespace
