// The loader as the module meets it: load and unload notifications, fresh state for every
// load, reference counts, entry points by name. The same source runs against the stand-in
// and, in the Windows build, against the real loader under Wine.
#include <gtest/gtest.h>

#include "probe_world.h"
#include "support/test_platform.h"

namespace {

// Drives a probe module through load, lookup and free, and judges the result by two kinds of
// evidence. Counters in the module's static data, reached by export name through Call, show the
// state of the current load. The event file, read through Events, outlives the module and shows
// the order of notifications across loads. No host counter is used, so the same checks hold on
// both platforms.
class Loader : public ProbeWorld {};

TEST_F(Loader, AttachFollowsTheStaticInitialisersAndDetachComesAtFree) {
  HMODULE module = LoadLibraryA(probe.c_str());
  ASSERT_NE(module, nullptr) << GetLastError();
  EXPECT_EQ(Events(), "attach\n");
  // The handler copies a flag that a static constructor sets to 1. An answer of 0 would mean
  // attach ran before the constructor, and -1 that it never ran.
  EXPECT_EQ(Call(module, "ProbeConstructedAtAttach"), 1);
  // Windows passes a null reserved argument at attach when the module is loaded dynamically, as it
  // is here.
  EXPECT_EQ(Call(module, "ProbeReservedWasNull"), 1);
  ProbePointer instance = ProbeFunction<ProbePointer>(module, "ProbeInstance");
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance(), static_cast<void*>(module));
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(Events(), "attach\ndetach\n");
}

TEST_F(Loader, EachLoadStartsFromTheModulesInitialState) {
  HMODULE first = LoadLibraryA(probe.c_str());
  ASSERT_NE(first, nullptr);
  // Leaves the counter at 3, so stale data in the second load would answer 4 to its first bump.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(Call(first, "ProbeBump"), i);
  ASSERT_TRUE(FreeLibrary(first));

  HMODULE second = LoadLibraryA(probe.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Call(second, "ProbeAttaches"), 1);
  // The first load's detach raised this counter in the old state; it must not show in the new one.
  EXPECT_EQ(Call(second, "ProbeDetaches"), 0);
  EXPECT_EQ(Call(second, "ProbeBump"), 1);
  EXPECT_TRUE(FreeLibrary(second));
  EXPECT_EQ(Events(), "attach\ndetach\nattach\ndetach\n");
}

TEST_F(Loader, ARepeatedLoadAddsAReferenceWithoutASecondAttach) {
  HMODULE first = LoadLibraryA(probe.c_str());
  HMODULE second = LoadLibraryA(probe.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(second, first);
  EXPECT_EQ(Call(first, "ProbeAttaches"), 1);
  EXPECT_EQ(Call(first, "ProbeBump"), 1);
  ASSERT_TRUE(FreeLibrary(first));
  EXPECT_EQ(Events(), "attach\n");  // still loaded
  // Both handles reach the same static data, so this bump continues from the 1 above.
  EXPECT_EQ(Call(second, "ProbeBump"), 2);
  ASSERT_TRUE(FreeLibrary(second));
  EXPECT_EQ(Events(), "attach\ndetach\n");
}

TEST_F(Loader, ARefusedAttachFailsTheLoadAfterADetach) {
  // The second attempt shows that a refused module does not stay loaded: its handler runs again
  // from the start.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(refusing.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  }
  // The probe returns FALSE after recording its attach, and the loader still sends it a detach,
  // giving one pair for each attempt.
  EXPECT_EQ(Events(), "attach\ndetach\nattach\ndetach\n");
}

TEST_F(Loader, GetProcAddressFindsTheModulesOwnExportsOnly) {
  HMODULE module = LoadLibraryA(probe.c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_NE(GetProcAddress(module, "ProbeBump"), nullptr);
  // Absent, differently cased, or a function the module only imports.
  for (const char* name : {"NoSuchEntry", "probebump", "CreateFileA", "malloc"}) {
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, name), nullptr) << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND)) << name;
  }
  FreeLibrary(module);
}

TEST_F(Loader, AHandleThatNamesNoModuleIsRefused) {
  HMODULE bogus = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x1234));
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(bogus, "ProbeBump"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(bogus));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  SetLastError(0);
  EXPECT_FALSE(DisableThreadLibraryCalls(bogus));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(Loader, AMissingModuleIsNotFound) {
  // An absent file, an absent folder and an empty name all have to give the same error.
  for (const std::string& name : {At("missing.dll"), At("NoFolder\\missing.dll"), std::string()}) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(name.c_str()), nullptr) << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << name;
  }
}

TEST_F(Loader, AModuleOnADriveLoadsByItsWindowsPathInAnyCaseWithOrWithoutExtension) {
  // The file carries the platform's own extension; callers name it as a DLL.
  const std::string onDrive = OnWindows ? At("Probe.dll") : At("Probe.so");
  // TRUE makes the copy fail if the target already exists.
  ASSERT_TRUE(CopyFileA(probe.c_str(), onDrive.c_str(), TRUE)) << GetLastError();
  // The bare name has no folder, so it is found through the current directory, which the fixture
  // set to the scratch root.
  for (const std::string& name : {At("PROBE.DLL"), At("probe"), std::string("Probe.dll")}) {
    HMODULE module = LoadLibraryA(name.c_str());
    ASSERT_NE(module, nullptr) << name << " error " << GetLastError();
    // Each pass frees the module before the next name is tried, so the attach count is 1 every
    // time.
    EXPECT_EQ(Call(module, "ProbeAttaches"), 1) << name;
    EXPECT_TRUE(FreeLibrary(module));
  }
  EXPECT_EQ(Events(), "attach\ndetach\nattach\ndetach\nattach\ndetach\n");
}

}  // namespace
