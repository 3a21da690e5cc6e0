// migsim upgrade IMAGE...: many images at once, a line for each as it ends, the tally, the
// exit status, and the aggregate JSON and JUnit files. (The HTML page is checked in a real
// browser by fleet_page_test.py.)
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <chrono>
#include <thread>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "migsim/base/json.h"
#include "migsim/base/errors.h"
#include "migsim/base/output_file.h"
#include "migsim/run/compare.h"
#include "migsim_run.h"
#include "support/child_process.h"

namespace fs = std::filesystem;

namespace {

class Fleet : public ::testing::Test {
 protected:
  ScratchFolder scratch;
  std::string Image(const std::string& name) { return ShippedImage(name).string(); }
};

// The options in extra go after the images on the command line, and tally is the whole last line,
// not a part of it.
struct TallyCase {
  std::string name;
  std::vector<std::string> images;  // shipped image names; "<bad>" a refused image
  std::vector<std::string> extra;
  int status;
  std::string tally;
};

std::ostream& operator<<(std::ostream& os, const TallyCase& c) { return os << c.name; }

// gtest builds a new fixture for each case, so every case starts with an empty scratch folder.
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
  for (std::string e : c.extra) {
    if (e.rfind("<scratch>", 0) == 0) e = (scratch.path() / e.substr(10)).string();
    args.push_back(e);
  }
  MigsimRun run = RunMigsim(args, scratch.path());
  EXPECT_EQ(run.status, c.status) << run.out << run.err;
  // A line per image as it ends, then each image that did not pass with its reason, then the
  // tally.
  std::vector<std::string> lines = Lines(run.out), perImage, notPassed;
  for (const std::string& l : lines) {
    if (l.rfind("  ", 0) == 0)
      notPassed.push_back(l);
    else if (l != "Not passed:" && l != lines.back())
      perImage.push_back(l);
  }
  EXPECT_EQ(perImage.size(), c.images.size()) << run.out;
  size_t bad = 0;
  for (const std::string& l : perImage)
    if (l.rfind("FAILED", 0) == 0 || l.rfind("REFUSED", 0) == 0) {
      ++bad;
      // The summary says the same, without the warnings' count and the time.
      EXPECT_TRUE(std::any_of(notPassed.begin(), notPassed.end(),
                              [&](const std::string& n) { return l.rfind(n.substr(2), 0) == 0; }))
          << l << "\n"
          << run.out;
    }
  EXPECT_EQ(notPassed.size(), bad) << run.out;
  EXPECT_EQ(lines.back(), c.tally);
  for (const std::string& i : c.images) {
    bool named = false;
    for (const std::string& l : lines)
      for (const char* after : {" ", ":", ","}) named |= Contains(l, "/" + i + after);
    if (i != "<bad>") {
      EXPECT_TRUE(named) << i << "\n" << run.out;
    }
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
        TallyCase{"AnyFailedExitsOne",
                  {"us-1252", "no-folderkey-932", "no-products-1252"},
                  {"-j", "3"},
                  1,
                  "1 passed, 1 failed, 1 declined"},
        TallyCase{"ARefusedImageExitsTwo",
                  {"us-1252", "<bad>"},
                  {"-j2"},
                  2,
                  "1 passed, 0 failed, 0 declined, 1 refused"},
        TallyCase{"AFailureOutweighsARefusal",
                  {"no-folderkey-932", "<bad>"},
                  {},
                  1,
                  "0 passed, 1 failed, 0 declined, 1 refused"},
        TallyCase{"StrictFailsTheWarnedImage",
                  {"us-1252", "system32-holds-1252"},
                  {"--strict", "-j", "2"},
                  1,
                  "1 passed, 1 failed, 0 declined"},
        TallyCase{"OneImageWithAJUnitFileIsAFleetOfOne",
                  {"us-1252"},
                  {"--junit", "<scratch>/out.xml"},
                  0,
                  "1 passed, 0 failed, 0 declined"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Fleet, RefusedLineSaysWhy) {
  fs::path bad = CopyImage("us-1252", scratch.path());
  // CodePage stands on the second line of this text, which is the line number the message below
  // must give.
  WriteBytes(bad / "machine.ini", "[Machine]\nCodePage=437\n");
  MigsimRun run = RunMigsim({"upgrade", bad.string(), Image("us-1252")}, scratch.path());
  EXPECT_TRUE(Contains(run.out, "REFUSED   " + bad.string() + ": migsim: " + bad.string() +
                                    "/machine.ini: line 2: unknown code page 437"))
      << run.out;
}

// Every named path is rehearsed or refused: a file that is neither an image folder nor a
// readable archive (a README caught by images/*, a .tar that is none) is refused, named with
// its reason, and a run that rehearsed nothing exits 2 saying so.
struct NoImageCase {
  std::string name;
  bool withImage;  // a good image named beside the bad ones
  int status;
  std::string tally;
};

class FleetNothingSkipped : public ::testing::TestWithParam<NoImageCase> {
 protected:
  ScratchFolder scratch;
};

TEST_P(FleetNothingSkipped, EveryPathIsRehearsedOrRefused) {
  fs::path readme = scratch.path() / "README.md", fake = scratch.path() / "fake.tar";
  WriteBytes(readme, "# images\n");
  WriteBytes(fake, std::string(2048, 'x'));
  std::vector<std::string> args = {"upgrade", fake.string(), readme.string()};
  if (GetParam().withImage) args.push_back(ShippedImage("us-1252").string());
  MigsimRun run = RunMigsim(args, scratch.path());
  EXPECT_EQ(run.status, GetParam().status) << run.out << run.err;
  for (const fs::path& bad : {readme, fake})
    EXPECT_TRUE(Contains(run.out, "REFUSED   " + bad.string() + ": ")) << run.out;
  std::vector<std::string> lines = Lines(run.out);
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), GetParam().tally) != lines.end()) << run.out;
  EXPECT_EQ(Contains(run.out, "no image was rehearsed"), !GetParam().withImage) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FleetNothingSkipped,
    ::testing::Values(NoImageCase{"BesideAnImage", true, 2,
                                  "1 passed, 0 failed, 0 declined, 2 refused"},
                      NoImageCase{"Alone", false, 2, "0 passed, 0 failed, 0 declined, 2 refused"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Fleet, AFailureOutweighsPathsThatAreNoImage) {
  fs::path readme = scratch.path() / "README.md";
  WriteBytes(readme, "# images\n");
  MigsimRun run =
      RunMigsim({"upgrade", readme.string(), Image("no-folderkey-932")}, scratch.path());
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_EQ(Lines(run.out).back(), "0 passed, 1 failed, 0 declined, 1 refused");
}

// The result files never take the place of what is not theirs: a file or nothing is replaced
// whole, a device is written where it is, a link, a folder or a socket is refused (exit 2) and
// left as it was, with nothing left beside it.
enum class Target { Nothing, File, LinkToFile, Folder, Device, Socket };

struct OutputCase {
  std::string name;
  Target target;
  int status;
};

std::ostream& operator<<(std::ostream& os, const OutputCase& c) { return os << c.name; }

class FleetOutputs : public ::testing::TestWithParam<OutputCase> {
 protected:
  ScratchFolder scratch;
};

TEST_P(FleetOutputs, ReplaceOnlyWhatIsTheirs) {
  const OutputCase& c = GetParam();
  fs::path out = scratch.path() / "out", target = out / "result",
           elsewhere = scratch.path() / "mine.txt";
  fs::create_directories(out);
  WriteBytes(elsewhere, "not migsim's\n");
  switch (c.target) {
    case Target::Nothing: break;
    case Target::File: WriteBytes(target, "an earlier result\n"); break;
    case Target::LinkToFile: fs::create_symlink(elsewhere, target); break;
    case Target::Folder: fs::create_directories(target / "inside"); break;
    case Target::Device:
      // A device of our own in the scratch folder, never the machine's /dev/null.
      if (mknod(target.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "mknod needs root";
      break;
    case Target::Socket: {
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      if (target.string().size() >= sizeof addr.sun_path) GTEST_SKIP() << "scratch path too long";
      std::strcpy(addr.sun_path, target.c_str());
      ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      close(fd);
      break;
    }
  }
  struct stat before {};
  lstat(target.c_str(), &before);
  for (const char* option : {"--junit", "--html"}) {
    SCOPED_TRACE(option);
    MigsimRun run = RunMigsim(
        {"upgrade", ShippedImage("us-1252").string(), option, target.string()}, scratch.path());
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    struct stat after {};
    ASSERT_EQ(lstat(target.c_str(), &after), c.target == Target::Nothing && c.status != 0 ? -1 : 0);
    if (c.status == 2) {
      EXPECT_TRUE(Contains(run.err, "cannot write " + target.string() + ": ")) << run.err;
      EXPECT_EQ(run.out, "") << "refused before any image is rehearsed";
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
    } else if (c.target == Target::Device) {
      EXPECT_TRUE(S_ISCHR(after.st_mode));
      EXPECT_EQ(after.st_ino, before.st_ino);
    } else {
      EXPECT_TRUE(S_ISREG(after.st_mode));
      EXPECT_TRUE(Contains(ReadBytes(target), "us-1252"));
    }
    EXPECT_EQ(ReadBytes(elsewhere), "not migsim's\n");
    size_t beside = 0;
    for (const auto& e : fs::directory_iterator(out)) beside += e.path() != target;
    EXPECT_EQ(beside, 0u) << "nothing is left beside the target";
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FleetOutputs,
                         ::testing::Values(OutputCase{"NothingThereIsCreated", Target::Nothing, 0},
                                           OutputCase{"AFileIsReplaced", Target::File, 0},
                                           OutputCase{"ADeviceIsWrittenInPlace", Target::Device, 0},
                                           OutputCase{"ALinkIsRefused", Target::LinkToFile, 2},
                                           OutputCase{"AFolderIsRefused", Target::Folder, 2},
                                           OutputCase{"ASocketIsRefused", Target::Socket, 2}),
                         [](const auto& info) { return info.param.name; });

// A new result file gets the mode the umask gives any new file, and the process's own output
// named by its descriptor takes the result where a redirection put it. (Named under /proc, which
// no rename can replace, rather than /dev/stdout: a tool that replaced its target would replace
// the machine's link there.)
TEST_F(Fleet, ResultFilesHonourTheUmaskAndStandardOutput) {
  fs::path junit = scratch.path() / "migsim.xml";
  MigsimRun run =
      RunMigsim({"upgrade", Image("us-1252"), "--junit", junit.string()}, scratch.path());
  ASSERT_EQ(run.status, 0) << run.err;
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(fs::status(junit).permissions(), static_cast<fs::perms>(0666 & ~mask));
  run = RunMigsim({"upgrade", Image("us-1252"), "--junit", "/proc/self/fd/1"}, scratch.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "<testsuites name=\"migsim\"")) << run.out;
  EXPECT_EQ(Lines(run.out).front().rfind("passed    ", 0), 0u) << run.out;
  // A file in a folder that is not there is refused before any image is rehearsed.
  fs::path nowhere = scratch.path() / "none" / "out.xml";
  run = RunMigsim({"upgrade", Image("us-1252"), "--junit", nowhere.string()}, scratch.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(Contains(run.err, "cannot write " + nowhere.string() + ": no such folder"))
      << run.err;
}

TEST_F(Fleet, AggregateJsonHoldsEveryReportInTheOrderNamed) {
  std::vector<std::string> names = {"no-products-1252", "us-1252", "no-folderkey-932"};
  std::vector<std::string> args = {"upgrade"};
  for (const auto& n : names) args.push_back(Image(n));
  args.insert(args.end(), {"-j", "3", "--json"});
  MigsimRun run = RunMigsim(args, scratch.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Lines(run.err).back(), "1 passed, 1 failed, 1 declined") << run.err;
  migsim::Json r = migsim::ParseJson(run.out);
  EXPECT_EQ(r.at("schema").get<std::string>(), "migsim-fleet/1");
  EXPECT_EQ(r.at("tally").at("passed").get<int64_t>(), 1);
  EXPECT_EQ(r.at("tally").at("failed").get<int64_t>(), 1);
  EXPECT_EQ(r.at("tally").at("declined").get<int64_t>(), 1);
  EXPECT_EQ(r.at("exitStatus").get<int64_t>(), 1);
  ASSERT_EQ(r.at("images").size(), 3u);
  const char* outcomes[] = {"declined", "passed", "failed"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names.at(i));
    EXPECT_EQ(r.at("images").at(i).at("image").get<std::string>(), Image(names.at(i)));
    EXPECT_EQ(r.at("images").at(i).at("outcome").get<std::string>(), outcomes[i]);
    EXPECT_EQ(r.at("images").at(i).at("report").at("schema").get<std::string>(), "migsim-report/1");
    EXPECT_EQ(r.at("images").at(i).at("report").at("verdict").get<std::string>(), outcomes[i]);
    EXPECT_EQ(r.at("images").at(i).at("report").at("moduleSha256").get<std::string>().size(), 64u);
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
  EXPECT_TRUE(Contains(
      x, "<testsuites name=\"migsim\" tests=\"3\" failures=\"1\" errors=\"0\" skipped=\"1\""))
      << x;
  // Named relative to the folder the images share, wherever that is.
  EXPECT_TRUE(Contains(x, "name=\"no-folderkey-932\"")) << x;
  EXPECT_TRUE(Contains(x, "<property name=\"images\" value=\"" +
                              ShippedImage("us-1252").parent_path().string() + "\"/>"))
      << x;
  EXPECT_TRUE(Contains(
      x, "<failure type=\"failed\" message=\"MigrateSystem9x returned 2 ERROR_FILE_NOT_FOUND"))
      << x;
  EXPECT_TRUE(Contains(x, "<skipped message=\"the module declined to take part\"/>")) << x;
  EXPECT_TRUE(Contains(x, "<property name=\"moduleSha256\" value=\"")) << x;
  // Nothing half-written is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(junit.parent_path()), fs::directory_iterator()),
            1);
}

TEST_F(Fleet, HtmlPageIsOneFileWithARowPerImage) {
  fs::path html = scratch.path() / "out.html";
  MigsimRun run = RunMigsim({"upgrade", Image("us-1252"), Image("tw-950"), "--html", html.string()},
                            scratch.path());
  EXPECT_EQ(run.status, 0);
  std::string h = ReadBytes(html);
  size_t rows = 0;
  // The search resumes one character past the last hit, so each row is counted once and the loop
  // ends when no further row is found.
  for (size_t at = h.find("<tr class=\"image\""); at != std::string::npos;
       at = h.find("<tr class=\"image\"", at + 1))
    ++rows;
  EXPECT_EQ(rows, 2u);
  // Self-contained: nothing is fetched from elsewhere.
  EXPECT_FALSE(Contains(h, "src=")) << "the page loads something";
  EXPECT_FALSE(Contains(h, "href=")) << "the page links something";
  EXPECT_TRUE(Contains(h, "功能表")) << "the two-byte names are shown decoded";
}

// The string "<image>" in args stands for the path of a shipped image, which is known only when
// the test runs.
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

// A usage error must be found before any image is run, so standard output has to stay empty.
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
        FleetUsage{"JobsNotANumber", {"upgrade", "<image>", "-jx"}, "-j takes a number"},
        FleetUsage{"OutWithMany",
                   {"upgrade", "<image>", "<image>", "--out", "/tmp/x"},
                   "--out and --keep take one image"},
        FleetUsage{"CompareWithMany", {"compare", "<image>", "<image>"}, "compare takes one image"},
        FleetUsage{
            "ShardPastItsCount", {"upgrade", "<image>", "--shard", "3/2"}, "--shard takes K/N"},
        FleetUsage{
            "ShardNotANumber", {"upgrade", "<image>", "--shard", "a/2"}, "--shard takes K/N"},
        FleetUsage{"ShardWithoutImages", {"upgrade", "--shard", "1/2"}, "--shard takes a share"},
        FleetUsage{"TallyOfNothing", {"tally"}, "tally needs the JSON of every share"}),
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
    WriteBytes(
        image / "drives/C/DATA" / ("F" + std::to_string(i / 50)) / ("FILE" + std::to_string(i)),
        std::string(4096, 'x'));
  fs::path tmp = scratch.path() / "tmp";
  fs::create_directories(tmp);
  ChildLaunch launch;
  launch.argv = {MIGSIM_BINARY, "upgrade", "-j3"};
  for (int k = 0; k < 6; ++k) launch.argv.push_back(image.string());
  launch.env = {{"TMPDIR", tmp.string()}};
  launch.whileRunning = [delayMs = GetParam()](pid_t pid) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    kill(pid, SIGTERM);
  };
  ChildRun stopped = RunChild(launch);
  // Ended by the signal, which its handler sends again once it has cleaned up, or done with
  // every image (all pass) before the signal came; never a crash or another status.
  EXPECT_TRUE(stopped.signal == SIGTERM || (stopped.signal == 0 && stopped.status == 0))
      << "status " << stopped.status << ", signal " << stopped.signal;
  // The runs got the signal too and removed their own working copies before the fleet ended.
  std::vector<std::string> unmarked;
  for (const auto& e : fs::directory_iterator(tmp))
    if (e.path().filename().string().rfind("migsim-", 0) == 0)
      unmarked.push_back(e.path().filename());
  EXPECT_EQ(unmarked, std::vector<std::string>{}) << "left before the next run";
  MigsimRun next = RunMigsim({"upgrade", ShippedImage("us-1252").string()}, tmp);
  EXPECT_EQ(next.status, 0) << next.err;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp))
    if (e.path().filename().string().rfind("migsim-", 0) == 0) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Moments, FleetStopped, ::testing::Values(0, 30, 120, 400),
                         [](const auto& info) {
                           return "After" + std::to_string(info.param) + "ms";
                         });

}  // namespace

namespace {

// A run that does not end (a module that hangs) is stopped at the time limit and reported
// failed with the reason; the other images are rehearsed as ever, and nothing of the stopped
// run is left.
TEST(FleetTimeLimit, ARunPastItIsStoppedAndFailed) {
  ScratchFolder scratch;
  MigsimRun run =
      RunMigsim({"upgrade", ShippedImage("us-1252").string(), ShippedImage("cn-936").string(), "-j",
                 "2", "--time-limit", "1", "--module", HANGING_MODULE, "--json"},
                scratch.path());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(Lines(run.err).back(), "0 passed, 2 failed, 0 declined") << run.err;
  EXPECT_TRUE(Contains(run.err, "did not end within the time limit of 1 s (--time-limit)"))
      << run.err;
  migsim::Json r = migsim::ParseJson(run.out);
  EXPECT_EQ(r["images"][0]["outcome"], "failed");
  EXPECT_NE(r["images"][0]["reason"].get<std::string>().find("time limit"), std::string::npos);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(scratch.path()))
    if (e.path().filename().string().rfind("migsim-", 0) == 0) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{}) << "the stopped runs removed their working copies";
}

TEST(FleetTimeLimit, TakesSecondsWithinItsBound) {
  ScratchFolder scratch;
  for (const char* bad : {"0", "x", "604801"}) {
    MigsimRun run = RunMigsim({"upgrade", ShippedImage("us-1252").string(), "--time-limit", bad},
                              scratch.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(Contains(run.err, "--time-limit takes a number of seconds from 1 to 604800"))
        << run.err;
  }
}

// A fleet split into shares rehearsed apart (as on a batch cluster) and tallied: the same
// lines, tally, JSON, JUnit and page as the fleet run at one go, but for the times.
class FleetShares : public ::testing::Test {
 protected:
  ScratchFolder scratch;
  std::vector<std::string> images;
  void SetUp() override {
    setenv("SOURCE_DATE_EPOCH", "1798848000", 1);
    for (const char* n : {"no-products-1252", "us-1252", "no-folderkey-932", "cn-936", "ru-1251"})
      images.push_back(ShippedImage(n).string());
    images.push_back((scratch.path() / "no-such-image").string());  // refused, in its place
  }
  void TearDown() override { unsetenv("SOURCE_DATE_EPOCH"); }
  // Rehearses share K of N into share-K.json and returns its status.
  int Share(unsigned k, unsigned n) {
    std::vector<std::string> args = {"upgrade"};
    args.insert(args.end(), images.begin(), images.end());
    args.insert(args.end(), {"--shard", std::to_string(k) + "/" + std::to_string(n), "--json"});
    MigsimRun run = RunMigsim(args, scratch.path());
    WriteBytes(scratch.path() / ("share-" + std::to_string(k) + ".json"), run.out);
    return run.status;
  }
  std::string File(const std::string& name) { return (scratch.path() / name).string(); }
};

// Times differ from run to run; everything else must not.
std::string WithoutTimes(std::string text) {
  for (const std::string& key : {std::string("\"milliseconds\": "), std::string("time=\""),
                                 std::string("("), std::string("\"time\">")})
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
      size_t end = at + key.size();
      while (end < text.size() &&
             (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.'))
        ++end;
      text.erase(at + key.size(), end - at - key.size());
    }
  return text;
}

TEST_F(FleetShares, TalliedEqualTheFleetRunAtOneGo) {
  std::vector<std::string> args = {"upgrade"};
  args.insert(args.end(), images.begin(), images.end());
  args.insert(args.end(),
              {"-j", "3", "--json", "--junit", File("local.xml"), "--html", File("local.html")});
  MigsimRun local = RunMigsim(args, scratch.path());
  // Share 1: declined, passed; 2: passed, refused; 3: failed; 4: passed.
  const int status[] = {0, 2, 1, 0};
  for (unsigned k = 1; k <= 4; ++k) EXPECT_EQ(Share(k, 4), status[k - 1]) << k;
  // In any order.
  MigsimRun tally = RunMigsim(
      {"tally", File("share-3.json"), File("share-1.json"), File("share-4.json"),
       File("share-2.json"), "--json", "--junit", File("tally.xml"), "--html", File("tally.html")},
      scratch.path());
  EXPECT_EQ(tally.status, local.status);
  EXPECT_EQ(Lines(tally.err).back(), Lines(local.err).back()) << tally.err;
  EXPECT_EQ(WithoutTimes(tally.out), WithoutTimes(local.out));
  EXPECT_EQ(WithoutTimes(ReadBytes(File("tally.xml"))), WithoutTimes(ReadBytes(File("local.xml"))));
  EXPECT_EQ(WithoutTimes(ReadBytes(File("tally.html"))),
            WithoutTimes(ReadBytes(File("local.html"))));
}

TEST_F(FleetShares, AShareMissingOrTwiceIsRefused) {
  for (unsigned k = 1; k <= 3; ++k) Share(k, 3);
  MigsimRun missing =
      RunMigsim({"tally", File("share-1.json"), File("share-3.json")}, scratch.path());
  EXPECT_EQ(missing.status, 2);
  EXPECT_TRUE(Contains(missing.err, "the shares 2/3 are missing")) << missing.err;
  MigsimRun twice = RunMigsim({"tally", File("share-1.json"), File("share-2.json"),
                               File("share-2.json"), File("share-3.json")},
                              scratch.path());
  EXPECT_EQ(twice.status, 2);
  EXPECT_TRUE(Contains(twice.err, "share 2/3 again")) << twice.err;
  Share(1, 2);  // share-1.json is now of another fleet (2 shares)
  MigsimRun other = RunMigsim(
      {"tally", File("share-1.json"), File("share-2.json"), File("share-3.json")}, scratch.path());
  EXPECT_EQ(other.status, 2);
  EXPECT_TRUE(Contains(other.err, "a share of another fleet")) << other.err;
}

TEST_F(FleetShares, AShareOfNoImageIsNoFault) {
  MigsimRun run = RunMigsim({"upgrade", images[0], images[1], "--shard", "3/3"}, scratch.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "share 3/3 holds none of the 2 images")) << run.out;
}

}  // namespace

namespace {

// Warnings accepted by name over many images: every run accepts them, and the JUnit file names
// the accepted ids and marks each accepted warning in the case's output.
TEST(FleetAllowWarning, JUnitSaysWhichWereAccepted) {
  ScratchFolder scratch;
  fs::path junit = scratch.path() / "out.xml";
  MigsimRun run = RunMigsim(
      {"upgrade", ShippedImage("us-1252").string(), ShippedImage("system32-holds-1252").string(),
       "--strict", "--allow-warning", "destination-exists", "--junit", junit.string()},
      scratch.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  std::string x = ReadBytes(junit);
  EXPECT_TRUE(Contains(x, "<property name=\"allowedWarnings\" value=\"destination-exists\"/>"))
      << x;
  EXPECT_TRUE(Contains(x, "<system-out>warning: ")) << x;
  EXPECT_TRUE(Contains(x, "[destination-exists] (accepted)\n")) << x;
}

}  // namespace

namespace {

// The gate's outcome on both engines: a failed verdict on either outweighs a disagreement,
// which outweighs passing; a known difference is no disagreement.
struct BothCase {
  std::string name;
  migsim::Verdict native, wine;
  bool unexplained, known;
  std::string outcome;
};

std::ostream& operator<<(std::ostream& os, const BothCase& c) { return os << c.name; }

class BothOutcome : public ::testing::TestWithParam<BothCase> {};

TEST_P(BothOutcome, FollowsTheGatesOrder) {
  const BothCase& c = GetParam();
  migsim::Comparison comparison;
  comparison.native.verdict = c.native;
  comparison.wine.verdict = c.wine;
  if (c.unexplained) comparison.differences.push_back({"file C:\\X", "moved", "left", ""});
  if (c.known)
    comparison.differences.push_back(
        {"file C:\\windows\\setupact.log", "", "made", "setup-log-files"});
  EXPECT_EQ(migsim::BothEnginesOutcome(comparison), c.outcome);
}

using V = migsim::Verdict;
INSTANTIATE_TEST_SUITE_P(
    Gate, BothOutcome,
    ::testing::Values(
        BothCase{"BothPass", V::Passed, V::Passed, false, true, "passed"},
        BothCase{"Disagree", V::Passed, V::Passed, true, false, "disagreed"},
        BothCase{"FailedOutweighsDisagreeing", V::Passed, V::Failed, true, false, "failed"},
        BothCase{"BothDecline", V::Declined, V::Declined, false, false, "declined"},
        BothCase{"OneDeclinesOnePasses", V::Declined, V::Passed, false, false, "passed"}),
    [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

// A result file whose write fails half-way (a full disk: here a file size limit) leaves what
// was at its path as it was, and nothing beside it.
TEST(OutputFile, AFailedWriteLeavesTheTargetAndNothingBeside) {
  ScratchFolder scratch;
  fs::path target = scratch.path() / "out" / "result.xml";
  fs::create_directories(target.parent_path());
  WriteBytes(target, "an earlier result\n");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    rlimit limit{64, 64};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      migsim::WriteOutputFile(target, std::string(4096, 'x'));
    } catch (const migsim::UsageError& e) {
      _exit(std::string(e.what()).find("cannot write " + target.string()) == 0 ? 3 : 4);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3) << "the write did not fail with its reason";
  EXPECT_EQ(ReadBytes(target), "an earlier result\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()),
            1);
}

}  // namespace
