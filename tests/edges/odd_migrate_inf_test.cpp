// migrate.inf files Setup would never write but a damaged disk might hold: a huge list, and
// binary garbage (alone, and behind a valid head). Both sides run to their normal answers, the
// file keeps its former bytes, and every block and handle is given back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "maker_machine.h"
#include "support/test_platform.h"
#include "winhost/host.h"

namespace {

const char Head[] = "[Version]\r\nSignature=\"$Windows NT$\"\r\n\r\n[Migration Paths]\r\n";

// A fixed pseudo-random byte stream, so a failure can be repeated.
std::string Garbage(size_t n, uint32_t seed) {
  std::string bytes(n, '\0');
  for (char& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<char>(seed >> 24);
  }
  return bytes;
}

void ExpectNothingHeld() {
  EXPECT_EQ(HostLiveHeapBlocks(), 0u);
  EXPECT_EQ(HostLiveLocalBlocks(), 0u);
  EXPECT_EQ(HostOpenKeyCount(), 0);
  EXPECT_EQ(HostOpenFileCount(), 0);
}

// 100,000 lines in the suite, to keep the sanitizer build quick; MIGRATE_EDGE_LINES=1000000
// runs the million (about 17 s in a release build, 90 s in a debug one: every profile write and
// every move resolves its path afresh, component by component, and the file is parsed four
// times; nothing grows faster than the number of lines). With the stand-in's caching off every
// profile write reads the whole file again, so the run grows with the square of the lines:
// 3,000 lines then.
TEST(OddMigrateInf, AHugeListIsHandledWhole) {
  REQUIRE_CODE_PAGE(1252);
  Scenario machine("odd-million");
  InstallMaker(machine, true, {{"WindowsSystem", Sz("C:\\WINDOWS\\SYSTEM")}});
  const char* asked = std::getenv("MIGRATE_EDGE_LINES");
  const int Lines = asked ? std::atoi(asked) : HostCachingEnabled() ? 100000 : 3000;
  ASSERT_GT(Lines, 0);
  std::string inf = Head;
  inf.reserve(Lines * 16);
  for (int i = 0; i < Lines; ++i) inf += "C:\\S\\F" + std::to_string(i) + "\r\n";
  std::string work = MakeWorkingFolder(machine, &inf);

  SideRun old = machine.Run9x(work);
  ASSERT_TRUE(old.loaded);
  EXPECT_EQ(old.migrateSystem, 0);
  std::string after = machine.ReadFile(work + "\\migrate.inf").value_or("");
  EXPECT_EQ(after.compare(0, inf.size(), inf), 0);
  auto handled = SectionLines(after, "Handled");
  ASSERT_TRUE(handled.has_value());
  EXPECT_EQ(handled->size(), static_cast<size_t>(Lines));
  EXPECT_EQ(handled->front(), "\"C:\\S\\F" + std::to_string(Lines - 1) + "\"=File");
  EXPECT_EQ(handled->back(), "\"C:\\S\\F0\"=File");
  ExpectNothingHeld();

  // The files are not there: every move fails and is skipped.
  EXPECT_EQ(machine.RunNT(work).migrateSystem, 0);
  EXPECT_EQ(machine.ReadFile(work + "\\migrate.inf").value_or(""), after);
  ExpectNothingHeld();
}

class GarbageInf : public ::testing::TestWithParam<bool> {};

TEST_P(GarbageInf, BothSidesGiveTheirNormalAnswers) {
  REQUIRE_CODE_PAGE(932);
  Scenario machine("odd-garbage");
  InstallMaker(machine, true, {{"WindowsSystem", Sz("C:\\WINDOWS\\SYSTEM")}});
  machine.WriteFile(machine.Path("WINDOWS\\SYSTEM\\MV_932.TBL"), "932");
  machine.MakeFolder(machine.Path("WINDOWS\\system32"));
  std::string inf = (GetParam() ? std::string(Head) : std::string()) + Garbage(1 << 20, 932);
  std::string work = MakeWorkingFolder(machine, &inf);
  RegistryWitness witness(machine);

  SideRun old = machine.Run9x(work);
  ASSERT_TRUE(old.loaded);
  EXPECT_EQ(old.initialize, 0);
  EXPECT_EQ(old.migrateSystem, 0);
  std::string after = machine.ReadFile(work + "\\migrate.inf").value_or("");
  EXPECT_EQ(after.compare(0, inf.size(), inf), 0);
  ExpectNothingHeld();

  EXPECT_EQ(machine.RunNT(work).migrateSystem, 0);
  EXPECT_EQ(machine.ReadFile(machine.Path("WINDOWS\\SYSTEM\\MV_932.TBL")), "932");
  EXPECT_EQ(machine.ReadFile(work + "\\migrate.inf").value_or(""), after);
  witness.Check({{"WindowsSystem", Sz("C:\\WINDOWS\\system32")}});
  ExpectNothingHeld();
}

INSTANTIATE_TEST_SUITE_P(Edges, GarbageInf, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "BehindAValidHead" : "Alone");
});

}  // namespace
