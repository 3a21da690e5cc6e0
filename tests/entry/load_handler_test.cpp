// The load handler called as the loader calls it, with the module's instances in view: what a
// load sets up and what an unload puts back, so that a second load in the same image is clean.
#include <gtest/gtest.h>

#include "entry/entry_points.h"
#include "entry/migration_context.h"
#include "report/entry_encoding.h"
#include "report/section_store.h"
#include "support/test_platform.h"
#include "text/code_page.h"

#if !defined(_WIN32)
#include "winhost/host.h"
#endif

namespace {

class EntryLoadHandler : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(_WIN32)
    HostResetMachine();
    heapBlocks_ = HostLiveHeapBlocks();
#endif
  }
  void TearDown() override {
    // Runs even after a test that has detached itself, so a repeated detach must be harmless.
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    ExpectLoadState();
#if !defined(_WIN32)
    // Compared with the count from SetUp, not with zero, so blocks that were live before the test
    // are not taken for leaks.
    EXPECT_EQ(HostLiveHeapBlocks(), heapBlocks_);
    EXPECT_EQ(HostLiveLocalBlocks(), 0u);
#endif
  }

  // Every module-wide instance as it is before the first load.
  static void ExpectLoadState() {
    EXPECT_EQ(MigrationContext.WorkingDirectory, nullptr);
    EXPECT_EQ(MigrationContext.ReportPath, nullptr);
    EXPECT_EQ(MigrationContext.ProcessHeap, nullptr);
    EXPECT_EQ(SectionStore.arena, nullptr);
    EXPECT_EQ(SectionStore.sections, nullptr);
    EXPECT_EQ(EncodeBuffer.area, nullptr);
    EXPECT_EQ(EncodeBuffer.capacity, 0u);
    EXPECT_EQ(ActiveCodePage.codePage, 0u);
    // 0x81 is a lead byte in code page 932, so this catches a table left filled although codePage
    // was cleared.
    EXPECT_FALSE(ActiveCodePage.leadByte[0x81]);
  }

  size_t heapBlocks_ = 0;
};

TEST_F(EntryLoadHandler, AttachSelectsTheCodePageAndOpensTheStore) {
  REQUIRE_CODE_PAGE(932);
  // Starts from single-byte mode, so the 932 seen below must come from the attach.
  ResetCodePage();
  ASSERT_TRUE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
  EXPECT_EQ(ActiveCodePage.codePage, 932u);
  EXPECT_TRUE(ActiveCodePage.leadByte[0x81]);
  EXPECT_EQ(MigrationContext.ProcessHeap, GetProcessHeap());
  EXPECT_NE(SectionStore.arena, nullptr);
  EXPECT_NE(FindSection("Migration Paths", false), nullptr);
  EXPECT_NE(FindSection("Excluded Paths", false), nullptr);
  EXPECT_EQ(MigrationContext.WorkingDirectory, nullptr);
}

TEST_F(EntryLoadHandler, DetachPutsEveryInstanceBackForTheNextLoad) {
  ASSERT_TRUE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
  ASSERT_EQ(Initialize9x("C:\\WORK", "\0", ""), 0);
  ASSERT_NE(EncodeEntryText(SectionStore.arena, EntryKind::File, "C:\\WINDOWS\\SYSTEM\\MV_932.TBL",
                            nullptr),
            nullptr);
  ASSERT_NE(EncodeBuffer.area, nullptr);
  ASSERT_TRUE(AddEntry(EntryKind::File, "Handled", "C:\\A", nullptr));
  EXPECT_TRUE(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr));
  ExpectLoadState();

  // The same image loaded again: nothing of the first load is seen.
  ASSERT_TRUE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
  EXPECT_EQ(MigrationContext.WorkingDirectory, nullptr);
  EXPECT_EQ(MigrationContext.ReportPath, nullptr);
  EXPECT_EQ(FindSection("Handled", false), nullptr);
  EXPECT_EQ(EncodeBuffer.area, nullptr);
}

TEST_F(EntryLoadHandler, ThreadNotificationsChangeNothing) {
  EXPECT_TRUE(DllMain(nullptr, DLL_THREAD_ATTACH, nullptr));
  EXPECT_TRUE(DllMain(nullptr, DLL_THREAD_DETACH, nullptr));
  ExpectLoadState();
  ASSERT_TRUE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
  // Kept to show that thread notifications do not replace the open store with a new one.
  BlockArena* arena = SectionStore.arena;
  EXPECT_TRUE(DllMain(nullptr, DLL_THREAD_ATTACH, nullptr));
  EXPECT_TRUE(DllMain(nullptr, DLL_THREAD_DETACH, nullptr));
  EXPECT_EQ(SectionStore.arena, arena);
  EXPECT_EQ(MigrationContext.ProcessHeap, GetProcessHeap());
}

#if !defined(_WIN32)

TEST_F(EntryLoadHandler, RefusedAttachUndoesTheSetUpAndItsDetachClosesNothing) {
  ASSERT_TRUE(HostSetAnsiCodePage(932));
  HostFailAllocation(1, false);
  EXPECT_FALSE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
  ExpectLoadState();
  EXPECT_EQ(HostLiveHeapBlocks(), heapBlocks_);
  // The refusal comes before the setup log is opened, so the detach that follows must not close
  // it.
  EXPECT_EQ(HostSetupLog().opens, 0);
  // Windows' loader follows a refused attach with a detach.
  EXPECT_TRUE(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr));
  EXPECT_EQ(HostSetupLog().closes, 0);
  ExpectLoadState();
}

TEST_F(EntryLoadHandler, SetupLogIsKeptOpenFromAttachToDetach) {
  ASSERT_TRUE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
  EXPECT_EQ(HostSetupLog().opens, 1);
  EXPECT_FALSE(HostSetupLog().lastEraseFlag);
  EXPECT_TRUE(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr));
  EXPECT_EQ(HostSetupLog().closes, 1);
  EXPECT_EQ(HostSetupLog().entries, 0);
}

// A host that calls the entry point again in the same image (a second detach after the
// first) gets no second teardown: the Setup log is closed once.
TEST_F(EntryLoadHandler, ASecondDetachTearsDownNothing) {
  ASSERT_TRUE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
  EXPECT_TRUE(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr));
  EXPECT_TRUE(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr));
  EXPECT_EQ(HostSetupLog().opens, 1);
  EXPECT_EQ(HostSetupLog().closes, 1);
  ExpectLoadState();
}

#endif  // !_WIN32

}  // namespace
