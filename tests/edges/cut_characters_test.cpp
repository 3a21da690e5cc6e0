// Two-byte characters cut at the end of every kind of input (code page 932: a lead byte right
// before the end): registry values, migrate.inf lines, the working directory, an existing
// report file, and REGEDIT4 text. Nothing crashes, nothing is stored with a character the
// module cut itself, and the other input is still handled.
#include <gtest/gtest.h>

#include <string>

#include "maker_machine.h"
#include "support/test_platform.h"
#include "winhost/host.h"

namespace {

const char Lead[] = "\x82";  // a lead byte in code page 932

TEST(CutCharacters, FolderValuesEndingInALeadByteAreNotJoinedOrTrimmed) {
  REQUIRE_CODE_PAGE(932);
  Scenario machine("cut-values");
  // The values reach the module as they were set: a registry that keeps text as bytes. (An NT
  // registry gives a lone lead byte back as a whole character; the module must not rely on it.)
  HostSetPersonality(HostPersonality::Windows9x);
  std::string root = std::string("C:\\WIN") + Lead;
  RegValues old = {{"Windows", Sz("C:\\WINDOWS")},
                   {"WindowsFonts", Sz("C:\\WINDOWS\\FONTS")},
                   {"WindowsSystem", Sz(std::string("C:\\WINDOWS\\SYSTEM\\") + Lead)},
                   {"WindowsSystem32", Sz(std::string("C:\\WINDOWS\\SYSTEM") + Lead)}};
  InstallMaker(machine, true, old);
  machine.SetValue(SystemRootKey, "SystemRoot", Sz(root));
  std::string work = MakeWorkingFolder(machine, nullptr);
  RegistryWitness witness(machine);
  EXPECT_EQ(machine.RunNT(work).migrateSystem, 0);
  RegValues expected = old;
  expected["Windows"] = Sz(root);  // taken as the system gives it, not joined
  witness.Check(expected);
}

TEST(CutCharacters, MigrationPathsEndingInALeadByte) {
  REQUIRE_CODE_PAGE(932);
  Scenario machine("cut-inf");
  InstallMaker(machine, true, {{"WindowsSystem", Sz("C:\\WINDOWS\\SYSTEM")}});
  std::string normal = machine.Path("WINDOWS\\SYSTEM\\MV_932.TBL");
  machine.WriteFile(normal, "932");
  machine.MakeFolder(machine.Path("WINDOWS\\system32"));
  // A cut line in the middle and one at the very end of the file, without a line break.
  std::string inf = "[Version]\r\nSignature=\"$Windows NT$\"\r\n\r\n[Migration Paths]\r\n" +
                    machine.Path("WINDOWS\\SYSTEM\\A") + Lead + "\r\n" + normal + "\r\n" +
                    machine.Path("WINDOWS\\SYSTEM\\B") + Lead;
  std::string work = MakeWorkingFolder(machine, &inf);
  EXPECT_EQ(machine.Run9x(work).migrateSystem, 0);
  std::string after = machine.ReadFile(work + "\\migrate.inf").value_or("");
  EXPECT_EQ(after.compare(0, inf.size(), inf), 0);
  auto handled = SectionLines(after, "Handled").value_or(std::vector<std::string>{});
  bool normalHandled = false;
  for (const std::string& line : handled) normalHandled |= line == "\"" + normal + "\"=File";
  EXPECT_TRUE(normalHandled);
  EXPECT_EQ(machine.RunNT(work).migrateSystem, 0);
  EXPECT_EQ(machine.ReadFile(machine.Path("WINDOWS\\system32\\MV_932.TBL")), "932");
  EXPECT_EQ(HostOpenFileCount(), 0);
}

// The report file the old side writes into ends in a cut character and no line break: the
// added section still starts on a line of its own, so a reader finds it.
TEST(CutCharacters, ReportFileEndingInALeadByteGetsAReadableSection) {
  REQUIRE_CODE_PAGE(932);
  Scenario machine("cut-report");
  InstallMaker(machine, true, {{"WindowsSystem", Sz("C:\\WINDOWS\\SYSTEM")}});
  std::string normal = machine.Path("WINDOWS\\SYSTEM\\MV_932.TBL");
  std::string inf = "[Version]\r\nSignature=\"$Windows NT$\"\r\n\r\n[Migration Paths]\r\n" +
                    normal + "\r\n\r\n[Excluded Paths]\r\n;" + Lead;
  std::string work = MakeWorkingFolder(machine, &inf);
  EXPECT_EQ(machine.Run9x(work).migrateSystem, 0);
  std::string after = machine.ReadFile(work + "\\migrate.inf").value_or("");
  EXPECT_EQ(after.compare(0, inf.size(), inf), 0);
  std::string infPath = work + "\\migrate.inf";
  HINF file = SetupOpenInfFileA(infPath.c_str(), nullptr, INF_STYLE_WIN4, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  INFCONTEXT line;
  ASSERT_TRUE(SetupFindFirstLineA(file, "Handled", nullptr, &line)) << after;
  char field[MAX_PATH];
  ASSERT_TRUE(SetupGetStringFieldA(&line, 0, field, sizeof field, nullptr));
  EXPECT_EQ(std::string(field), normal);
  SetupCloseInfFile(file);
}

TEST(CutCharacters, WorkingDirectoryEndingInALeadByte) {
  REQUIRE_CODE_PAGE(932);
  Scenario machine("cut-workdir");
  InstallMaker(machine, true, {{"WindowsSystem", Sz("C:\\WINDOWS\\SYSTEM")}});
  std::string work = machine.Path("SETUP") + Lead;
  SideRun old = machine.Run9x(work, machine.Root());
  EXPECT_EQ(old.initialize, 0);
  EXPECT_EQ(old.migrateSystem, 0);
  SideRun nt = machine.RunNT(work, machine.Root());
  EXPECT_EQ(nt.initialize, 0);
  EXPECT_EQ(nt.migrateSystem, 0);
  EXPECT_EQ(HostLiveHeapBlocks(), 0u);
}

// REGEDIT4 text cut inside a two-byte character of a string is refused whole.
TEST(CutCharacters, RegistryFileEndingInALeadByteIsRefused) {
  ASSERT_TRUE(HostSetAnsiCodePage(932));
  HostRegistryClear();
  std::string error;
  ASSERT_TRUE(HostRegistryImport("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\K]\r\n", &error));
  std::string before = HostRegistryExport();
  EXPECT_FALSE(HostRegistryImport(
      std::string("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\K]\r\n\"V\"=\"C:\\\\") + Lead,
      &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(HostRegistryExport(), before);
  HostResetMachine();
}

}  // namespace
