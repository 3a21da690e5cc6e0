// migsim upgrade IMAGE...: many images at once, a line for each as it ends, the tally, the
// exit status, and the aggregate JSON and JUnit files. (The HTML page is checked in a real
// browser by fleet_page_test.py.)
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "migsim/base/json_value.h"
#include "migsim_run.h"

namespace fs = std::filesystem;

namespace {

bool Contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

class Fleet : public ::testing::Test {
 protected:
  ScratchFolder scratch;
  std::string Image(const std::string& name) { return ShippedImage(name).string(); }
};

struct TallyCase {
  std::string name;
  std::vector<std::string> images;  // shipped image names; "<bad>" a refused image
  std::vector<std::string> extra;
  int status;
  std::string tally;
};

std::ostream& operator<<(std::ostream& os, const TallyCase& c) { return os << c.name; }

class FleetTally : public ::testing::TestWithParam<TallyCase> {
 protected:
  ScratchFolder scratch;
};

TEST_P(FleetTally, OneLinePerImageThenTheTallyAndTheStatus) {
  const TallyCase& c = GetParam();
  std::vector<std::string> args = {"upgrade"};
  for (const std::string& i : c.images) {
    if (i == "<bad>") {
      fs::path bad = CopyImage("us-1252", scratch.path());
      WriteBytes(bad / "machine.ini", "[Machine]\nCodePage=437\n");
      args.push_back(bad.string());
    } else {
      args.push_back(ShippedImage(i).string());
    }
  }
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  MigsimRun run = RunMigsim(args, scratch.path());
  EXPECT_EQ(run.status, c.status) << run.out << run.err;
  std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), c.images.size() + 1) << run.out;
  EXPECT_EQ(lines.back(), c.tally);
  for (const std::string& i : c.images) {
    bool named = false;
    for (const std::string& l : lines)
      for (const char* after : {" ", ":", ","}) named |= Contains(l, "/" + i + after);
    if (i != "<bad>") EXPECT_TRUE(named) << i << "\n" << run.out;
  }
  // Nothing of the runs is left in the temporary folder.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(scratch.path()))
    if (e.path().filename().string().rfind("migsim-fleet", 0) == 0) left.push_back(e.path());
  EXPECT_TRUE(left.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Images, FleetTally,
    ::testing::Values(
        TallyCase{"AllPass", {"us-1252", "cn-936"}, {}, 0, "2 passed, 0 failed, 0 declined"},
        TallyCase{"AnyFailedExitsOne", {"us-1252", "no-folderkey-932", "no-products-1252"},
                  {"-j", "3"}, 1, "1 passed, 1 failed, 1 declined"},
        TallyCase{"ARefusedImageExitsTwo", {"us-1252", "<bad>"}, {"-j2"}, 2,
                  "1 passed, 0 failed, 0 declined, 1 refused"},
        TallyCase{"AFailureOutweighsARefusal", {"no-folderkey-932", "<bad>"}, {}, 1,
                  "0 passed, 1 failed, 0 declined, 1 refused"},
        TallyCase{"StrictFailsTheWarnedImage", {"us-1252", "system32-holds-1252"},
                  {"--strict", "-j", "2"}, 1, "1 passed, 1 failed, 0 declined"},
        TallyCase{"OneImageWithAJUnitFileIsAFleetOfOne", {"us-1252"}, {"--junit", "/dev/null"},
                  0, "1 passed, 0 failed, 0 declined"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Fleet, RefusedLineSaysWhy) {
  fs::path bad = CopyImage("us-1252", scratch.path());
  WriteBytes(bad / "machine.ini", "[Machine]\nCodePage=437\n");
  MigsimRun run = RunMigsim({"upgrade", bad.string(), Image("us-1252")}, scratch.path());
  EXPECT_TRUE(Contains(run.out, "REFUSED   " + bad.string() + ": migsim: " + bad.string() +
                                    "/machine.ini: line 2: unknown code page 437"))
      << run.out;
}

TEST_F(Fleet, AFileThatIsNoImageIsSkippedAndNotCounted) {
  fs::path readme = scratch.path() / "README.md";
  WriteBytes(readme, "# images\n");
  MigsimRun run = RunMigsim({"upgrade", readme.string(), Image("us-1252")}, scratch.path());
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(Contains(run.out, "skipped   " + readme.string())) << run.out;
  EXPECT_EQ(Lines(run.out).back(), "1 passed, 0 failed, 0 declined");
}

TEST_F(Fleet, AggregateJsonHoldsEveryReportInTheOrderNamed) {
  std::vector<std::string> names = {"no-products-1252", "us-1252", "no-folderkey-932"};
  std::vector<std::string> args = {"upgrade"};
  for (const auto& n : names) args.push_back(Image(n));
  args.insert(args.end(), {"-j", "3", "--json"});
  MigsimRun run = RunMigsim(args, scratch.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Lines(run.err).back(), "1 passed, 1 failed, 1 declined") << run.err;
  JsonValue r = ParseJson(run.out);
  EXPECT_EQ(r["schema"].str(), "migsim-fleet/1");
  EXPECT_EQ(r["tally"]["passed"].integer(), 1);
  EXPECT_EQ(r["tally"]["failed"].integer(), 1);
  EXPECT_EQ(r["tally"]["declined"].integer(), 1);
  EXPECT_EQ(r["exitStatus"].integer(), 1);
  ASSERT_EQ(r["images"].size(), 3u);
  const char* outcomes[] = {"declined", "passed", "failed"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(r["images"][i]["image"].str(), Image(names[i]));
    EXPECT_EQ(r["images"][i]["outcome"].str(), outcomes[i]);
    EXPECT_EQ(r["images"][i]["report"]["schema"].str(), "migsim-report/1");
    EXPECT_EQ(r["images"][i]["report"]["verdict"].str(), outcomes[i]);
    EXPECT_EQ(r["images"][i]["report"]["moduleSha256"].str().size(), 64u);
  }
}

TEST_F(Fleet, JUnitNamesEachImageWithItsOutcome) {
  fs::path junit = scratch.path() / "out" / "migsim.xml";
  fs::create_directories(junit.parent_path());
  MigsimRun run = RunMigsim({"upgrade", Image("us-1252"), Image("no-folderkey-932"),
                             Image("no-products-1252"), "--junit", junit.string()},
                            scratch.path());
  EXPECT_EQ(run.status, 1);
  std::string x = ReadBytes(junit);
  EXPECT_TRUE(Contains(x, "<testsuites name=\"migsim\" tests=\"3\" failures=\"1\" errors=\"0\" skipped=\"1\""))
      << x;
  EXPECT_TRUE(Contains(x, "name=\"" + Image("no-folderkey-932") + "\"")) << x;
  EXPECT_TRUE(Contains(x, "<failure type=\"failed\" message=\"MigrateSystem9x returned 2 ERROR_FILE_NOT_FOUND"))
      << x;
  EXPECT_TRUE(Contains(x, "<skipped message=\"the module declined to take part\"/>")) << x;
  EXPECT_TRUE(Contains(x, "<property name=\"moduleSha256\" value=\"")) << x;
  // Nothing half-written is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(junit.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(Fleet, HtmlPageIsOneFileWithARowPerImage) {
  fs::path html = scratch.path() / "out.html";
  MigsimRun run = RunMigsim({"upgrade", Image("us-1252"), Image("tw-950"), "--html", html.string()},
                            scratch.path());
  EXPECT_EQ(run.status, 0);
  std::string h = ReadBytes(html);
  size_t rows = 0;
  for (size_t at = h.find("<tr class=\"image\""); at != std::string::npos;
       at = h.find("<tr class=\"image\"", at + 1))
    ++rows;
  EXPECT_EQ(rows, 2u);
  // Self-contained: nothing is fetched from elsewhere.
  EXPECT_FALSE(Contains(h, "src=")) << "the page loads something";
  EXPECT_FALSE(Contains(h, "href=")) << "the page links something";
  EXPECT_TRUE(Contains(h, "功能表")) << "the two-byte names are shown decoded";
}

struct FleetUsage {
  std::string name;
  std::vector<std::string> args;
  std::string message;
};

std::ostream& operator<<(std::ostream& os, const FleetUsage& u) { return os << u.name; }

class FleetRefuses : public ::testing::TestWithParam<FleetUsage> {
 protected:
  ScratchFolder scratch;
};

TEST_P(FleetRefuses, WithStatusTwo) {
  std::vector<std::string> args = GetParam().args;
  for (std::string& a : args)
    if (a == "<image>") a = ShippedImage("us-1252").string();
  MigsimRun run = RunMigsim(args, scratch.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(Contains(run.err, GetParam().message)) << run.err;
  EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, FleetRefuses,
    ::testing::Values(
        FleetUsage{"NoJobs", {"upgrade", "<image>", "-j", "0"}, "-j takes a number"},
        FleetUsage{"JobsNotANumber", {"upgrade", "<image>", "-jx"}, "-jx takes a number"},
        FleetUsage{"OutWithMany", {"upgrade", "<image>", "<image>", "--out", "/tmp/x"},
                   "--out and --keep take one image"},
        FleetUsage{"BothEnginesWithMany", {"upgrade", "<image>", "<image>", "--engine", "both"},
                   "--engine both takes one image"},
        FleetUsage{"CompareWithMany", {"compare", "<image>", "<image>"}, "compare takes one image"}),
    [](const auto& info) { return info.param.name; });

// SIGTERM to a run over many images, at any moment: the runs still going end with it, and
// nothing of them stays once the next run has looked (a run killed with its parent leaves its
// working copy, marked as its own, for the next run to remove).
class FleetStopped : public ::testing::TestWithParam<int> {
 protected:
  ScratchFolder scratch;
};

TEST_P(FleetStopped, LeavesNothingBehind) {
  fs::path image = CopyImage("us-1252", scratch.path());
  for (int i = 0; i < 400; ++i)
    WriteBytes(image / "drives/C/DATA" / ("F" + std::to_string(i / 50)) / ("FILE" + std::to_string(i)),
               std::string(4096, 'x'));
  fs::path tmp = scratch.path() / "tmp";
  fs::create_directories(tmp);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    setenv("TMPDIR", tmp.c_str(), 1);
    std::string binary = MIGSIM_BINARY, upgrade = "upgrade", jobs = "-j3", i = image.string();
    std::vector<char*> argv = {binary.data(), upgrade.data(), jobs.data()};
    for (int k = 0; k < 6; ++k) argv.push_back(i.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(GetParam()));
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) || WIFEXITED(status));
  MigsimRun next = RunMigsim({"upgrade", ShippedImage("us-1252").string()}, tmp);
  EXPECT_EQ(next.status, 0) << next.err;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp))
    if (e.path().filename().string().rfind("migsim-", 0) == 0) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Moments, FleetStopped, ::testing::Values(0, 30, 120, 400),
                         [](const auto& info) { return "After" + std::to_string(info.param) + "ms"; });

}  // namespace
