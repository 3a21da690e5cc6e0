// What only the stand-in's loader can show: its counts, the record of
// DisableThreadLibraryCalls, fresh state for an object the system keeps mapped, and the reset.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>

#include "probe_world.h"
#include "winhost/host.h"

namespace {

// Loads the probe modules and checks them against two records: the counts the host keeps, read
// through its Host functions, and the events the probe's handler writes to a file that outlives
// the module. The fixture first makes its scratch folder the current directory, because the probe
// names its file relative to that. The parameterised tests at the end arm one failure at a time
// and have the module itself make the call, since a fault applies to the module's calls and not to
// the test's own.
class HostLoader : public ProbeWorld {};

TEST_F(HostLoader, CountsModulesLoadedAndLoadsMade) {
  EXPECT_EQ(HostLoadedModuleCount(), 0);
  HMODULE first = LoadLibraryA(probe.c_str());
  HMODULE again = LoadLibraryA(probe.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(again, first);
  EXPECT_EQ(HostLoadedModuleCount(), 1);
  EXPECT_EQ(HostModuleLoadCount(), 1);  // a repeated load only adds a reference
  EXPECT_EQ(LoadLibraryA(refusing.c_str()), nullptr);
  EXPECT_EQ(HostLoadedModuleCount(), 1);
  EXPECT_EQ(HostModuleLoadCount(), 2);  // the refused load ran its handler
  FreeLibrary(first);
  FreeLibrary(again);
  // Two successful loads hold two references, so the count drops to 0 only after both frees.
  EXPECT_EQ(HostLoadedModuleCount(), 0);
}

TEST_F(HostLoader, RecordsThatTheModuleSwitchedOffThreadNotifications) {
  HMODULE module = LoadLibraryA(probe.c_str());
  ASSERT_NE(module, nullptr);
  // The probe calls DisableThreadLibraryCalls while handling its attach, so the record exists by
  // the time LoadLibraryA returns.
  EXPECT_TRUE(HostThreadLibraryCallsDisabled(module));
  EXPECT_EQ(HostDisableThreadLibraryCallsCount(), 1);
  FreeLibrary(module);
  EXPECT_FALSE(HostThreadLibraryCallsDisabled(module));
}

TEST_F(HostLoader, AnObjectTheSystemKeepsMappedStillLoadsFresh) {
  const std::string kept = PROBE_NODELETE_PATH;
  HMODULE first = LoadLibraryA(kept.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Call(first, "ProbeBump"), 1);
  // The static counter now stands at 2. If the second load took over the mapped object's old data,
  // the next bump would answer 3 instead of 1.
  EXPECT_EQ(Call(first, "ProbeBump"), 2);
  ASSERT_TRUE(FreeLibrary(first));
  // The system did keep it: this is the case being shown.
  void* resident = dlopen(kept.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(resident, nullptr);
  // A successful RTLD_NOLOAD dlopen takes a reference of its own, so it has to be given back.
  dlclose(resident);

  HMODULE second = LoadLibraryA(kept.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Call(second, "ProbeAttaches"), 1);
  EXPECT_EQ(Call(second, "ProbeBump"), 1);
  FreeLibrary(second);
  EXPECT_EQ(Events(), "attach\ndetach\nattach\ndetach\n");
}

TEST_F(HostLoader, AFreedHandleNoLongerNamesAModule) {
  HMODULE module = LoadLibraryA(probe.c_str());
  ASSERT_NE(module, nullptr);
  ASSERT_TRUE(FreeLibrary(module));
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(module));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(GetProcAddress(module, "ProbeBump"), nullptr);
}

TEST_F(HostLoader, AFileThatIsNoModuleFailsWithAReason) {
  ASSERT_TRUE(WriteWholeFile(At("fake.dll"), "not a module"));
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA(At("fake.dll").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), 193u);  // ERROR_BAD_EXE_FORMAT
  EXPECT_FALSE(HostLastLoadFailure().empty());
  // No handler ran for this file, so it does not count as a load, unlike a module that refuses its
  // attach.
  EXPECT_EQ(HostModuleLoadCount(), 0);
}

TEST_F(HostLoader, ResetUnloadsWhatIsLoadedWithADetach) {
  std::string events;
  // Resolved while the drive is still set up; after the reset the record is read by this path with
  // a plain ifstream.
  ASSERT_TRUE(HostResolvePath(At("probe-events.txt").c_str(), &events));
  ASSERT_NE(LoadLibraryA(probe.c_str()), nullptr);
  // The module is left loaded on purpose: the detach line can then come only from the reset.
  HostResetMachine();
  EXPECT_EQ(HostLoadedModuleCount(), 0);
  EXPECT_EQ(HostModuleLoadCount(), 0);
  std::ifstream in(events);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "attach\ndetach\n");
}

// Every function the stand-in can make fail fails when armed, for the module's call only: the
// call the test makes itself is neither failed nor counted, and the module's next call succeeds.
class InjectedCallFailure : public ProbeWorld, public ::testing::WithParamInterface<HostCall> {};

TEST_P(InjectedCallFailure, FailsTheModulesCallWithTheStatusAndOnlyIt) {
  HostCall call = GetParam();
  // Class gives the Version section a second line, without which the probe's SetupFindNextLine
  // call would fail even when unarmed.
  ASSERT_TRUE(WriteWholeFile(At("probe.inf"),
                             "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Probe\r\n"));
  std::string error;
  ASSERT_TRUE(HostRegistryImport(
      "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Probe]\r\n\"Value\"=\"x\"\r\n", &error))
      << error;
  HMODULE module = LoadLibraryA(probe.c_str());
  ASSERT_NE(module, nullptr);
  typedef DWORD (*CallOnce)(int);
  CallOnce callOnce = ProbeFunction<CallOnce>(module, "ProbeCallOnce");
  ASSERT_NE(callOnce, nullptr);
  // The enumerator's value selects the case in the probe's switch, so the two numberings must
  // agree.
  int which = static_cast<int>(call);
  ASSERT_EQ(callOnce(which), 0u) << HostCallName(call) << " does not succeed unarmed";
  uint64_t counted = HostCallCount(call);
  EXPECT_GE(counted, 1u);

  // The 1 picks the module's next call, and false makes it a single failure.
  HostFailCall(call, 1, ERROR_NOT_ENOUGH_MEMORY, false);
  HKEY key;
  // When RegOpenKeyExA is the armed call, this would use up the fault if the test's calls counted;
  // MultiByteToWideChar below does the same for its own case.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Probe", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  WCHAR wide[4];
  EXPECT_GT(MultiByteToWideChar(CP_ACP, 0, "a", -1, wide, 4), 0);  // the test's own calls
  EXPECT_EQ(callOnce(which), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY)) << HostCallName(call);
  // The failed call is counted too, while the test's two calls add nothing.
  EXPECT_EQ(HostCallCount(call), counted + 1);
  EXPECT_EQ(callOnce(which), 0u) << HostCallName(call) << ": the failure was not alone";
  // The probe must close its INF file and key on the failing path as well, or these counts stay
  // above 0.
  EXPECT_EQ(HostOpenInfCount(), 0);
  EXPECT_EQ(HostOpenKeyCount(), 0);
  HostClearCallFaults();
  FreeLibrary(module);
}

INSTANTIATE_TEST_SUITE_P(
    EveryFunction, InjectedCallFailure,
    ::testing::Values(HostCall::WideCharToMultiByte, HostCall::MultiByteToWideChar,
                      HostCall::GetCPInfo, HostCall::LCMapStringA, HostCall::GetStringTypeA,
                      HostCall::SetupOpenInfFileA, HostCall::SetupFindFirstLineA,
                      HostCall::SetupFindNextLine, HostCall::SetupGetStringFieldA,
                      HostCall::SetupGetLineTextA, HostCall::RegOpenKeyExA,
                      HostCall::RegQueryValueExA),
    [](const auto& info) { return std::string(HostCallName(info.param)); });

}  // namespace
