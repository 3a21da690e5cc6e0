// migsim compare: the same rehearsal on the stand-in (MIGRATE.so) and under Wine (MIGRATE.dll).
// The shipped images agree in the CI compare stage; here the comparison is shown to catch a
// stand-in that behaves unlike Windows, and the Wine engine to refuse what it cannot rehearse.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "migsim_run.h"
#include "support/child_process.h"
#include "support/text_checks.h"

namespace fs = std::filesystem;

namespace {

fs::path WindowsBuild() { return fs::path(MIGSIM_WINDOWS_BUILD); }

// The options that name the Windows build explicitly, so a test never runs another one.
std::vector<std::string> WineOptions() {
  return {"--module-dll", (WindowsBuild() / "MIGRATE.dll").string(), "--setuphost",
          (WindowsBuild() / "tools" / "setuphost" / "setuphost.exe").string()};
}

bool WindowsBuildPresent() {
  return fs::is_regular_file(WindowsBuild() / "MIGRATE.dll") &&
         fs::is_regular_file(WindowsBuild() / "tools" / "setuphost" / "setuphost.exe");
}

#define REQUIRE_WINDOWS_BUILD()                                                           \
  do {                                                                                    \
    if (!WindowsBuildPresent()) {                                                         \
      const char* required = std::getenv("MIGSIM_REQUIRE_WINE");                          \
      if (required && std::string(required) == "1")                                       \
        FAIL() << "no Windows build in " << WindowsBuild() << " (MIGSIM_REQUIRE_WINE=1)"; \
      GTEST_SKIP() << "no Windows build in " << WindowsBuild()                            \
                   << "; build the windows preset to compare the engines";                \
    }                                                                                     \
  } while (0)

MigsimRun Compare(const std::string& image, const fs::path& tmp) {
  std::vector<std::string> args = {"compare", ShippedImage(image).string()};
  for (const std::string& o : WineOptions()) args.push_back(o);
  return RunMigsim(args, tmp);
}

// Turns the stand-in's deliberate breakage on for the migsim runs of one test.
struct BrokenMoveFile {
  BrokenMoveFile() { setenv("MIGSIM_TEST_BREAK_MOVEFILE_REPLACE", "1", 1); }
  ~BrokenMoveFile() { unsetenv("MIGSIM_TEST_BREAK_MOVEFILE_REPLACE"); }
};

TEST(WineEngine, ReportNamesTheEngineAndTheDll) {
  REQUIRE_WINDOWS_BUILD();
  ScratchFolder tmp;
  std::vector<std::string> args = {"upgrade", ShippedImage("kr-949").string(), "--engine", "wine",
                                   "--json"};
  for (const std::string& o : WineOptions()) args.push_back(o);
  MigsimRun run = RunMigsim(args, tmp.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"engine\": \"wine\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("MIGRATE.dll"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"verdict\": \"passed\""), std::string::npos) << run.out;
}

// upgrade --engine both is the gate of a release: it passes only when both engines pass (or
// decline) and agree. compare answers only whether the engines agree, and shows where not.
struct BothCase {
  const char* name;
  const char* image;
  bool brokenStandIn;
  int upgradeStatus;
  int compareStatus;
  const char* verdictLine;
  // Where they disagree: the file compare shows as DIFFERENT and what its block says.
  const char* differentFile = nullptr;
  std::vector<std::string> differentBlockSays = {};
};

class BothEngines : public ::testing::TestWithParam<BothCase> {};

TEST_P(BothEngines, UpgradeFailsWhenEitherFailsOrTheyDisagree) {
  REQUIRE_WINDOWS_BUILD();
  const BothCase& c = GetParam();
  ScratchFolder tmp;
  std::optional<BrokenMoveFile> broken;
  if (c.brokenStandIn) broken.emplace();
  std::vector<std::string> args = {"upgrade", ShippedImage(c.image).string(), "--engine", "both"};
  for (const std::string& o : WineOptions()) args.push_back(o);
  MigsimRun upgrade = RunMigsim(args, tmp.path());
  MigsimRun compare = Compare(c.image, tmp.path());
  broken.reset();
  EXPECT_EQ(upgrade.status, c.upgradeStatus) << upgrade.out << upgrade.err;
  EXPECT_NE(upgrade.out.find(c.verdictLine), std::string::npos) << upgrade.out;
  EXPECT_EQ(compare.status, c.compareStatus) << compare.out << compare.err;
  if (c.compareStatus == 0) {
    EXPECT_EQ(compare.out.find("DIFFERENT"), std::string::npos) << compare.out;
    return;
  }
  EXPECT_NE(compare.out.find("DIFFERENT verdict"), std::string::npos) << compare.out;
  EXPECT_NE(compare.out.find("the engines DISAGREE"), std::string::npos) << compare.out;
  size_t at = compare.out.find(std::string("DIFFERENT file ") + c.differentFile);
  ASSERT_NE(at, std::string::npos) << compare.out;
  std::string block = compare.out.substr(at, compare.out.find("\n\n", at) - at);
  for (const std::string& says : c.differentBlockSays)
    EXPECT_NE(block.find(says), std::string::npos) << says << "\n" << block;
}

INSTANTIATE_TEST_SUITE_P(
    Gate, BothEngines,
    ::testing::Values(
        BothCase{"BothPass", "us-1252", false, 0, 0, "Verdict: PASSED (both engines passed)"},
        BothCase{"BothPassWhereSystem32AlreadyHoldsAFile", "system32-holds-1252", false, 0, 0,
                 "Verdict: PASSED (both engines passed)"},
        // The stand-in's MoveFileA broken to replace: an image without such a file is alone.
        BothCase{"BreakageLeavesOtherImagesAlone", "us-1252", true, 0, 0,
                 "Verdict: PASSED (both engines passed)"},
        BothCase{"BothFail", "no-folderkey-932", false, 1, 0,
                 "Verdict: FAILED (native failed, wine failed)"},
        // The file whose name system32 already holds: replaced on the broken stand-in, left by
        // Wine's MoveFileA, which fails as Windows' does.
        BothCase{"Disagree",
                 "system32-holds-1252",
                 true,
                 1,
                 1,
                 "Verdict: FAILED (the engines disagree)",
                 "C:\\WINDOWS\\SYSTEM\\MV_1252.TBL",
                 {"native: replaced", "wine:   not-moved (destination exists)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The verdict rule's images (docs/rehearsal.md): the Windows build under Wine moves, leaves
// and rewrites as the stand-in does, so each gets the same verdict on both engines.
class VerdictImage : public ::testing::TestWithParam<const char*> {};

TEST_P(VerdictImage, BothEnginesGiveTheSameVerdict) {
  REQUIRE_WINDOWS_BUILD();
  ScratchFolder tmp;
  std::vector<std::string> args = {"compare",
                                   (fs::path(MIGSIM_VERDICT_IMAGES) / GetParam()).string()};
  for (const std::string& o : WineOptions()) args.push_back(o);
  MigsimRun run = RunMigsim(args, tmp.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("DIFFERENT"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Rule, VerdictImage,
                         ::testing::Values("own-system-moved-1252", "own-system-alone-1252",
                                           "past-max-path-1252", "slash-value-1252",
                                           "dot-value-1252", "value-loses-folder-1252",
                                           "value-named-nothing-1252", "iosubsys-file-1252"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

// compare shows what it compares as the text report does: a folder value with a line break
// and terminal commands (a REG_EXPAND_SZ, which the warning quotes) comes out escaped.
TEST(WineEngineCompare, ControlCharactersAreShownEscaped) {
  REQUIRE_WINDOWS_BUILD();
  ScratchFolder tmp;
  fs::path image = CopyImage("us-1252", tmp.path());
  std::string reg = ReadBytes(image / "registry.reg");
  const std::string old = "\"WindowsSystemIosubsys\"=\"C:\\\\WINDOWS\\\\SYSTEM\\\\IOSUBSYS\"";
  ASSERT_NE(reg.find(old), std::string::npos);
  reg.replace(
      reg.find(old), old.size(),
      "\"WindowsSystemIosubsys\"=hex(2):43,3a,0d,0a,56,65,72,64,69,63,74,3a,1b,5b,32,4a,00");
  WriteBytes(image / "registry.reg", reg);
  std::vector<std::string> args = {"compare", image.string()};
  for (const std::string& o : WineOptions()) args.push_back(o);
  MigsimRun run = RunMigsim(args, tmp.path());
  EXPECT_NE(run.status, 2) << run.err;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\r'), std::string::npos) << run.out;
}

// A maker's file of 200 GiB that is nearly all hole costs both engines and the comparison of
// their after-states what the disk holds: the engines agree, in about a second.
TEST(WineEngineCompare, ASparseMakersFileCostsItsData) {
  REQUIRE_WINDOWS_BUILD();
  ScratchFolder tmp;
  fs::path image = CopyImage("us-1252", tmp.path());
  fs::path table = image / "drives/C/WINDOWS/SYSTEM/MV_1252.TBL";
  std::error_code ec;
  fs::resize_file(table, std::uintmax_t(200) << 30, ec);
  if (ec) GTEST_SKIP() << "the file system holds no file this large: " << ec.message();
  std::vector<std::string> args = {"compare", image.string()};
  for (const std::string& o : WineOptions()) args.push_back(o);
  MigsimRun run = RunMigsim(args, tmp.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("0 unexplained"), std::string::npos) << run.out;
}

TEST(WineEngine, ReportNamesTheDllsHash) {
  REQUIRE_WINDOWS_BUILD();
  ScratchFolder tmp;
  std::vector<std::string> args = {"upgrade", ShippedImage("us-1252").string(), "--engine", "wine",
                                   "--json"};
  for (const std::string& o : WineOptions()) args.push_back(o);
  MigsimRun run = RunMigsim(args, tmp.path());
  ASSERT_EQ(run.status, 0) << run.err;
  std::string sum = Sha256Sum(WindowsBuild() / "MIGRATE.dll");
  ASSERT_EQ(sum.size(), 64u);
  EXPECT_NE(run.out.find("\"moduleSha256\": \"" + sum + "\""), std::string::npos) << run.out;
}

// The first run of a Wine version makes the prefix template (wineboot, many seconds): it says
// so before it starts, and when it is done; a later run says nothing of it.
TEST(WineEngine, SaysWhatItDoesWhileItMakesThePrefixTemplate) {
  REQUIRE_WINDOWS_BUILD();
  ScratchFolder tmp;
  fs::path cache = tmp.path() / "cache";
  fs::create_directories(cache);
  const char* before = std::getenv("XDG_CACHE_HOME");
  std::string saved = before ? before : "";
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  std::vector<std::string> args = {"upgrade", ShippedImage("us-1252").string(), "--engine", "wine"};
  for (const std::string& o : WineOptions()) args.push_back(o);
  // The first is a run over two images, whose runs' standard error is kept: the template is
  // made, and said, before them.
  std::vector<std::string> fleet = args;
  fleet.insert(fleet.begin() + 2, ShippedImage("cn-936").string());
  fleet.push_back("-j2");
  MigsimRun first = RunMigsim(fleet, tmp.path());
  MigsimRun second = RunMigsim(args, tmp.path());
  EXPECT_NE(first.out.find("2 passed, 0 failed, 0 declined"), std::string::npos) << first.out;
  if (before)
    setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(first.status, 0) << first.err;
  size_t making = first.err.find("migsim: making the Wine prefix template ");
  EXPECT_NE(making, std::string::npos) << first.err;
  EXPECT_NE(first.err.find("migsim: the Wine prefix template is ready (", making),
            std::string::npos)
      << first.err;
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err.find("Wine prefix template"), std::string::npos) << second.err;
}

// What a Wine run leaves in the temporary folder: nothing, whether it ends or is interrupted.
// Wine makes its server's folder under TMPDIR, which the engine points into the run's own.
std::vector<std::string> Leftovers(const fs::path& tmp) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp)) {
    std::string n = e.path().filename().string();
    if (n.rfind("migsim-", 0) == 0 || n.rfind("wine", 0) == 0 || n.rfind(".wine", 0) == 0)
      names.push_back(n);
  }
  return names;
}

// The processes still running whose environment names a Wine prefix below `tmp`: Wine's server
// and the processes Wine starts for itself outlive setuphost unless the engine ends them.
std::vector<std::string> WineProcessesBelow(const fs::path& tmp) {
  std::vector<std::string> found;
  const std::string prefix = "WINEPREFIX=" + tmp.string() + "/";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::ifstream environ(e.path() / "environ", std::ios::binary), status(e.path() / "status");
    std::string variable, line, state;
    bool ours = false;
    while (!ours && std::getline(environ, variable, '\0')) ours = variable.rfind(prefix, 0) == 0;
    while (ours && std::getline(status, line))
      if (line.rfind("State:", 0) == 0) state = line;
    // A zombie has ended; only its parent's reaping is left (reparented ones wait for init).
    if (ours && state.find("zombie") == std::string::npos)
      found.push_back(e.path().filename().string());
  }
  return found;
}

TEST(WineEngine, LeavesNothingInTheTemporaryFolder) {
  REQUIRE_WINDOWS_BUILD();
  ScratchFolder tmp;
  std::vector<std::string> args = {"upgrade", ShippedImage("us-1252").string(), "--engine", "wine"};
  for (const std::string& o : WineOptions()) args.push_back(o);
  MigsimRun run = RunMigsim(args, tmp.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Leftovers(tmp.path()), std::vector<std::string>{});
  // Nor a Wine process: the engine waits for their end before it returns.
  EXPECT_EQ(WineProcessesBelow(tmp.path()), std::vector<std::string>{});
}

TEST(WineEngine, AnInterruptedRunLeavesNothing) {
  REQUIRE_WINDOWS_BUILD();
  for (int delayMs : {500, 1500, 3000}) {
    SCOPED_TRACE("SIGTERM after " + std::to_string(delayMs) + " ms");
    ScratchFolder tmp;
    std::vector<std::string> args = {"upgrade", ShippedImage("us-1252").string(), "--engine",
                                     "wine"};
    for (const std::string& o : WineOptions()) args.push_back(o);
    ChildLaunch launch;
    launch.argv = {MIGSIM_BINARY};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.env = {{"TMPDIR", tmp.path().string()}};
    launch.whileRunning = [delayMs](pid_t pid) {
      usleep(static_cast<useconds_t>(delayMs) * 1000);
      kill(pid, SIGTERM);
    };
    ChildRun stopped = RunChild(launch);
    EXPECT_TRUE(stopped.signal == SIGTERM || (stopped.signal == 0 && stopped.status == 0))
        << "status " << stopped.status << ", signal " << stopped.signal;
    EXPECT_EQ(Leftovers(tmp.path()), std::vector<std::string>{});
  }
}

// A machine captured with its HKLM\HARDWARE keys (migcapture exports all of HKLM): under Wine,
// as on NT, HARDWARE is volatile and the keys below it must be made volatile too.
TEST(WineEngine, TakesARegistryWithHardwareKeys) {
  REQUIRE_WINDOWS_BUILD();
  ScratchFolder tmp;
  fs::path image = CopyImage("us-1252", tmp.path());
  std::string reg = ReadBytes(image / "registry.reg");
  reg +=
      "\r\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\VIDEO]\r\n\"MaxObjectNumber\"=dword:"
      "00000000\r\n";
  WriteBytes(image / "registry.reg", reg);
  std::vector<std::string> args = {"upgrade", image.string(), "--engine", "wine"};
  for (const std::string& o : WineOptions()) args.push_back(o);
  MigsimRun run = RunMigsim(args, tmp.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Verdict: PASSED"), std::string::npos) << run.out;
}

// A machine whose registry holds text without a terminator (a captured Wine prefix has such
// REG_MULTI_SZ values): both engines store the bytes as given, so they agree on the registry.
TEST(WineEngineCompare, TextWithoutATerminatorArrivesAsTheImageHoldsIt) {
  REQUIRE_WINDOWS_BUILD();
  ScratchFolder tmp;
  fs::path image = CopyImage("us-1252", tmp.path());
  std::string reg = ReadBytes(image / "registry.reg");
  reg +=
      "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Unterminated]\r\n"
      "\"Sz\"=hex(1):61,62,63\r\n\"Multi\"=hex(7):61,00,00,62,63\r\n"
      "\"Expand\"=hex(2):25,41,25\r\n";
  WriteBytes(image / "registry.reg", reg);
  std::vector<std::string> args = {"compare", image.string()};
  for (const std::string& o : WineOptions()) args.push_back(o);
  MigsimRun run = RunMigsim(args, tmp.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("DIFFERENT"), std::string::npos) << run.out;
}

// Keys the Wine engine writes into the prefix's registry file before Wine starts (below
// SOFTWARE\Classes, Enum and a maker's SOFTWARE key) beside keys it sets through setuphost.exe
// (text beyond ASCII, an empty value, NT Setup's keys): both engines hold the same registry
// after the upgrade, value for value.
TEST(WineEngineCompare, TheRegistryFileAndTheCallsAgree) {
  REQUIRE_WINDOWS_BUILD();
  ScratchFolder tmp;
  fs::path image = CopyImage("us-1252", tmp.path());
  std::string reg = ReadBytes(image / "registry.reg");
  reg +=
      "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Kinds.Of.Values]\r\n"
      "@=\"default text\"\r\n\"@\"=\"a value named @\"\r\n\"Flags\"=dword:8000000f\r\n"
      "\"Blob\"=hex:00,ff,5c,22,0d,0a\r\n\"Multi\"=hex(7):61,00,62,63,00,00\r\n"
      "\"Expand\"=hex(2):25,57,49,4e,44,49,52,25,00\r\n"
      "\"Quote \\\"and\\\\ slash\"=\"odd name\"\r\n"
      "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Kinds.Of.Values\\Ansi]\r\n"
      "\"Text\"=\"caf\xe9\"\r\n"
      "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Kinds.Of.Values\\Empty]\r\n"
      "\"None\"=hex(0):\r\n"
      "\r\n[HKEY_LOCAL_MACHINE\\Enum\\Root\\*PNP0C01\\0000]\r\n"
      "\"Class\"=\"System\"\r\n"
      "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Kinds]\r\n\"Text\"=\"set through the "
      "calls\"\r\n";
  WriteBytes(image / "registry.reg", reg);
  std::vector<std::string> args = {"compare", image.string()};
  for (const std::string& o : WineOptions()) args.push_back(o);
  MigsimRun run = RunMigsim(args, tmp.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("DIFFERENT"), std::string::npos) << run.out;
}

// A large registry's preparation for Wine is shown on the console when it is a terminal (here
// a pseudo-terminal made by script(1)), and only then: logs and pipes get nothing more.
TEST(WineEngine, ShowsALargeRegistrysPreparationOnATerminalOnly) {
  REQUIRE_WINDOWS_BUILD();
  ScratchFolder tmp;
  fs::path image = CopyImage("us-1252", tmp.path());
  std::string reg = ReadBytes(image / "registry.reg");
  for (int k = 0; k < 12000; ++k)
    reg += "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Large.Registry." + std::to_string(k) +
           "]\r\n@=\"a value of some length, as a machine's classes have\"\r\n";
  WriteBytes(image / "registry.reg", reg);
  std::vector<std::string> args = {"upgrade", image.string(), "--engine", "wine"};
  for (const std::string& o : WineOptions()) args.push_back(o);
  MigsimRun piped = RunMigsim(args, tmp.path());
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err.find("preparing the image's registry"), std::string::npos) << piped.err;

  std::string command = std::string("TMPDIR='") + tmp.path().string() + "' '" + MIGSIM_BINARY + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  fs::path shown = tmp.path() / "terminal.txt";
  std::string run =
      "script -qec \"" + command + " >/dev/null\" /dev/null > '" + shown.string() + "'";
  ASSERT_EQ(std::system(run.c_str()), 0) << run;
  EXPECT_NE(ReadBytes(shown).find("migsim: preparing the image's registry for Wine... "),
            std::string::npos)
      << ReadBytes(shown);
}

// Images whose names meet the names the Wine engine uses for itself while Wine starts: they
// rehearse on both engines alike.
struct WorkingNameCase {
  const char* name;
  void (*make)(const fs::path& image);
};

void AsideFolderOfTheEngine(const fs::path& image) {
  fs::path aside = image / "drives" / "C" / "WINDOWS" / ".migsim-aside-system32";
  fs::create_directories(aside);
  WriteBytes(aside / "KEEP.TXT", "the image's own\r\n");
}

void WindowsIsAFileAndTheFolderElsewhere(const fs::path& image) {
  fs::rename(image / "drives" / "C" / "WINDOWS", image / "drives" / "C" / "WIN98");
  for (const char* file : {"machine.ini", "registry.reg"}) {
    std::string text = ReadBytes(image / file);
    // C:\WINDOWS in machine.ini, C:\\WINDOWS in the registry's strings.
    for (const std::string& from : {std::string(":\\WINDOWS"), std::string(":\\\\WINDOWS")})
      for (size_t at; (at = text.find(from)) != std::string::npos;)
        text.replace(at, from.size(), from.substr(0, from.size() - 7) + "WIN98");
    WriteBytes(image / file, text);
  }
  WriteBytes(image / "drives" / "C" / "windows", "a plain file named windows\r\n");
}

class EngineWorkingNames : public ::testing::TestWithParam<WorkingNameCase> {};

TEST_P(EngineWorkingNames, CannotMeetTheImagesNames) {
  REQUIRE_WINDOWS_BUILD();
  ScratchFolder tmp;
  fs::path image = CopyImage("us-1252", tmp.path());
  GetParam().make(image);
  std::vector<std::string> args = {"compare", image.string()};
  for (const std::string& o : WineOptions()) args.push_back(o);
  MigsimRun run = RunMigsim(args, tmp.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("DIFFERENT"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("verdicts: native passed, wine passed"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Images, EngineWorkingNames,
                         ::testing::Values(WorkingNameCase{"AsideFolderOfTheEngine",
                                                           AsideFolderOfTheEngine},
                                           WorkingNameCase{"WindowsIsAFileAndTheFolderElsewhere",
                                                           WindowsIsAFileAndTheFolderElsewhere}),
                         [](const ::testing::TestParamInfo<WorkingNameCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

namespace {

// Many images on both engines: a line per image with both verdicts, the failed one listed at
// the end, exit status 1; the aggregate JSON holds each image's comparison and both verdicts.
TEST(WineEngineFleet, ManyImagesOnBothEngines) {
  REQUIRE_WINDOWS_BUILD();
  ScratchFolder tmp;
  std::vector<std::string> args = {"upgrade",
                                   ShippedImage("us-1252").string(),
                                   ShippedImage("no-folderkey-932").string(),
                                   "--engine",
                                   "both",
                                   "-j",
                                   "2",
                                   "--json"};
  for (const std::string& o : WineOptions()) args.push_back(o);
  MigsimRun run = RunMigsim(args, tmp.path());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(Contains(run.err, "us-1252 [native passed, wine passed]")) << run.err;
  EXPECT_TRUE(Contains(run.err, "FAILED    " + ShippedImage("no-folderkey-932").string() +
                                    ": native: MigrateSystem9x"))
      << run.err;
  EXPECT_TRUE(Contains(run.err, "[native failed, wine failed]")) << run.err;
  EXPECT_TRUE(
      Contains(run.err, "Not passed:\n  FAILED    " + ShippedImage("no-folderkey-932").string()))
      << run.err;
  EXPECT_TRUE(Contains(run.err, "1 passed, 1 failed, 0 declined\n")) << run.err;
  EXPECT_TRUE(Contains(run.out, "\"schema\": \"migsim-comparison/1\"")) << run.out;
  EXPECT_TRUE(Contains(
      run.out, "\"verdicts\": {\n        \"native\": \"failed\",\n        \"wine\": \"failed\""))
      << run.out;
}

// One image on both engines: each engine's failures and warnings, then the differences.
TEST(WineEngineFleet, OneImageShowsEachEnginesReasons) {
  REQUIRE_WINDOWS_BUILD();
  ScratchFolder tmp;
  std::vector<std::string> args = {"upgrade", ShippedImage("no-folderkey-932").string(), "--engine",
                                   "both"};
  for (const std::string& o : WineOptions()) args.push_back(o);
  MigsimRun run = RunMigsim(args, tmp.path());
  EXPECT_EQ(run.status, 1) << run.err;
  size_t native = run.out.find("\nnative failed:\n  failure: MigrateSystem9x returned 2");
  size_t wine = run.out.find("\nwine failed:\n  failure: MigrateSystem9x returned 2");
  EXPECT_NE(native, std::string::npos) << run.out;
  EXPECT_NE(wine, std::string::npos) << run.out;
  EXPECT_LT(native, wine);
  EXPECT_TRUE(Contains(run.out, "Verdict: FAILED (native failed, wine failed)")) << run.out;
}

}  // namespace
