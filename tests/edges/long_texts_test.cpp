// Texts of 258 to 261 bytes at every 260-byte buffer: registry values, migrate.inf fields,
// working directories, and the joined and rewritten folder paths. A text that fits is used
// whole; one that does not is skipped whole, never cut, and nothing is written past a buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "maker_machine.h"
#include "migration/folder_settings.h"
#include "support/test_platform.h"
#include "text/code_page.h"
#include "winhost/host.h"

namespace {

// base + "\" + filler components + tail, exactly `length` bytes (components stay short).
std::string PathOfLength(const std::string& base, size_t length, const std::string& tail) {
  std::string p = base;
  while (p.size() + 1 + tail.size() < length) {
    size_t room = length - tail.size() - p.size() - 1;
    p += "\\" + std::string(room > 120 ? 100 : room, 'A');
  }
  p += tail;
  EXPECT_EQ(p.size(), length);
  return p;
}

struct LengthCase {
  size_t length;
  bool fits;
};

std::string Name(const ::testing::TestParamInfo<LengthCase>& info) {
  return "Bytes" + std::to_string(info.param.length);
}

// ReadRegString into a heap buffer of exactly 260 bytes: up to 259 bytes of text are read
// whole; longer ones fail with ERROR_MORE_DATA and leave the buffer as it was.
class RegistryValueLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(RegistryValueLength, ReadsWholeOrRefuses) {
  REQUIRE_CODE_PAGE(1252);
  Scenario machine("edge-regvalue");
  std::string text = PathOfLength("C:", GetParam().length, "\\SYSTEM");
  InstallMaker(machine, true, {{"WindowsSystem", Sz(text)}});
  auto buffer = std::make_unique<char[]>(PathBufferSize);
  std::memcpy(buffer.get(), "untouched", 10);
  bool read = ReadRegString(buffer.get(), FolderKeyPath, "WindowsSystem");
  EXPECT_EQ(read, GetParam().fits);
  if (read) {
    EXPECT_EQ(std::string(buffer.get()), text);
  } else {
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_STREQ(buffer.get(), "untouched");
  }
  EXPECT_EQ(HostOpenKeyCount(), 0);
  EXPECT_EQ(HostLiveLocalBlocks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Edges, RegistryValueLength,
                         ::testing::Values(LengthCase{258, true}, LengthCase{259, true},
                                           LengthCase{260, false}, LengthCase{261, false}),
                         Name);

// WindowsSystem rewritten to system32 grows by 2 bytes (and needs a closing backslash while it
// is edited): up to 256 bytes it is rewritten, beyond that it stays as it was.
class RewrittenValueLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(RewrittenValueLength, RewrittenWholeOrLeftAlone) {
  REQUIRE_CODE_PAGE(1252);
  Scenario machine("edge-rewrite");
  std::string text = PathOfLength("C:", GetParam().length, "\\SYSTEM");
  InstallMaker(machine, true, {{"WindowsSystem", Sz(text)}});
  std::string work = MakeWorkingFolder(machine, nullptr);
  RegistryWitness witness(machine);
  EXPECT_EQ(machine.RunNT(work).migrateSystem, 0);
  std::string expected = GetParam().fits ? text.substr(0, text.size() - 7) + "\\system32" : text;
  witness.Check({{"WindowsSystem", Sz(expected)}});
}

INSTANTIATE_TEST_SUITE_P(Edges, RewrittenValueLength,
                         ::testing::Values(LengthCase{255, true}, LengthCase{256, true},
                                           LengthCase{257, false}, LengthCase{258, false},
                                           LengthCase{259, false}, LengthCase{260, false},
                                           LengthCase{261, false}),
                         Name);

// SystemRoot and the values joined to it: each candidate is stored only when it fits whole.
struct RootCase {
  size_t length;
  bool windows, fonts, systemX, system32X;
};

class JoinedValueLength : public ::testing::TestWithParam<RootCase> {};

TEST_P(JoinedValueLength, JoinedWholeOrLeftAlone) {
  REQUIRE_CODE_PAGE(1252);
  const RootCase& c = GetParam();
  Scenario machine("edge-join");
  RegValues old = {{"Windows", Sz("C:\\WINDOWS")},
                   {"WindowsFonts", Sz("C:\\WINDOWS\\FONTS")},
                   {"WindowsSystemX", Sz("C:\\WINDOWS\\SYSTEM")},
                   {"WindowsSystem32X", Sz("C:\\WINDOWS\\SYSTEM32")}};
  InstallMaker(machine, true, old);
  std::string root = PathOfLength("C:", c.length, "\\R");
  machine.SetValue(SystemRootKey, "SystemRoot", Sz(root));
  std::string work = MakeWorkingFolder(machine, nullptr);
  RegistryWitness witness(machine);
  EXPECT_EQ(machine.RunNT(work).migrateSystem, 0);
  RegValues expected = old;
  if (c.windows) expected["Windows"] = Sz(root);
  if (c.fonts) expected["WindowsFonts"] = Sz(root + "\\FONTS");
  if (c.systemX) expected["WindowsSystemX"] = Sz(root + "\\SYSTEM");
  if (c.system32X) expected["WindowsSystem32X"] = Sz(root + "\\SYSTEM32");
  witness.Check(expected);
}

INSTANTIATE_TEST_SUITE_P(Edges, JoinedValueLength,
                         ::testing::Values(RootCase{250, true, true, true, true},
                                           RootCase{251, true, true, true, false},
                                           RootCase{252, true, true, true, false},
                                           RootCase{253, true, true, false, false},
                                           RootCase{254, true, false, false, false},
                                           RootCase{258, true, false, false, false},
                                           RootCase{259, true, false, false, false},
                                           RootCase{260, false, false, false, false},
                                           RootCase{261, false, false, false, false}),
                         [](const auto& info) {
                           return "Bytes" + std::to_string(info.param.length);
                         });

// A [Migration Paths] line of 258 to 261 bytes: up to 259 bytes it is handled on the old side;
// on the new side it moves only when its system32 form (2 bytes longer) still fits. A line
// that does not fit is skipped and the next line is still handled.
struct FieldCase {
  size_t length;
  bool handled, moved;
};

class MigrationPathLength : public ::testing::TestWithParam<FieldCase> {};

TEST_P(MigrationPathLength, HandledAndMovedWholeOrSkipped) {
  REQUIRE_CODE_PAGE(1252);
  const FieldCase& c = GetParam();
  Scenario machine("edge-field");
  InstallMaker(machine, true, {{"WindowsSystem", Sz("C:\\WINDOWS\\SYSTEM")}});
  std::string longPath = PathOfLength(machine.Root(), c.length, "\\SYSTEM\\MV_932.TBL");
  std::string folder = longPath.substr(0, longPath.size() - 18);
  std::string normal = machine.Path("WINDOWS\\SYSTEM\\MVKIT.DLL");
  machine.WriteFile(normal, "kit");
  machine.MakeFolder(machine.Path("WINDOWS\\system32"));
  bool onDisk = c.length < MAX_PATH;
  if (onDisk) {
    machine.WriteFile(longPath, "932");
    machine.MakeFolder(folder + "\\system32");
  }
  std::string inf = MigrateInfText({longPath, normal});
  std::string work = MakeWorkingFolder(machine, &inf);

  SideRun old = machine.Run9x(work);
  EXPECT_EQ(old.migrateSystem, 0);
  std::string after = machine.ReadFile(work + "\\migrate.inf").value_or("");
  auto handled = SectionLines(after, "Handled").value_or(std::vector<std::string>{});
  bool longHandled = false, normalHandled = false;
  for (const std::string& line : handled) {
    longHandled = longHandled || line == "\"" + longPath + "\"=File";
    normalHandled = normalHandled || line == "\"" + normal + "\"=File";
  }
  EXPECT_EQ(longHandled, c.handled);
  EXPECT_TRUE(normalHandled);
  EXPECT_EQ(after.compare(0, inf.size(), inf), 0);

  EXPECT_EQ(machine.RunNT(work).migrateSystem, 0);
  EXPECT_EQ(machine.ReadFile(machine.Path("WINDOWS\\system32\\MVKIT.DLL")), "kit");
  if (onDisk) {
    std::string moved = folder + "\\system32\\MV_932.TBL";
    EXPECT_EQ(machine.Exists(moved), c.moved);
    EXPECT_EQ(machine.Exists(longPath), !c.moved);
  }
  EXPECT_EQ(HostLiveHeapBlocks(), 0u);
  EXPECT_EQ(HostOpenFileCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Edges, MigrationPathLength,
                         ::testing::Values(FieldCase{256, true, true}, FieldCase{257, true, true},
                                           FieldCase{258, true, false}, FieldCase{259, true, false},
                                           FieldCase{260, false, false},
                                           FieldCase{261, false, false}),
                         [](const auto& info) {
                           return "Bytes" + std::to_string(info.param.length);
                         });

// Working directories of 258 to 261 bytes: both initialise calls accept them (the NT side in a
// block of the exact size), the phases find no list file under a path too long to open, and
// every block is given back at unload.
class WorkingDirectoryLength : public ::testing::TestWithParam<size_t> {};

TEST_P(WorkingDirectoryLength, AcceptedAndGivenBack) {
  REQUIRE_CODE_PAGE(1252);
  Scenario machine("edge-workdir");
  InstallMaker(machine, true, {{"WindowsSystem", Sz("C:\\WINDOWS\\SYSTEM")}});
  std::string work = PathOfLength(machine.Root(), GetParam(), "\\W");
  SideRun old = machine.Run9x(work, machine.Root());
  EXPECT_TRUE(old.loaded);
  EXPECT_EQ(old.initialize, 0);
  EXPECT_EQ(old.migrateSystem, 0);
  SideRun nt = machine.RunNT(work, machine.Root());
  EXPECT_EQ(nt.initialize, 0);
  EXPECT_EQ(nt.migrateSystem, 0);
  EXPECT_EQ(HostLiveHeapBlocks(), 0u);
  EXPECT_EQ(HostLiveLocalBlocks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Edges, WorkingDirectoryLength, ::testing::Values(258, 259, 260, 261),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

}  // namespace
