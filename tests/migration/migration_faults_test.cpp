// Failures only the stand-in platform can stage: refused access, failed allocations, failed
// moves and registry writes. Each phase skips what fails and goes on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "maker_machine.h"
#include "migration/folder_settings.h"
#include "support/test_platform.h"
#include "text/code_page.h"
#include "winhost/host.h"

namespace {

// The reason must outlast the clean-up: the key is closed by the time the call returns, yet the
// last error still tells of the failed allocation.
TEST(FolderSettingsFaults, FailedAllocationLeavesItsReasonAndClosesTheKey) {
  REQUIRE_CODE_PAGE(1252);
  Scenario machine("fault-alloc");
  InstallMaker(machine, true, {{"WindowsSystem", Sz("C:\\WINDOWS\\SYSTEM")}});
  char buffer[PathBufferSize] = "untouched";
  HostFailAllocation(1, false);
  EXPECT_FALSE(ReadRegString(buffer, FolderKeyPath, "WindowsSystem"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_EQ(HostOpenKeyCount(), 0);
  // Armed anew so that FolderProbe meets a failed allocation of its own; it must report it just as
  // the read does.
  HostFailAllocation(1, false);
  EXPECT_FALSE(FolderProbe());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  HostClearAllocationFaults();
  EXPECT_EQ(HostOpenKeyCount(), 0);
  EXPECT_EQ(HostLiveLocalBlocks(), 0u);
}

TEST(FolderSettingsFaults, UnreadableFolderKeyDeclinesTheOldSide) {
  REQUIRE_CODE_PAGE(1252);
  Scenario machine("fault-unreadable");
  InstallMaker(machine, true, {{"WindowsSystem", Sz("C:\\WINDOWS\\SYSTEM")}});
  // Reading is refused and writing allowed, the reverse of the unwritable case below.
  ASSERT_TRUE(HostSetKeyAccess(FolderKeyPath, false, true));
  std::string inf = MigrateInfText({"C:\\WINDOWS\\SYSTEM\\MV_932.TBL"});
  std::string work = MakeWorkingFolder(machine, &inf);
  SideRun run = machine.Run9x(work);
  ASSERT_TRUE(run.loaded);
  // On the old side the registry's refusal becomes the phase's own result, and migrate.inf has to
  // stay byte for byte as it was.
  EXPECT_EQ(run.migrateSystem, static_cast<LONG>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(machine.ReadFile(work + "\\migrate.inf"), inf);
  EXPECT_EQ(HostOpenKeyCount(), 0);
}

TEST(FolderSettingsFaults, UnwritableFolderKeyIsLeftAsItWas) {
  REQUIRE_CODE_PAGE(1252);
  Scenario machine("fault-unwritable");
  RegValues folders = {{"Windows", Sz("C:\\WINDOWS")},
                       {"WindowsSystem", Sz("C:\\WINDOWS\\SYSTEM")}};
  InstallMaker(machine, true, folders);
  // Gives the rewrite a new Windows folder to put in place of C:\WINDOWS, so that unchanged values
  // show the refused writes and not a lack of work.
  machine.SetValue(SystemRootKey, "SystemRoot", Sz("C:\\WINNT"));
  ASSERT_TRUE(HostSetKeyAccess(FolderKeyPath, true, false));
  std::string work = MakeWorkingFolder(machine, nullptr);
  RegistryWitness witness(machine);
  // Unlike the old side, this phase answers 0 although it could store nothing.
  EXPECT_EQ(machine.RunNT(work).migrateSystem, 0);
  witness.Check(folders);
}

// A failed store skips only its value; the next one is written.
TEST(FolderSettingsFaults, FailedRegistryWriteSkipsOnlyThatValue) {
  REQUIRE_CODE_PAGE(1252);
  Scenario machine("fault-regwrite");
  InstallMaker(machine, true,
               {{"Windows", Sz("C:\\WINDOWS")}, {"WindowsFonts", Sz("C:\\WINDOWS\\FONTS")}});
  machine.SetValue(SystemRootKey, "SystemRoot", Sz("C:\\WINNT"));
  std::string work = MakeWorkingFolder(machine, nullptr);
  RegistryWitness witness(machine);
  // Armed after the set-up, so that the first write counted is the phase's own. That is the one
  // for Windows, which keeps C:\WINDOWS; the second goes through and turns C:\WINDOWS\FONTS into
  // C:\WINNT\FONTS.
  HostFailIo(HostIoOp::RegistryWrite, 1, ERROR_ACCESS_DENIED, false);
  EXPECT_EQ(machine.RunNT(work).migrateSystem, 0);
  HostClearIoFaults();
  witness.Check({{"Windows", Sz("C:\\WINDOWS")}, {"WindowsFonts", Sz("C:\\WINNT\\FONTS")}});
}

TEST(RelocationFaults, FailedMoveIsSkippedAndTheNextFileMoves) {
  REQUIRE_CODE_PAGE(1252);
  Scenario machine("fault-move");
  // The folder key holds no values, which leaves the file moves as the work to watch.
  InstallMaker(machine, true);
  machine.WriteFile("C:\\WINDOWS\\SYSTEM\\MV_932.TBL", "932");
  machine.WriteFile("C:\\WINDOWS\\SYSTEM\\MVKIT.DLL", "kit");
  machine.MakeFolder("C:\\WINDOWS\\system32");
  // The order of the list decides which file meets the fault: MV_932.TBL is moved first and fails,
  // MVKIT.DLL comes second.
  std::string inf =
      MigrateInfText({"C:\\WINDOWS\\SYSTEM\\MV_932.TBL", "C:\\WINDOWS\\SYSTEM\\MVKIT.DLL"});
  std::string work = MakeWorkingFolder(machine, &inf);
  HostFailIo(HostIoOp::MoveFile, 1, ERROR_SHARING_VIOLATION, false);
  EXPECT_EQ(machine.RunNT(work).migrateSystem, 0);
  HostClearIoFaults();
  // The differing contents show that each file is the one written above. The last check tells a
  // move from a copy: MVKIT.DLL must be gone from its old folder.
  EXPECT_EQ(machine.ReadFile("C:\\WINDOWS\\SYSTEM\\MV_932.TBL"), "932");
  EXPECT_EQ(machine.ReadFile("C:\\WINDOWS\\system32\\MVKIT.DLL"), "kit");
  EXPECT_FALSE(machine.Exists("C:\\WINDOWS\\SYSTEM\\MVKIT.DLL"));
}

}  // namespace
