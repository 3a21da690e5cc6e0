// The whole-run benchmark: how the cost of the upgrade grows with its work, side by side with
// the floor (floor_run: only what the work needs, in plain POSIX calls) and with the Windows
// build of the module under Wine.
//
// For each size N a machine is generated whose [Migration Paths] lists N files of the old system
// folder. Each side of the upgrade runs in a fresh child process (upgrade_driver natively,
// upgrade_driver.exe under Wine, floor_run), which times the side itself; the child's peak
// resident memory comes from wait4. Every run is checked: the 9x side must leave N [Handled]
// lines, the NT side N files in system32 and none in SYSTEM. The tables end with the targets
// and whether each holds.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// Turns command line options into a list of sizes, measures each engine at each size, then prints
// one table per side and judges the targets from the same figures. RunEngine does the measuring:
// it generates a fresh drive, starts a child per side through RunChild, reads the figures the
// child prints and inspects the drive afterwards. The 9x side must come before the NT side, as
// both work on the same drive in turn. PrepareWine must come before any Wine run, because those
// runs reach their drive only through the link it makes. Apart from the --generate form, the exit
// status is 0 when no target is missed, 1 when one is and 2 for bad arguments.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// ---- Options ---------------------------------------------------------------------------------

struct Options {
  std::string binDir;       // upgrade_driver, floor_run
  std::string module;       // MIGRATE.so
  std::string wineDriver;   // upgrade_driver.exe (empty: no Wine column)
  std::string wineModule;   // MIGRATE.dll
  std::string wineRun;      // scripts/wine-run.sh
  std::string winePrefix;   // a private prefix
  // Holds one drive folder per engine while it runs. The whole folder is deleted at the end of
  // main, so --scratch must not name one with other contents.
  std::string scratch;
  long minN = 1000;
  long maxN = 1000000;
  // Sizes above this leave the Wine columns at "-" while the other engines still run.
  long wineMaxN = 10000;
  bool doubling = false;
  int repeat = 3;           // best of this many runs up to repeatUpTo
  // Larger sizes run once, since repeating them would cost the most time.
  long repeatUpTo = 10000;
};

void Usage() {
  std::fprintf(stderr,
               "usage: scale_run --generate FOLDER N\n"
               "       scale_run [--module MIGRATE.so] [--bin DIR] [--scratch DIR]\n"
               "                 [--min N] [--max N] [--doubling] [--repeat R] [--repeat-up-to N]\n"
               "                 [--wine-driver EXE --wine-module DLL --wine-run SCRIPT\n"
               "                  --wine-prefix DIR [--wine-max N]]\n");
}

// Fills in the defaults that depend on the process first, so that later arguments override them.
// Returns false for an unknown option, a missing value or a combination that cannot run, and main
// then prints the usage and exits with 2.
bool ParseOptions(int argc, char** argv, Options* o) {
  // The sibling programs are looked for beside this executable, whatever the current directory is.
  o->binDir = fs::canonical("/proc/self/exe").parent_path().string();
#ifdef SCALE_RUN_MODULE_PATH
  o->module = SCALE_RUN_MODULE_PATH;
#endif
  // The process id keeps two benchmarks running at once out of each other's drives.
  o->scratch = (fs::temp_directory_path() / ("migrate-scale-" + std::to_string(getpid()))).string();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the argument after the option and moves i onto it, so the loop does not read the value
    // as an option of its own. Fails when the option is the last argument.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    // Text without leading digits reads as 0, which is accepted here; for --min the check after
    // the loop then turns it down.
    auto number = [&](long* out) {
      std::string s;
      if (!value(&s)) return false;
      *out = std::strtol(s.c_str(), nullptr, 10);
      return *out >= 0;
    };
    std::string ignored;
    long r = 0;
    bool ok = true;
    if (a == "--module") ok = value(&o->module);
    else if (a == "--bin") ok = value(&o->binDir);
    else if (a == "--scratch") ok = value(&o->scratch);
    else if (a == "--min") ok = number(&o->minN);
    else if (a == "--max") ok = number(&o->maxN);
    else if (a == "--doubling") o->doubling = true;
    else if (a == "--repeat") { ok = number(&r); o->repeat = static_cast<int>(std::max(1L, r)); }
    else if (a == "--repeat-up-to") ok = number(&o->repeatUpTo);
    else if (a == "--wine-driver") ok = value(&o->wineDriver);
    else if (a == "--wine-module") ok = value(&o->wineModule);
    else if (a == "--wine-run") ok = value(&o->wineRun);
    else if (a == "--wine-prefix") ok = value(&o->winePrefix);
    else if (a == "--wine-max") ok = number(&o->wineMaxN);
    else ok = false;
    if (!ok) return false;
  }
  // A minimum of at least 1 matters twice: the size loop in main multiplies and would never leave
  // 0, and the time per path divides by N.
  if (o->module.empty() || o->minN < 1 || o->maxN < o->minN) return false;
  // Wine is all or nothing: naming the driver asks for the column, and then the module, script and
  // prefix are needed too.
  if (!o->wineDriver.empty() &&
      (o->wineModule.empty() || o->wineRun.empty() || o->winePrefix.empty()))
    return false;
  return true;
}

// ---- Child processes -------------------------------------------------------------------------

struct ChildResult {
  int status = -1;      // exit status, or -1 when it did not exit normally
  std::string output;   // its standard output
  long maxRssKb = 0;
};

// Starts args[0] with its standard output on a pipe, collects that output to the end and then
// reaps the child. args[0] must be a path, as posix_spawn does not search PATH. When the child
// cannot be started the result keeps status -1 and empty output, which RunEngine treats as a
// failed run. Standard error is not captured and goes to the benchmark's own.
ChildResult RunChild(const std::vector<std::string>& args) {
  ChildResult result;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in this order: the write end becomes standard output first, and
  // only then are the two original descriptors closed.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its copy of the write end, or the read loop below would never see end
  // of file.
  close(pipeFds[1]);
  // posix_spawn returns the error number itself, so it goes to strerror directly and errno is not
  // consulted.
  if (spawned != 0) {
    close(pipeFds[0]);
    std::fprintf(stderr, "scale_run: cannot start %s: %s\n", argv[0], std::strerror(spawned));
    return result;
  }
  char buffer[4096];
  // The pipe is drained before the wait: a child with more output than the pipe holds would
  // otherwise block in write while the parent blocks in wait4.
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, n);
  close(pipeFds[0]);
  int status = 0;
  struct rusage usage;
  // A signal may interrupt the wait, so it is repeated until the child is reaped and its usage
  // filled in.
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  // Linux gives ru_maxrss in kilobytes, the unit of the memory figures up to the tables.
  result.maxRssKb = usage.ru_maxrss;
  return result;
}

// Reads the number after "seconds=" and stops at the first character that is not part of it, so
// "seconds=0.012500 results=0,0" gives 0.0125. Without the word the answer is -1, which RunEngine
// counts as a failure even when the exit status is 0.
double SecondsFrom(const std::string& output) {
  size_t at = output.find("seconds=");
  return at == std::string::npos ? -1.0 : std::strtod(output.c_str() + at + 8, nullptr);
}

// The module's own live heap at its peak, as the native driver reports it (0 when not told).
long HeapPeakKbFrom(const std::string& output) {
  size_t at = output.find("heap_peak=");
  return at == std::string::npos ? 0 : std::strtol(output.c_str() + at + 10, nullptr, 10) / 1024;
}

// ---- The generated machine -------------------------------------------------------------------

const char* const WorkDirName = "SETUP";  // the working directory, X:\SETUP

// The zero padding keeps names at 12 characters up to i = 9,999,999, so the list file grows by the
// same number of bytes for each path.
std::string PathName(long i) {
  char name[32];
  std::snprintf(name, sizeof name, "M%07ld.TBL", i);
  return name;
}

// drive/WINDOWS/SYSTEM holds N empty files, drive/WINDOWS/system32 is empty, and
// drive/SETUP/migrate.inf lists the N files as Setup writes the list. Returns the list's size.
size_t WriteList(const fs::path& drive, char letter, long n) {
  std::string text = "[Version]\r\nSignature=\"$Windows NT$\"\r\n\r\n[Migration Paths]\r\n";
  // A line takes 32 bytes: 18 for the folder with its letter, 12 for the name, 2 for the line end.
  // The 64 spare bytes cover the closing section, so the text is built without reallocating. For N
  // = 1,000 the file comes to 78 + 32,000 = 32,078 bytes.
  text.reserve(text.size() + static_cast<size_t>(n) * 32 + 64);
  for (long i = 1; i <= n; ++i) {
    text += letter;
    text += ":\\WINDOWS\\SYSTEM\\";
    text += PathName(i);
    text += "\r\n";
  }
  text += "\r\n[Excluded Paths]\r\n";
  // Mode "wb" empties an existing file, which lets RunEngine call this again to put back a list
  // that a run has changed, and keeps the \r\n line ends as written.
  FILE* f = std::fopen((drive / WorkDirName / "migrate.inf").c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return text.size();
}

// Deletes whatever is at drive before building, so nothing of an earlier run can count towards the
// next one's check. The letter goes only into the list; it must be the one under which the engine
// will see this folder.
size_t Generate(const fs::path& drive, char letter, long n) {
  fs::remove_all(drive);
  fs::create_directories(drive / "WINDOWS" / "SYSTEM");
  fs::create_directories(drive / "WINDOWS" / "system32");
  fs::create_directories(drive / WorkDirName);
  // Files are created relative to this descriptor, which spares resolving the full path N times.
  int dir = open((drive / "WINDOWS" / "SYSTEM").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (long i = 1; i <= n; ++i) {
    int fd = openat(dir, PathName(i).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  }
  close(dir);
  return WriteList(drive, letter, n);
}

// Returns -1 for a folder that cannot be opened, which no expected count equals, so Check fails
// instead of taking a missing folder for an empty one.
long CountEntries(const fs::path& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return -1;
  long n = 0;
  while (struct dirent* e = readdir(dir))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
  closedir(dir);
  return n;
}

// Lines of [Handled] in the working directory's migrate.inf.
long CountHandled(const fs::path& drive) {
  FILE* f = std::fopen((drive / WorkDirName / "migrate.inf").c_str(), "rb");
  if (!f) return -1;
  char line[1024];
  long n = 0;
  bool in = false;
  while (std::fgets(line, sizeof line, f)) {
    // Each section header switches counting on or off, so quoted lines in other sections do not
    // count. A file with no [Handled] section gives 0, the right answer for the empty run.
    if (line[0] == '[') in = std::strncmp(line, "[Handled]", 9) == 0;
    else if (in && line[0] == '"') ++n;
  }
  std::fclose(f);
  return n;
}

// ---- One run of one engine -------------------------------------------------------------------

enum Engine { Native, Floor, Wine, EngineCount };
const char* const EngineNames[] = {"native", "floor", "wine"};
enum SideIndex { Side9x, SideNt, SideCount };
// These are also the words passed to the child programs as their first argument, not just labels
// for the tables.
const char* const SideNames[] = {"9x", "nt"};

// Gathers one side over several runs. Time keeps the smallest value, since disturbance only adds
// to it, while memory keeps the largest; ok turns false at the first failed run and stays so.
struct SideFigures {
  double seconds = -1;  // best of the runs; -1: not run
  long maxRssKb = 0;    // largest of the runs
  long heapPeakKb = 0;  // the module's own live heap at its peak, largest of the runs
  bool ok = true;
};

struct RunFigures {
  SideFigures side[SideCount];
  SideFigures batch;  // the floor's 9x side with all lines in one write
  // Size in bytes of the generated migrate.inf, before any side has added to it; the memory target
  // is measured against it.
  size_t listBytes = 0;
};

struct Context {
  Options options;
  std::string wineDrive;  // the prefix's drive letter folder that points at the Wine image
};

// Builds the child's argument list for one engine and side. The three see the same kind of drive
// in different ways, so the working directory is a Windows path for the upgrade drivers and a host
// path for the floor.
std::vector<std::string> SideCommand(const Context& c, Engine engine, int side,
                                     const fs::path& drive) {
  const Options& o = c.options;
  const char* s = SideNames[side];
  switch (engine) {
    case Native:
      // The last two arguments have the driver map C: to the generated folder.
      return {o.binDir + "/upgrade_driver", s, o.module, std::string("C:\\") + WorkDirName, "C",
              drive.string()};
    case Floor:
      return {o.binDir + "/floor_run", s, drive.string(), (drive / WorkDirName).string()};
    default:
      // No host folder is passed here: M: leads to the drive through the link made by PrepareWine,
      // and Generate was given the letter M to match.
      return {o.wineRun, o.winePrefix, "1252", o.wineDriver, s, o.wineModule,
              std::string("M:\\") + WorkDirName};
  }
}

// Judges the drive by what is on it, not by what the child reported. The 9x check has to run
// before the NT side starts, because it reads the list file as the 9x side left it. On failure why
// receives the counts found.
bool Check(int side, const fs::path& drive, long n, std::string* why) {
  if (side == Side9x) {
    long handled = CountHandled(drive);
    if (handled != n) *why = std::to_string(handled) + " [Handled] lines";
    return handled == n;
  }
  long moved = CountEntries(drive / "WINDOWS" / "system32");
  long left = CountEntries(drive / "WINDOWS" / "SYSTEM");
  if (moved != n || left != 0)
    *why = std::to_string(moved) + " files moved, " + std::to_string(left) + " left";
  return moved == n && left == 0;
}

RunFigures RunEngine(const Context& c, Engine engine, long n, int runs) {
  RunFigures figures;
  fs::path drive = fs::path(c.options.scratch) / EngineNames[engine];
  for (int run = 0; run < runs; ++run) {
    // Each run needs a new drive, as the NT side of the run before has moved the files away.
    figures.listBytes = Generate(drive, engine == Wine ? 'M' : 'C', n);
    // The single-write variant is timed first and its [Handled] lines are then wiped by rewriting
    // the list. Left in place, they would be counted along with those of the ordinary 9x side,
    // giving up to 2N instead of N.
    if (engine == Floor) {
      ChildResult child = RunChild({c.options.binDir + "/floor_run", "9x-batch", drive.string(),
                                    (drive / WorkDirName).string()});
      double seconds = SecondsFrom(child.output);
      if (child.status == 0 && (figures.batch.seconds < 0 || seconds < figures.batch.seconds))
        figures.batch.seconds = seconds;
      WriteList(drive, 'C', n);
    }
    // Side9x is 0 and SideNt is 1, so the loop keeps Setup's order and the NT side starts from the
    // drive the 9x side has just worked on.
    for (int side = 0; side < SideCount; ++side) {
      ChildResult child = RunChild(SideCommand(c, engine, side, drive));
      double seconds = SecondsFrom(child.output);
      std::string why;
      SideFigures& f = figures.side[side];
      if (child.status != 0 || seconds < 0) {
        why = "exit " + std::to_string(child.status) + ": " + child.output;
        f.ok = false;
      } else if (!Check(side, drive, n, &why)) {
        f.ok = false;
      }
      if (!f.ok) {
        std::fprintf(stderr, "scale_run: %s %s side, N = %ld: %s\n", EngineNames[engine],
                     SideNames[side], n, why.c_str());
      }
      if (f.seconds < 0 || seconds < f.seconds) f.seconds = seconds;
      f.maxRssKb = std::max(f.maxRssKb, child.maxRssKb);
      f.heapPeakKb = std::max(f.heapPeakKb, HeapPeakKbFrom(child.output));
    }
  }
  fs::remove_all(drive);
  return figures;
}

// Makes M: in the prefix lead to the folder RunEngine will use for Wine. The link holds a path, so
// it stays good when Generate deletes and rebuilds that folder. On false, main goes on without the
// Wine column.
bool PrepareWine(Context* c) {
  const Options& o = c->options;
  fs::path prefix = o.winePrefix;
  if (!fs::exists(prefix / "dosdevices")) {
    // wine-run.sh makes the prefix on first use; the driver without arguments only prints usage.
    RunChild({o.wineRun, o.winePrefix, "1252", o.wineDriver});
  }
  if (!fs::exists(prefix / "dosdevices")) {
    std::fprintf(stderr, "scale_run: no Wine prefix at %s\n", o.winePrefix.c_str());
    return false;
  }
  fs::path link = prefix / "dosdevices" / "m:";
  // Must be the same path RunEngine builds from the scratch folder and the engine's name.
  fs::path target = fs::path(o.scratch) / EngineNames[Wine];
  fs::create_directories(target);
  std::error_code ignored;
  // A link left by an earlier run has to go first, since create_symlink throws when the name
  // exists. The error code lets a missing link pass.
  fs::remove(link, ignored);
  fs::create_symlink(target, link);
  return true;
}

// ---- The table -------------------------------------------------------------------------------

std::string Fixed(double v, int decimals) {
  char s[64];
  std::snprintf(s, sizeof s, "%.*f", decimals, v);
  return s;
}

std::string Seconds(double v) {
  if (v < 0) return "-";
  return v < 10 ? Fixed(v, 4) : Fixed(v, 2);
}

// Gives "-" when either figure was not measured or the divisor is 0; the first row of a table
// relies on this, as it has no size before it.
std::string Ratio(double a, double b) {
  if (a < 0 || b <= 0) return "-";
  return Fixed(a / b, 2);
}

std::string WithCommas(long n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit that has a multiple of three digits from itself to the end.
    // In 1234567 those are the 2 (six left) and the 5 (three left), giving 1,234,567. The test on
    // i keeps 100000 from starting with a comma.
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

struct Row {
  long n;
  RunFigures engine[EngineCount];
  bool ran[EngineCount] = {false, false, false};
};

}  // namespace

int main(int argc, char** argv) {
  // scale_run --generate FOLDER N: only make the machine (drive C: in FOLDER), for profiling
  // one side by hand with upgrade_driver.
  if (argc == 4 && std::strcmp(argv[1], "--generate") == 0) {
    size_t bytes = Generate(argv[2], 'C', std::strtol(argv[3], nullptr, 10));
    std::printf("list file: %zu bytes\n", bytes);
    return 0;
  }
  Context c;
  if (!ParseOptions(argc, argv, &c.options)) {
    Usage();
    return 2;
  }
  const Options& o = c.options;
  fs::create_directories(o.scratch);
  bool wine = !o.wineDriver.empty() && PrepareWine(&c);

  std::vector<long> sizes;
  // With the defaults this gives 1,000, 10,000, 100,000 and 1,000,000; with --doubling it runs
  // 1,000, 2,000 and so on up to 512,000, as the next step would pass the maximum.
  for (long n = o.minN; n <= o.maxN; n *= o.doubling ? 2 : 10) sizes.push_back(n);
  // At most 2.3 per doubling of N, whatever the step between sizes (15.9 for a tenfold step).
  const double perDoubling = 2.3;
  // The exponent is the number of doublings in one step: 1 for a doubling, about 3.32 for a
  // tenfold step.
  const double growthLimit = std::pow(perDoubling, std::log2(o.doubling ? 2.0 : 10.0));

  // The constant of the memory target: each side's peak with an empty list.
  RunFigures empty = RunEngine(c, Native, 0, 1);

  std::vector<Row> rows;
  for (long n : sizes) {
    Row row;
    row.n = n;
    int runs = n <= o.repeatUpTo ? o.repeat : 1;
    for (int e = 0; e < EngineCount; ++e) {
      // A skipped engine keeps its default figures and ran stays false, which the tables use to
      // print "-".
      if (e == Wine && (!wine || n > o.wineMaxN)) continue;
      std::fprintf(stderr, "scale_run: N = %s, %s ...\n", WithCommas(n).c_str(), EngineNames[e]);
      row.engine[e] = RunEngine(c, static_cast<Engine>(e), n, e == Wine ? 1 : runs);
      row.ran[e] = true;
    }
    rows.push_back(row);
  }
  if (wine) {
    std::error_code ignored;
    // The link is removed because the folder it points at is deleted next.
    fs::remove(fs::path(o.winePrefix) / "dosdevices" / "m:", ignored);
  }
  fs::remove_all(o.scratch);

  bool growthHolds = true, floorHolds = true, memoryHolds = true, allChecked = true;
  bool wineHolds = true, wineMeasured = false;
  std::string growthMisses, floorMisses, memoryMisses, wineMisses;
  const double floorLimit[SideCount] = {3.0, 1.5};  // 9x side, NT side
  const double memoryLimit = 1.5;
  for (int side = 0; side < SideCount; ++side) {
    std::printf("\n%s side (%s)\n", side == Side9x ? "Windows 9x" : "NT",
                side == Side9x ? "load the lists, report every path as handled, write [Handled]"
                               : "load the lists, record and make every move");
    std::printf("%10s %10s %8s %6s %10s %7s %10s %8s %9s %9s %9s %7s %10s\n", "N", "native s",
                "us/path", "step", "floor s", "nat/fl", "wine s", "wine/nat", "peak MB", "heap MB",
                "list MB", "mem/lst", side == Side9x ? "1-write s" : "");
    // Starts at -1 for each side, so the first size shows no step and is not held to the growth
    // limit.
    double before = -1;
    for (const Row& row : rows) {
      const SideFigures& nat = row.engine[Native].side[side];
      const SideFigures& fl = row.engine[Floor].side[side];
      const SideFigures& wn = row.engine[Wine].side[side];
      allChecked = allChecked && nat.ok && fl.ok && (!row.ran[Wine] || wn.ok);
      double list = static_cast<double>(row.engine[Native].listBytes);
      // The peak above the empty run, less what the module itself held at its peak.
      double grown = nat.maxRssKb - empty.side[side].maxRssKb - nat.heapPeakKb;
      double perPath = nat.seconds / static_cast<double>(row.n) * 1e6;
      std::printf("%10s %10s %8s %6s %10s %7s %10s %8s %9s %9s %9s %7s %10s\n",
                  WithCommas(row.n).c_str(),
                  Seconds(nat.seconds).c_str(), Fixed(perPath, 2).c_str(),
                  Ratio(nat.seconds, before).c_str(), Seconds(fl.seconds).c_str(),
                  Ratio(nat.seconds, fl.seconds).c_str(),
                  row.ran[Wine] ? Seconds(wn.seconds).c_str() : "-",
                  row.ran[Wine] ? Ratio(wn.seconds, nat.seconds).c_str() : "-",
                  Fixed(nat.maxRssKb / 1024.0, 1).c_str(), Fixed(nat.heapPeakKb / 1024.0, 1).c_str(),
                  Fixed(list / 1048576.0, 2).c_str(),
                  Fixed(std::max(0.0, grown) * 1024.0 / list, 2).c_str(),
                  side == Side9x ? Seconds(row.engine[Floor].batch.seconds).c_str() : "");
      std::string at = std::string(SideNames[side]) + " N=" + WithCommas(row.n);
      if (before > 0 && nat.seconds / before > growthLimit) {
        growthHolds = false;
        growthMisses += " " + at + " (" + Ratio(nat.seconds, before) + ")";
      }
      // Smaller sizes are printed but not judged against the floor.
      if (row.n >= 10000 && nat.seconds > floorLimit[side] * fl.seconds) {
        floorHolds = false;
        floorMisses += " " + at + " (" + Ratio(nat.seconds, fl.seconds) + ")";
      }
      // Only a row of exactly 10,000 decides the Wine target. Doubling from 1,000 goes from 8,000
      // to 16,000, so the target is then reported as "not run".
      if (row.n == 10000 && row.ran[Wine]) {
        wineMeasured = true;
        if (!(wn.seconds >= 100 * nat.seconds)) {
          wineHolds = false;
          wineMisses += " " + at + " (" + Ratio(wn.seconds, nat.seconds) + ")";
        }
      }
      if (grown * 1024.0 > memoryLimit * list) {
        memoryHolds = false;
        memoryMisses += " " + at + " (" + Fixed(grown * 1024.0 / list, 2) + ")";
      }
      before = nat.seconds;
    }
  }
  std::printf("\nstep: native time over the size before; floor: one write per [Handled] line, "
              "as each profile write must reach the file; 1-write: the floor with all lines in "
              "one write;\nheap: the module's own live heap at its peak; mem/lst: peak above the "
              "empty run (9x %.1f MB, NT %.1f MB), less heap, over the list file.\n",
              empty.side[Side9x].maxRssKb / 1024.0, empty.side[SideNt].maxRssKb / 1024.0);
  if (!wine)
    std::printf("Wine: not run.\n");
  else
    std::printf("Wine: up to N = %s (its MoveFileA and WritePrivateProfileStringA grow faster "
                "than linearly).\n", WithCommas(o.wineMaxN).c_str());
  std::printf("\nTargets\n");
  std::printf("  [%s] every run did its work (N [Handled] lines, N files moved)\n",
              allChecked ? "holds" : "MISSED");
  std::printf("  [%s] no native step grows faster than %.1f per doubling of N (step at most %.1f)%s\n",
              growthHolds ? "holds" : "MISSED", perDoubling, growthLimit, growthMisses.c_str());
  std::printf("  [%s] at N = 10,000 Wine takes at least 100x the native engine's time, both sides%s\n",
              !wineMeasured ? "not run" : wineHolds ? "holds" : "MISSED", wineMisses.c_str());
  std::printf("  [%s] native within 3x of the floor on the 9x side and 1.5x on the NT side, from "
              "N = 10,000 on%s\n",
              floorHolds ? "holds" : "MISSED", floorMisses.c_str());
  std::printf("  [%s] native peak memory above the empty run, less the module's own heap at its "
              "peak, at most 1.5x the list file%s\n",
              memoryHolds ? "holds" : "MISSED", memoryMisses.c_str());
  // A Wine target that was not measured does not fail the benchmark, since wineHolds starts true
  // and only a measured miss clears it.
  return allChecked && growthHolds && wineHolds && floorHolds && memoryHolds ? 0 : 1;
}
