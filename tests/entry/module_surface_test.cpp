// The module as Setup meets it: loaded by path, its entry points found by name, called in
// Setup's order, unloaded. Natively through the stand-in loader, under Wine through Windows'.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "entry_table.h"
#include "maker_keys.h"
#include "support/scratch_folder.h"
#include "support/scenario.h"
#include "support/test_platform.h"

#if !defined(_WIN32)
#include <unistd.h>

#include "winhost/host.h"
#endif

namespace {

// The literal lies above the positive range of a 32-bit LONG, so the cast turns it into the
// negative LONG that the entry points' results are compared with.
constexpr LONG NotInstalled = static_cast<LONG>(0xE0001000UL);

// The seven entry points are the fixture's own fields, found again at each load.
class EntryModule : public ::testing::Test, protected ModuleEntryPoints {
 protected:
  // The order matters: the machine is reset first, then the key scope opens, then the module loads
  // into that state. A fatal failure inside Load makes gtest skip the test body, so no test calls
  // an entry point that was not found.
  void SetUp() override {
#if !defined(_WIN32)
    HostResetMachine();
#endif
    // Held in an optional because a plain member would be constructed before SetUp runs, ahead of
    // the machine reset.
    keys_.emplace();
    Load();
  }

  // The module goes first and the key scope after it, so the module is unloaded while the scope
  // still stands. A test that has already unloaded the module is fine, as Unload then returns at
  // once.
  void TearDown() override {
    Unload();
    keys_.reset();
  }

  void Load() {
    // Taken before LoadLibraryA, so that whatever the module acquires while loading counts as its
    // own when Unload compares.
    held_ = HeldNow();
    module_ = LoadLibraryA(ModulePath().c_str());
    ASSERT_NE(module_, nullptr) << "LoadLibraryA failed with " << GetLastError();
    std::vector<std::string> missing;
    // Passing this converts to the protected ModuleEntryPoints base, which is possible only from
    // inside the class. The test bodies then call initialize9x and the others as plain members.
    ASSERT_TRUE(ResolveEntryPoints(module_, this, &missing))
        << "the module exports no " << ::testing::PrintToString(missing);
  }

  void Unload() {
    // Tests that end with their own Unload reach this a second time from TearDown.
    if (module_ == nullptr) return;
    EXPECT_TRUE(FreeLibrary(module_));
    // Cleared at once, so that a later Unload cannot free the same handle twice; the loop over
    // failing loads also takes null as "not loaded".
    module_ = nullptr;
    std::string left = HeldBeyond(held_);
    EXPECT_TRUE(left.empty()) << "leak: after FreeLibrary the module still holds " << left;
  }

  HMODULE module_ = nullptr;
  // The baseline of the latest Load; a test that loads twice has each load measured against its
  // own.
  HeldResources held_;
  std::optional<MakerKeysScope> keys_;
};

// What QueryVersion hands out, with recognisable values where the caller's stay untouched.
struct QueryOutputs {
  // The pointer values here are markers to compare and are not addresses to read through. They
  // differ from field to field, so an output stored in the wrong place shows.
  LPCSTR productId = reinterpret_cast<LPCSTR>(0x11);
  UINT version = 77;
  INT* codePages = reinterpret_cast<INT*>(0x22);
  LPCSTR fileNames = reinterpret_cast<LPCSTR>(0x33);
  VENDORINFO* vendor = reinterpret_cast<VENDORINFO*>(0x44);
  // Neither 0 nor NotInstalled, the two answers the tests expect.
  LONG result = -1;
};

// Starts from fresh markers on each call, so a value left by an earlier query cannot pass for one
// handed out by this one.
QueryOutputs Query(QueryVersionProc queryVersion) {
  QueryOutputs out;
  out.result =
      queryVersion(&out.productId, &out.version, &out.codePages, &out.fileNames, &out.vendor);
  return out;
}

// Walks a list of terminated names closed by an empty one. For "A\0BC\0\0" p advances by 2, then
// by 3, and stops on the final zero. A list without that closing zero would be read past its end.
std::vector<std::string> SplitMultiString(const char* list) {
  std::vector<std::string> names;
  for (const char* p = list; *p != '\0'; p += std::strlen(p) + 1) names.emplace_back(p);
  return names;
}

// ---- Whether the module takes part -------------------------------------------------------

struct ProbeCase {
  // Becomes part of the gtest name, so it may hold only letters, digits and underscores.
  const char* name;
  std::vector<std::string> keys;  // created below HKEY_LOCAL_MACHINE before the call
  bool takesPart;
};

// Adds WithParamInterface rather than TestWithParam, because EntryModule already brings the one
// ::testing::Test base that a fixture may have.
class EntryProductProbe : public EntryModule, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(EntryProductProbe, QueryVersionTakesPartExactlyWhenTheProductKeyOpens) {
  // The keys are created after SetUp has loaded the module, so a probe made at load time instead
  // of inside QueryVersion would miss them and fail the cases that take part.
  for (const auto& key : GetParam().keys) ASSERT_TRUE(CreateMachineKey(key)) << key;
  QueryOutputs out = Query(queryVersion);
  // The identity is handed out either way.
  EXPECT_STREQ(out.productId, "MERIDOVANT");
  EXPECT_EQ(out.version, 1u);
  if (GetParam().takesPart) {
    EXPECT_EQ(out.result, 0);
    // Null has to be written by the call, as the field started as 0x22; this differs from the
    // declining branch, where the marker survives.
    EXPECT_EQ(out.codePages, nullptr);
    // An ASSERT, because the next line reads through the pointer and would crash on the marker.
    ASSERT_NE(out.fileNames, reinterpret_cast<LPCSTR>(0x33));
    EXPECT_STREQ(out.fileNames, "MV_1081.TBL");
    ASSERT_NE(out.vendor, reinterpret_cast<VENDORINFO*>(0x44));
    EXPECT_STREQ(out.vendor->CompanyName, "MERIDOVANT");
  } else {
    // When the module declines, the last three outputs must still hold their markers, although
    // product id and version were set.
    EXPECT_EQ(out.result, NotInstalled);
    EXPECT_EQ(out.codePages, reinterpret_cast<INT*>(0x22));
    EXPECT_EQ(out.fileNames, reinterpret_cast<LPCSTR>(0x33));
    EXPECT_EQ(out.vendor, reinterpret_cast<VENDORINFO*>(0x44));
  }
#if !defined(_WIN32)
  EXPECT_EQ(HostOpenKeyCount(), 0) << "the probe closes what it opened";
#endif
}

// The parent and sibling cases show that a nearby key is not enough. In the last case only a
// subkey is named, but a registry key cannot exist without its parents, so the product key is
// there to be opened.
INSTANTIATE_TEST_SUITE_P(
    Keys, EntryProductProbe,
    ::testing::Values(ProbeCase{"NoMakerKeys", {}, false},
                      ProbeCase{"OnlyTheParentKey", {"SOFTWARE\\Meridovant\\COMMON"}, false},
                      ProbeCase{"ASiblingKey", {"SOFTWARE\\Meridovant\\COMMON\\SETUPX"}, false},
                      ProbeCase{"KeyWithoutValues", {ProductKeyPath}, true},
                      ProbeCase{
                          "KeyWithASubkey", {std::string(ProductKeyPath) + "\\FOLDER"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

#if !defined(_WIN32)
// The key exists, yet a refused open gives the same answer as a missing key, and the file list is
// left untouched.
TEST_F(EntryModule, UnreadableProductKeyDeclines) {
  ASSERT_TRUE(CreateMachineKey(ProductKeyPath));
  ASSERT_TRUE(HostSetKeyAccess(ProductKeyPath, false, true));
  QueryOutputs out = Query(queryVersion);
  EXPECT_EQ(out.result, NotInstalled);
  EXPECT_STREQ(out.productId, "MERIDOVANT");
  EXPECT_EQ(out.fileNames, reinterpret_cast<LPCSTR>(0x33));
}
#endif

// ---- The identity --------------------------------------------------------------------------

TEST_F(EntryModule, QueryVersionHandsOutTheSameStaticDataEachCall) {
  ASSERT_TRUE(CreateMachineKey(ProductKeyPath));
  QueryOutputs first = Query(queryVersion);
  QueryOutputs second = Query(queryVersion);
  ASSERT_EQ(first.result, 0);
  ASSERT_EQ(second.result, 0);
  // EXPECT_EQ on these pointers compares addresses, not texts, so equal copies in different
  // buffers would fail here.
  EXPECT_EQ(first.productId, second.productId);
  EXPECT_EQ(first.fileNames, second.fileNames);
  EXPECT_EQ(first.vendor, second.vendor);
  // Each call probes afresh: the key gone, the module declines.
  ASSERT_TRUE(DeleteMachineTree(MakerRoot));
  EXPECT_EQ(Query(queryVersion).result, NotInstalled);
}

TEST_F(EntryModule, FileNameListNamesTheMakersFilesInOrder) {
  ASSERT_TRUE(CreateMachineKey(ProductKeyPath));
  QueryOutputs out = Query(queryVersion);
  ASSERT_EQ(out.result, 0);
  std::vector<std::string> expected;
  // 1081 to 1099 are 19 numbers, less the two left out 17. With eight from 1250 to 1257, eight
  // from the list and the DLL that makes the 34 asserted below.
  for (int n = 1081; n <= 1099; ++n)
    if (n != 1090 && n != 1091) expected.push_back("MV_" + std::to_string(n) + ".TBL");
  for (int n = 1250; n <= 1257; ++n) expected.push_back("MV_" + std::to_string(n) + ".TBL");
  for (int n : {931, 932, 935, 936, 948, 949, 950, 951})
    expected.push_back("MV_" + std::to_string(n) + ".TBL");
  expected.push_back("MVKIT.DLL");
  ASSERT_EQ(expected.size(), 34u);
  std::vector<std::string> names = SplitMultiString(out.fileNames);
  EXPECT_EQ(names, expected);
  // The list ends with one empty name right behind the last.
  size_t bytes = 0;
  // Each name counts its terminator, so MV_1081.TBL adds 12; the sum is the offset of the closing
  // empty name.
  for (const auto& name : names) bytes += name.size() + 1;
  EXPECT_EQ(out.fileNames[bytes], '\0');
}

TEST_F(EntryModule, VendorRecordFieldsAreZeroFilledToTheirFullSize) {
  ASSERT_TRUE(CreateMachineKey(ProductKeyPath));
  QueryOutputs out = Query(queryVersion);
  ASSERT_EQ(out.result, 0);
  struct Field {
    const CHAR* bytes;
    size_t size;
    const char* text;
  };
  const VENDORINFO& v = *out.vendor;
  for (const Field& f : {Field{v.CompanyName, sizeof v.CompanyName, "MERIDOVANT"},
                         Field{v.SupportNumber, sizeof v.SupportNumber, " "},
                         Field{v.SupportUrl, sizeof v.SupportUrl, " "},
                         Field{v.InstructionsToUser, sizeof v.InstructionsToUser, " "}}) {
    EXPECT_STREQ(f.bytes, f.text);
    // Starts at the terminator and runs to the end of the array, so stray bytes behind a short
    // text are found. The ASSERT stops at the first one instead of reporting hundreds.
    for (size_t i = std::strlen(f.text); i < f.size; ++i)
      ASSERT_EQ(f.bytes[i], '\0') << f.text << " at " << i;
  }
  // The loop above proves only as much as the arrays are long, so their total size is pinned as
  // well.
  EXPECT_EQ(sizeof v.CompanyName + sizeof v.SupportNumber + sizeof v.SupportUrl +
                sizeof v.InstructionsToUser,
            1792u);
}

// ---- The calls that do no work --------------------------------------------------------------

TEST_F(EntryModule, PerUserCallsAnswerFixedCodesForAnyArguments) {
  // With null for every pointer the call must answer without reading its arguments; the second
  // call shows that real ones change nothing. No product key is created here, so the codes do not
  // depend on one.
  EXPECT_EQ(migrateUser9x(nullptr, nullptr, nullptr, nullptr, nullptr), NotInstalled);
  EXPECT_EQ(migrateUser9x(nullptr, "C:\\unattend.txt", HKEY_LOCAL_MACHINE, "someone", nullptr),
            NotInstalled);
  EXPECT_EQ(migrateUserNT(nullptr, nullptr, nullptr, nullptr), 0);
  std::basic_string<WCHAR> user = Wide(u"someone");
  EXPECT_EQ(migrateUserNT(nullptr, HKEY_LOCAL_MACHINE, user.c_str(), nullptr), 0);
}

// ---- Setup's order --------------------------------------------------------------------------

TEST_F(EntryModule, BothSidesInSetupsOrder) {
  // The product is installed but records no folders: the 9x phase answers why, the NT phase
  // finds nothing to move or rewrite and still succeeds.
  ASSERT_TRUE(CreateMachineKey(ProductKeyPath));
  ASSERT_EQ(Query(queryVersion).result, 0);
  // The written \0 and the literal's own terminator together close the source list with two zeros.
  EXPECT_EQ(initialize9x("C:\\MIGRATE-ENTRY-TEST\\WORK", "D:\\I386\0", "D:\\"), 0);
  EXPECT_EQ(migrateUser9x(nullptr, nullptr, nullptr, "first", nullptr), NotInstalled);
  EXPECT_EQ(migrateUser9x(nullptr, nullptr, nullptr, "second", nullptr), NotInstalled);
  EXPECT_EQ(migrateSystem9x(nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  // The two sides run in separate loads, so nothing the 9x calls kept in the module's memory can
  // help the NT calls below.
  Unload();

  Load();
  std::basic_string<WCHAR> work = Wide(u"C:\\MIGRATE-ENTRY-TEST\\WORK");
  std::basic_string<WCHAR> sources = Wide(u"D:\\I386");
  // One zero added here and the one c_str supplies make the double ending of a list.
  sources.push_back(0);
  EXPECT_EQ(initializeNT(work.c_str(), sources.c_str(), nullptr), 0);
  EXPECT_EQ(migrateUserNT(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(migrateSystemNT(nullptr, nullptr), 0);
}

// ---- The working directory reaches the system phases -----------------------------------------

// A working folder whose name ends in a two-byte character with trail byte 0x5C: the report path
// must add its own backslash behind it, on both sides, or the phases read some other file.
TEST(EntryWorkingDirectory, TwoByteFolderReachesBothSystemPhases) {
  // In another code page 0x95 0x5C could be two characters, the second a real backslash, and the
  // case would prove nothing.
  REQUIRE_CODE_PAGE(932);
  const std::string hyo = "\x95\x5C";
  Scenario machine("entry-two-byte");
  machine.MakeKey(std::string(ProductKeyPath) + "\\FOLDER");
  std::string system = machine.Path("WINDOWS\\SYSTEM");
  machine.SetValue(std::string(ProductKeyPath) + "\\FOLDER", "WindowsSystem", Sz(system));
  std::string listed = system + "\\MV_932.TBL";
  machine.WriteFile(listed, "932");
  machine.MakeFolder(machine.Path("WINDOWS\\system32"));
  std::string work = machine.Path("SETUP\\" + hyo);
  // The input list and the report share this path. Without an added backslash the phases would
  // look in SETUP for a file whose name starts with the two-byte character and goes on with
  // migrate.inf.
  machine.WriteFile(work + "\\migrate.inf", MigrateInfText({listed}));

  SideRun old = machine.Run9x(work);
  ASSERT_TRUE(old.loaded);
  EXPECT_EQ(old.initialize, 0);
  EXPECT_EQ(old.migrateSystem, 0);
  std::optional<std::string> report = machine.ReadFile(work + "\\migrate.inf");
  ASSERT_TRUE(report);
  EXPECT_EQ(SectionLines(*report, "Handled"), (std::vector<std::string>{"\"" + listed + "\"=File"}))
      << *report;

  // Runs on the state the 9x side left, in the same working folder; the listed file must leave
  // SYSTEM and arrive in system32 with its content intact.
  SideRun nt = machine.RunNT(work);
  ASSERT_TRUE(nt.loaded);
  EXPECT_EQ(nt.initialize, 0);
  EXPECT_EQ(nt.migrateSystem, 0);
  EXPECT_FALSE(machine.Exists(listed));
  EXPECT_EQ(machine.ReadFile(machine.Path("WINDOWS\\system32\\MV_932.TBL")), "932");
}

// ---- What the stand-in shows of the load and unload -----------------------------------------
#if !defined(_WIN32)

TEST_F(EntryModule, SetupLogOpenedOnceAtLoadAndClosedOnceAtUnload) {
  HostSetupLogRecord atLoad = HostSetupLog();
  EXPECT_EQ(atLoad.opens, 1);
  EXPECT_TRUE(atLoad.open);
  EXPECT_FALSE(atLoad.lastEraseFlag) << "an existing log is kept";
  EXPECT_EQ(atLoad.closes, 0);
  ASSERT_EQ(initialize9x("C:\\WORK", "\0", ""), 0);
  Unload();
  HostSetupLogRecord atUnload = HostSetupLog();
  EXPECT_EQ(atUnload.opens, 1);
  EXPECT_EQ(atUnload.closes, 1);
  EXPECT_FALSE(atUnload.open);
  // Initialising and unloading open and close the log but write nothing to it.
  EXPECT_EQ(atUnload.entries, 0);
}

TEST_F(EntryModule, LoadAndUnloadWithoutInitialiseLeaveNothingBehind) {
  // Drops the load made by SetUp, so that the counts below are taken with no module present. That
  // load is also why the log shows two opens and two closes at the end.
  Unload();
  size_t heapBlocks = HostLiveHeapBlocks();
  size_t localBlocks = HostLiveLocalBlocks();
  Load();
  Unload();
  EXPECT_EQ(HostLiveHeapBlocks(), heapBlocks);
  EXPECT_EQ(HostLiveLocalBlocks(), localBlocks);
  EXPECT_EQ(HostLoadedModuleCount(), 0);
  EXPECT_EQ(HostSetupLog().opens, 2);
  EXPECT_EQ(HostSetupLog().closes, 2);
}

TEST_F(EntryModule, SecondLoadAfterUnloadStartsClean) {
  size_t loaded = HostLiveHeapBlocks();
  ASSERT_EQ(initialize9x("C:\\WORK", "\0", ""), 0);
  // One block for the working directory and one for the report path.
  EXPECT_EQ(HostLiveHeapBlocks(), loaded + 2);
  Unload();
  Load();
  // Back to the count of a fresh load: the strings of the earlier load are gone and the new
  // context holds none.
  EXPECT_EQ(HostLiveHeapBlocks(), loaded);
  std::basic_string<WCHAR> work = Wide(u"C:\\WORK");
  ASSERT_EQ(initializeNT(work.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(HostLiveHeapBlocks(), loaded + 2);
}

class EntryFirstAllocationFails : public EntryModule,
                                  public ::testing::WithParamInterface<const char*> {
 protected:
  LONG Initialise(const char* directory) {
    if (std::strcmp(GetParam(), "Initialize9x") == 0) return initialize9x(directory, "\0", "");
    std::string text(directory);
    // Widens char by char, which is right for ASCII text only; a two-byte character would need a
    // real conversion.
    std::basic_string<WCHAR> wide(text.begin(), text.end());
    return initializeNT(wide.c_str(), nullptr, nullptr);
  }
};

TEST_P(EntryFirstAllocationFails, InitialiseReturnsTheLastErrorAtOnce) {
  size_t loaded = HostLiveHeapBlocks();
  HostFailAllocation(1, false);
  EXPECT_EQ(Initialise("C:\\WORK"), ERROR_NOT_ENOUGH_MEMORY);
  // The failed call must not go on to the second allocation. The fault strikes once, so the
  // repeated call below succeeds without clearing it.
  EXPECT_EQ(HostLiveHeapBlocks(), loaded) << "no report path was derived";
  // The module stays loaded with an empty context; a later call works.
  EXPECT_EQ(Initialise("C:\\WORK"), 0);
  EXPECT_EQ(HostLiveHeapBlocks(), loaded + 2);
}

INSTANTIATE_TEST_SUITE_P(Calls, EntryFirstAllocationFails,
                         ::testing::Values("Initialize9x", "InitializeNT"),
                         [](const auto& info) { return std::string(info.param); });

// A load whose report store cannot be opened fails, whichever of the store's allocations
// fails, and leaves nothing allocated and the Setup log untouched.
TEST_F(EntryModule, LoadWhoseStoreCannotBeOpenedFailsAndLeavesNothing) {
  // The module must be fully unloaded, as loading it again while held would only raise its
  // reference count and skip the start-up being tested.
  Unload();
  ScratchFolder folder("entry-store");
  const std::filesystem::path& drive = folder.path();
  {
    // The enclosing block closes the stream, so the whole file is on disk before the loads below.
    std::ofstream inf(drive / "migrate.inf", std::ios::binary);
    inf << "[Version]\r\nSignature=\"$Windows NT$\"\r\n\r\n"
           "[Migration Paths]\r\nC:\\WINDOWS\\SYSTEM\\MV_932.TBL\r\n"
           "C:\\WINDOWS\\SYSTEM\\MVKIT.DLL\r\n\r\n"
           "[Excluded Paths]\r\nC:\\WINDOWS\\SYSTEM\\MV_936.TBL\r\n";
  }
  ASSERT_TRUE(HostMapDrive('C', drive.string()));
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));
  size_t heapBlocks = HostLiveHeapBlocks();
  size_t localBlocks = HostLiveLocalBlocks();
  HostSetupLogRecord log = HostSetupLog();
  int failures = 0;
  // Round k makes the k-th allocation fail. Once k exceeds the number a load needs, the load
  // succeeds and the loop ends; the bound of 64 stops it if that never happens.
  for (uint64_t k = 1; k <= 64 && module_ == nullptr; ++k) {
    HostFailAllocation(k, false);
    HMODULE module = LoadLibraryA(ModulePath().c_str());
    // Read before the faults are cleared, since another call could replace the last error.
    DWORD error = GetLastError();
    HostClearAllocationFaults();
    if (module != nullptr) {
      // Handing the handle to the fixture lets Unload and TearDown release it.
      module_ = module;
      break;
    }
    ++failures;
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_DLL_INIT_FAILED)) << "allocation " << k;
    EXPECT_EQ(HostLiveHeapBlocks(), heapBlocks) << "allocation " << k;
    EXPECT_EQ(HostLiveLocalBlocks(), localBlocks) << "allocation " << k;
    EXPECT_EQ(HostLoadedModuleCount(), 0) << "allocation " << k;
    EXPECT_EQ(HostSetupLog().opens, log.opens) << "allocation " << k;
    EXPECT_EQ(HostSetupLog().closes, log.closes) << "allocation " << k;
  }
  EXPECT_GE(failures, 2) << "the store takes more than its arena";
  ASSERT_NE(module_, nullptr) << "a load with every allocation granted works";
  EXPECT_EQ(HostSetupLog().opens, log.opens + 1);
  Unload();
  EXPECT_EQ(HostLiveHeapBlocks(), heapBlocks);
  EXPECT_EQ(HostLiveLocalBlocks(), localBlocks);
  HostUnmapDrives();
}

#endif  // !_WIN32

}  // namespace
