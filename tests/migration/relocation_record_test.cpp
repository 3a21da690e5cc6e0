// What the new system's relocation records in the report store, seen from inside this process
// (the module's own store is not visible through its exports).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "maker_machine.h"
#include "migration/file_relocation.h"
#include "report/section_store.h"
#include "support/test_platform.h"

namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;

// Runs the relocation against this process's own store, opened in the working folder.
Lines RelocateAndRecord(Scenario& machine, const std::vector<std::string>& listed) {
  std::string inf = MigrateInfText(listed);
  std::string work = MakeWorkingFolder(machine, &inf);
  EXPECT_TRUE(SetCurrentDirectoryA(work.c_str()));
  EXPECT_TRUE(OpenSectionStore());
  RelocateSystemFiles((work + "\\migrate.inf").c_str());

  Lines moved;
  if (const ReportSection* section = FindSection("Moved", false))
    for (const ReportEntry* e = section->entries; e != nullptr; e = e->next)
      moved.emplace_back(e->key, e->value);
  CloseSectionStore();
  EXPECT_EQ(machine.ReadFile(work + "\\migrate.inf"), inf);
  return moved;
}

std::string Q(const std::string& path) { return "\"" + path + "\""; }

TEST(RelocationRecord, EachMoveIsRecordedNewestFirstWhateverItsOutcome) {
  REQUIRE_CODE_PAGE(1252);
  Scenario machine("record");
  std::string from = machine.Path("WINDOWS\\SYSTEM\\MV_932.TBL");
  std::string to = machine.Path("WINDOWS\\system32\\MV_932.TBL");
  machine.WriteFile(from, "new");
  machine.WriteFile(to, "old");
  std::string tool = machine.Path("TOOLS\\MV_936.TBL");
  std::string missing = machine.Path("WINDOWS\\System\\Sub\\MVKIT.DLL");

  Lines moved = RelocateAndRecord(machine, {from, tool, missing});
  EXPECT_EQ(moved, (Lines{{Q(missing), Q(machine.Path("WINDOWS\\system32\\Sub\\MVKIT.DLL"))},
                          {Q(tool), Q(tool)},
                          {Q(from), Q(to)}}));
  // The occupied destination was not replaced.
  EXPECT_EQ(machine.ReadFile(to), "old");
  EXPECT_EQ(machine.ReadFile(from), "new");
}

TEST(RelocationRecord, TwoByteFolderNamesAreRecordedWhole) {
  REQUIRE_CODE_PAGE(932);
  Scenario machine("record-932");
  std::string hyo = "\x95\x5C";
  std::string from = machine.Path(hyo + "\\SYSTEM\\" + hyo + ".TBL");
  std::string to = machine.Path(hyo + "\\system32\\" + hyo + ".TBL");
  // Setup may quote a path; field 0 is the path without its quotes.
  Lines moved = RelocateAndRecord(machine, {"\"" + from + "\""});
  EXPECT_EQ(moved, (Lines{{Q(from), Q(to)}}));
}

}  // namespace
