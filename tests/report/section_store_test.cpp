#include "report/section_store.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/report_folder.h"

#if !defined(_WIN32)
#include "winhost/host.h"
#endif

namespace {

// Lists the sections from the head, so the one added last comes first.
std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (const ReportSection* s = SectionStore.sections; s != nullptr; s = s->next)
    names.push_back(s->name);
  return names;
}

std::vector<std::string> Keys(const ReportSection* section) {
  std::vector<std::string> keys;
  for (const ReportEntry* e = section->entries; e != nullptr; e = e->next) keys.push_back(e->key);
  return keys;
}

using Strings = std::vector<std::string>;

class Store : public ReportFolder {};

TEST_F(Store, OpensWithoutAFileHoldingTheTwoSectionsEmpty) {
  ASSERT_TRUE(OpenSectionStore());
  EXPECT_NE(SectionStore.arena, nullptr);
  // "Excluded Paths" stands first because it is added after "Migration Paths". Several tests below
  // rely on this and reach the second section through `next`.
  EXPECT_EQ(Names(), (Strings{"Excluded Paths", "Migration Paths"}));
  for (const ReportSection* s = SectionStore.sections; s != nullptr; s = s->next)
    EXPECT_EQ(s->entries, nullptr) << s->name;
}

TEST_F(Store, OpensSetupsFileWithItsLinesInReverseOrder) {
  WriteReportFile(std::string(InfVersion) +
                  "[Migration Paths]\r\n"
                  "C:\\WINDOWS\\SYSTEM\\MV_932.TBL\r\n"
                  "\"C:\\WINDOWS\\SYSTEM\\MVKIT.DLL\"\r\n"
                  "C:\\WINDOWS\\SYSTEM\\MV_936.TBL\r\n"
                  "\r\n"
                  "[Excluded Paths]\r\n"
                  "C:\\DATA\r\n"
                  "C:\\TEMP\r\n");
  ASSERT_TRUE(OpenSectionStore());
  EXPECT_EQ(Names(), (Strings{"Excluded Paths", "Migration Paths"}));
  const ReportSection* excluded = SectionStore.sections;
  const ReportSection* paths = excluded->next;
  EXPECT_EQ(Keys(paths),
            (Strings{"C:\\WINDOWS\\SYSTEM\\MV_936.TBL", "C:\\WINDOWS\\SYSTEM\\MVKIT.DLL",
                     "C:\\WINDOWS\\SYSTEM\\MV_932.TBL"}));
  EXPECT_EQ(Keys(excluded), (Strings{"C:\\TEMP", "C:\\DATA"}));
  for (const ReportEntry* e = paths->entries; e != nullptr; e = e->next)
    EXPECT_STREQ(e->value, "File");
}

TEST_F(Store, SectionTheFileLacksIsLoadedEmpty) {
  WriteReportFile(std::string(InfVersion) + "[Migration Paths]\r\nC:\\A.TBL\r\n");
  ASSERT_TRUE(OpenSectionStore());
  EXPECT_EQ(SectionStore.sections->entries, nullptr);
  EXPECT_EQ(Keys(SectionStore.sections->next), (Strings{"C:\\A.TBL"}));
}

TEST_F(Store, SectionLookupIgnoresLetterCaseAndKeepsTheFirstSpelling) {
  ASSERT_TRUE(OpenSectionStore());
  ReportSection* handled = FindSection("Handled", true);
  ASSERT_NE(handled, nullptr);
  EXPECT_EQ(FindSection("handled", false), handled);
  EXPECT_EQ(FindSection("HANDLED", true), handled);
  EXPECT_STREQ(handled->name, "Handled");
  // With false a missing name is only reported as null; no section is made, as the list on the
  // next line shows.
  EXPECT_EQ(FindSection("Moved", false), nullptr);
  EXPECT_EQ(Names(), (Strings{"Handled", "Excluded Paths", "Migration Paths"}));
}

TEST_F(Store, EntriesAndSectionsStandNewestFirstAndAreWrittenSo) {
  WriteReportFile(InfVersion);
  ASSERT_TRUE(OpenSectionStore());
  ASSERT_TRUE(AddEntry(EntryKind::File, "Handled", "A", nullptr));
  ASSERT_TRUE(AddEntry(EntryKind::File, "Handled", "B", nullptr));
  ASSERT_TRUE(AddEntry(EntryKind::File, "handled", "C", nullptr));
  ASSERT_TRUE(AddEntry(EntryKind::File, "Later", "D", nullptr));
  EXPECT_EQ(Names(), (Strings{"Later", "Handled", "Excluded Paths", "Migration Paths"}));
  EXPECT_EQ(Keys(FindSection("Handled", false)), (Strings{"\"C\"", "\"B\"", "\"A\""}));

  ASSERT_TRUE(WriteSectionStore());
  std::string file = ReadReportFile();
  size_t later = file.find("[Later]"), handled = file.find("[Handled]");
  size_t d = file.find("\"D\"=File"), c = file.find("\"C\"=File"), b = file.find("\"B\"=File"),
         a = file.find("\"A\"=File");
  // Only this position needs checking against npos. npos is the largest value, so a missing
  // earlier text would break the chain of comparisons that ends at `a`.
  ASSERT_NE(a, std::string::npos) << file;
  EXPECT_LT(later, d);
  EXPECT_LT(d, handled);
  EXPECT_LT(handled, c);
  EXPECT_LT(c, b);
  EXPECT_LT(b, a);
  EXPECT_EQ(file.find("[Migration Paths]"), std::string::npos);
}

struct KindCase {
  const char* name;
  EntryKind kind;
  const char* text;
  const char* extra;
  const char* key;
  const char* value;
};

class StoreKinds : public Store, public ::testing::WithParamInterface<KindCase> {};

TEST_P(StoreKinds, StoreEncodedKeyAndValue) {
  ASSERT_TRUE(OpenSectionStore());
  const KindCase& c = GetParam();
  ASSERT_TRUE(AddEntry(c.kind, "Sec", c.text, c.extra));
  const ReportEntry* e = FindSection("Sec", false)->entries;
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->key, c.key);
  EXPECT_STREQ(e->value, c.value);
  EXPECT_EQ(e->next, nullptr);
}

// For File an extra text is encoded and becomes the value in place of the kind's name. For
// Registry it goes into the key in brackets and the value stays "Registry".
const KindCase KindCases[] = {
    {"FileWithoutExtraIsFile", EntryKind::File, "C:\\A\"B", nullptr, "\"C:\\A\"\"B\"", "File"},
    {"FileWithExtraEncodesIt", EntryKind::File, "C:\\S\\X", "C:\\T\\%X", "\"C:\\S\\X\"",
     "\"C:\\T\\%%X\""},
    {"PathWithoutExtraIsPath", EntryKind::Path, "C:\\P", nullptr, "\"C:\\P\"", "Path"},
    {"RegistryWithExtraIsRegistry", EntryKind::Registry, "K;", "V", "\"K~3B~[V]\"", "Registry"},
    {"RegistryWithoutExtraIsRegistry", EntryKind::Registry, "K", nullptr, "\"K\"", "Registry"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, StoreKinds, ::testing::ValuesIn(KindCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Store, KindsWithoutAnEncodingAreRefusedBeforeAnySectionIsMade) {
  ASSERT_TRUE(OpenSectionStore());
  // 0, 4 and 5 have names in the table but no encoding, while 6 and -1 lie outside the table. All
  // are refused before the section is looked up for creation, so no empty "Odd" is left behind.
  for (int kind : {0, 4, 5, 6, -1}) {
    EXPECT_FALSE(AddEntry(static_cast<EntryKind>(kind), "Odd", "x", nullptr)) << kind;
  }
  EXPECT_EQ(FindSection("Odd", false), nullptr);
}

TEST_F(Store, KindNameTableHasSixNames) {
  const char* expected[] = {"FIRST - Invalid",   "File",          "Path", "Registry",
                            "Message - Invalid", "LAST - Invalid"};
  for (int kind = 0; kind < 6; ++kind)
    EXPECT_STREQ(KindName(static_cast<EntryKind>(kind)), expected[kind]);
  EXPECT_EQ(KindName(static_cast<EntryKind>(6)), nullptr);
  EXPECT_EQ(KindName(static_cast<EntryKind>(-1)), nullptr);
}

TEST_F(Store, SetupsSectionsAreNeverWrittenEvenWithAddedEntries) {
  std::string original = std::string(InfVersion) + "[Migration Paths]\r\nC:\\A.TBL\r\n";
  WriteReportFile(original);
  ASSERT_TRUE(OpenSectionStore());
  // The other letter case still finds Setup's own section. A second section under the new spelling
  // would be written out and would change Setup's part of the file.
  ASSERT_TRUE(AddEntry(EntryKind::File, "migration paths", "C:\\B.TBL", nullptr));
  ASSERT_TRUE(AddEntry(EntryKind::File, "EXCLUDED PATHS", "C:\\C.TBL", nullptr));
  EXPECT_EQ(Names(), (Strings{"Excluded Paths", "Migration Paths"}));
  // The added entry stands in front of the loaded one and differs in form: quoted because it was
  // encoded, the other plain.
  EXPECT_EQ(Keys(SectionStore.sections->next), (Strings{"\"C:\\B.TBL\"", "C:\\A.TBL"}));
  EXPECT_TRUE(WriteSectionStore());
  EXPECT_EQ(ReadReportFile(), original);
}

TEST_F(Store, WritingOnlySetupsSectionsTouchesNoFile) {
  ASSERT_TRUE(OpenSectionStore());
  EXPECT_TRUE(WriteSectionStore());
  EXPECT_FALSE(ReportFileExists());
}

TEST_F(Store, CloseLeavesTheStoreEmpty) {
  ASSERT_TRUE(OpenSectionStore());
  ASSERT_TRUE(AddEntry(EntryKind::File, "Handled", "x", nullptr));
  CloseSectionStore();
  EXPECT_EQ(SectionStore.arena, nullptr);
  EXPECT_EQ(SectionStore.sections, nullptr);
}

#if !defined(_WIN32)
class StoreFaults : public Store {
 protected:
  // Takes the free bytes of the arena's current block until only `left` stay.
  void LeaveFree(size_t left) {
    // Only the current block counts, since the arena does not go back to the rest of an older one.
    // Alignment 0 lets the request hit the byte exactly.
    ArenaBlock* block = SectionStore.arena->current;
    ASSERT_GE(block->capacity - block->used, left);
    ASSERT_NE(ArenaAlloc(SectionStore.arena, block->capacity - block->used - left, 0), nullptr);
  }
};

TEST_F(StoreFaults, OpenFailsAndLeavesNothingWhenTheArenaCannotBeMade) {
  size_t before = HostLiveHeapBlocks();
  // The first allocation is the arena record, the second its first block. When the second fails,
  // the record must be released too, which the count of live blocks shows.
  for (int k : {1, 2}) {
    HostFailAllocation(k, false);
    EXPECT_FALSE(OpenSectionStore()) << k;
    EXPECT_EQ(SectionStore.arena, nullptr);
    EXPECT_EQ(SectionStore.sections, nullptr);
    EXPECT_EQ(HostLiveHeapBlocks(), before);
    HostClearAllocationFaults();
  }
}

TEST_F(StoreFaults, OpenFailsAndLeavesNothingWhenALineCannotBeStored) {
  // Enough text for more than the first block, so a later block is needed while loading.
  std::string inf = std::string(InfVersion) + "[Migration Paths]\r\n";
  // Sixty paths of 203 bytes make 12,180 bytes of text. The letters repeat after 26 lines, so the
  // count of 60 at the end also shows that equal keys are kept, not merged.
  for (int i = 0; i < 60; ++i) inf += "C:\\" + std::string(200, 'A' + i % 26) + "\r\n";
  WriteReportFile(inf);
  size_t before = HostLiveHeapBlocks();
  // The first two allocations make the arena, so the third falls while the lines are being stored,
  // when a half-filled list has to be given up.
  HostFailAllocation(3, false);
  EXPECT_FALSE(OpenSectionStore());
  EXPECT_EQ(SectionStore.arena, nullptr);
  EXPECT_EQ(SectionStore.sections, nullptr);
  EXPECT_EQ(HostLiveHeapBlocks(), before);
  HostClearAllocationFaults();
  // A load that failed must leave nothing that hinders the next one.
  ASSERT_TRUE(OpenSectionStore());
  EXPECT_EQ(Keys(SectionStore.sections->next).size(), 60u);
}

// A section whose record or name cannot be had is not linked: the list stays as it was, and a
// later lookup never meets a section without a name.
class StoreSectionFaults : public StoreFaults, public ::testing::WithParamInterface<bool> {};

TEST_P(StoreSectionFaults, SectionThatCannotBeMadeIsNotLinked) {
  const bool recordFits = GetParam();
  ASSERT_TRUE(OpenSectionStore());
  // With the record's size and alignment free, the record fits and its name is the first thing
  // that fails. With nothing free, the record itself fails.
  LeaveFree(recordFits ? sizeof(ReportSection) + alignof(ReportSection) : 0);
  // True makes the failure last until it is cleared, so both calls below meet it.
  HostFailAllocation(1, true);
  EXPECT_EQ(FindSection("Handled", true), nullptr);
  EXPECT_FALSE(AddEntry(EntryKind::File, "Handled", "C:\\A.TBL", nullptr));
  HostClearAllocationFaults();
  EXPECT_EQ(Names(), (Strings{"Excluded Paths", "Migration Paths"}));
  EXPECT_EQ(FindSection("Handled", false), nullptr);
  // With only Setup's sections in the list there is nothing to write, so the result is success
  // without a single profile write.
  EXPECT_TRUE(WriteSectionStore());
  EXPECT_EQ(HostIoCount(HostIoOp::ProfileWrite), 0u);
}

INSTANTIATE_TEST_SUITE_P(RecordOrName, StoreSectionFaults, ::testing::Values(false, true),
                         [](const auto& info) {
                           return std::string(info.param ? "NameFails" : "RecordFails");
                         });

// In the room left free, 8 is "Handled" with its terminator and 1 the spare byte that its
// alignment reserves. The section is linked before its entry is made, so it stays in the list when
// the entry fails.
TEST_F(StoreFaults, FailedEntryLeavesAnEmptySectionThatWritesAsSuccess) {
  ASSERT_TRUE(OpenSectionStore());
  // Room for the section record and its name "Handled", not for the entry record behind them.
  LeaveFree(sizeof(ReportSection) + alignof(ReportSection) + 8 + 1);
  HostFailAllocation(1, true);
  EXPECT_FALSE(AddEntry(EntryKind::File, "Handled", "C:\\A.TBL", nullptr));
  HostClearAllocationFaults();
  ReportSection* handled = FindSection("Handled", false);
  ASSERT_NE(handled, nullptr);
  EXPECT_EQ(handled->entries, nullptr);
  // A section without entries causes no profile write, so success here does not mean that an entry
  // was stored.
  EXPECT_TRUE(WriteSectionStore());
  EXPECT_EQ(HostIoCount(HostIoOp::ProfileWrite), 0u);
}

TEST_F(StoreFaults, EntryWhoseKeyCannotBeEncodedIsLeftOut) {
  ASSERT_TRUE(OpenSectionStore());
  // Makes the section and the first encode area of 1024 bytes beforehand, so that neither takes
  // room from the amount set below.
  ASSERT_TRUE(AddEntry(EntryKind::File, "Handled", "C:\\A.TBL", nullptr));
  // Room for the entry record; the 600-byte text outgrows the encode buffer, whose growth
  // then needs a block.
  LeaveFree(sizeof(ReportEntry) + alignof(ReportEntry));
  HostFailAllocation(1, true);
  // The buffer is sized for the worst case before encoding: 2 x 601 + 2 = 1204 bytes, although
  // this text would need only 602 and a terminator.
  EXPECT_FALSE(AddEntry(EntryKind::File, "Handled", std::string(600, 'x').c_str(), nullptr));
  HostClearAllocationFaults();
  EXPECT_EQ(Keys(FindSection("Handled", false)), (Strings{"\"C:\\A.TBL\""}));
}

// A failed growth of the encode buffer keeps its former size: a later text of the same length
// gets a larger area instead of being written past the end of the old one into the records
// behind it.
TEST_F(StoreFaults, EncodeBufferThatCouldNotGrowIsNotOverrun) {
  ASSERT_TRUE(OpenSectionStore());
  ASSERT_TRUE(AddEntry(EntryKind::File, "Handled", "C:\\A.TBL", nullptr));
  // These two entries lie behind the encode area in the arena, so a write past its end would
  // damage them and show up in the final list.
  ASSERT_TRUE(AddEntry(EntryKind::File, "Handled", "C:\\B.TBL", nullptr));
  // Each '%' is doubled by the encoding: 1,203 bytes, more than the former 1,024-byte area.
  const std::string longText(600, '%');
  LeaveFree(sizeof(ReportEntry) + alignof(ReportEntry));
  HostFailAllocation(1, true);
  EXPECT_FALSE(AddEntry(EntryKind::File, "Handled", longText.c_str(), nullptr));
  HostClearAllocationFaults();
  // The same text again: the store must still know that it has only 1024 bytes and ask for a
  // larger area.
  ASSERT_TRUE(AddEntry(EntryKind::File, "Handled", longText.c_str(), nullptr));
  EXPECT_EQ(Keys(FindSection("Handled", false)),
            (Strings{"\"" + longText + longText + "\"", "\"C:\\B.TBL\"", "\"C:\\A.TBL\""}));
}

// A value that cannot be copied leaves the entry out: linked with no value, it would be written
// as a deletion of any line of that key the report already holds.
TEST_F(StoreFaults, EntryWhoseValueCannotBeCopiedIsLeftOut) {
  ASSERT_TRUE(OpenSectionStore());
  ASSERT_TRUE(AddEntry(EntryKind::File, "Moved", "B", "C"));
  // Room for the entry record and its key "A" (with whatever padding the record takes), not
  // for the 100-byte value behind them.
  LeaveFree(sizeof(ReportEntry) + alignof(ReportEntry) + 5 + alignof(ReportEntry));
  // In the room left free, 5 is the key "A" with its two quotes and terminator, 4 bytes, and one
  // spare byte for alignment. The last term covers padding in front of the record.
  HostFailAllocation(1, true);
  // The value needs 2 x 101 + 2 = 204 bytes while being encoded, which the existing area holds, so
  // it is the copy into the arena that fails.
  EXPECT_FALSE(AddEntry(EntryKind::File, "Moved", "A", std::string(100, 'x').c_str()));
  HostClearAllocationFaults();
  EXPECT_EQ(Keys(FindSection("Moved", false)), (Strings{"\"B\""}));
}

TEST_F(StoreFaults, WritingStopsAtTheFirstFailedProfileWrite) {
  WriteReportFile(InfVersion);
  ASSERT_TRUE(OpenSectionStore());
  ASSERT_TRUE(AddEntry(EntryKind::File, "Handled", "A", nullptr));
  ASSERT_TRUE(AddEntry(EntryKind::File, "Handled", "B", nullptr));
  ASSERT_TRUE(AddEntry(EntryKind::File, "Handled", "C", nullptr));
  ASSERT_TRUE(AddEntry(EntryKind::File, "Later", "D", nullptr));
  // Writing starts with the newest section and its newest entry: "D" is the first write and "C"
  // the second, the one that fails.
  HostFailIo(HostIoOp::ProfileWrite, 2, ERROR_WRITE_FAULT, false);
  EXPECT_FALSE(WriteSectionStore());
  // The failed attempt is counted too. Two means that "B" and "A" were not tried, while "D" stays
  // in the file because nothing already written is undone.
  EXPECT_EQ(HostIoCount(HostIoOp::ProfileWrite), 2u);
  std::string file = ReadReportFile();
  EXPECT_NE(file.find("\"D\"=File"), std::string::npos) << file;
  EXPECT_EQ(file.find("\"C\""), std::string::npos) << file;
  EXPECT_EQ(file.find("\"A\""), std::string::npos) << file;
}
#endif

}  // namespace
