// The whole rehearsal at real sizes: migsim upgrade on generated images, by doubling, with the
// step ratio of each doubling (time at 2N over time at N). These kinds of image grow:
//
//   files  N files on drive C: in folders of ten (each holding MV_1252.TBL and MVKIT.DLL, which
//          Setup lists and the module leaves in place), and N/10 more in the old SYSTEM folder;
//   keys   N sibling keys under HKLM\SOFTWARE\Classes\CLSID, each with a default value;
//   users  N users in [Users], each called on both sides;
//   folder N files in the Windows folder itself, and N/10 folders of SYSTEM each with a table
//          that moves into the same folder of SYSTEM32: every move's destination is looked up
//          through the large Windows folder (system32 is spelt SYSTEM32 there);
//   lines  a Windows 2000 export (UTF-16) whose one hex(2) value is wrapped over N lines.
//
// Each image is us-1252 with the growth added. The run's verdict must be "passed". Beside each
// run, its floor: the image's drives copied and removed again by cp and rm, the file system
// work any rehearsal of the image does (on a file system that has made and removed many files,
// that alone grows faster than the files). The table ends with the target (every step ratio
// at most 2.3) and whether it holds, for migsim and beside the floor.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr double TargetRatio = 2.3;

void Write(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) {
    std::fprintf(stderr, "rehearsal_scale: cannot write %s\n", file.c_str());
    std::exit(2);
  }
}

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void MakeFilesImage(const fs::path& base, const fs::path& image, long n) {
  fs::copy(base, image, fs::copy_options::recursive);
  fs::path c = image / "drives" / "C";
  char name[64];
  for (long i = 0; i < n / 10; ++i) {
    std::snprintf(name, sizeof name, "DATA/G%04ld/D%06ld", i / 100, i);
    fs::path folder = c / name;
    fs::create_directories(folder);
    Write(folder / "MV_1252.TBL", "table " + std::to_string(i));
    Write(folder / "MVKIT.DLL", "library " + std::to_string(i));
    for (int k = 0; k < 8; ++k) {
      std::snprintf(name, sizeof name, "F%d.DAT", k);
      Write(folder / name, "data");
    }
  }
  for (long i = 0; i < n / 10; ++i) {
    std::snprintf(name, sizeof name, "S%07ld.DLL", i);
    Write(c / "WINDOWS" / "SYSTEM" / name, "x");
  }
}

void MakeKeysImage(const fs::path& base, const fs::path& image, long n) {
  fs::copy(base, image, fs::copy_options::recursive);
  std::string reg = Read(image / "registry.reg");
  char line[160];
  for (long i = 0; i < n; ++i) {
    std::snprintf(line, sizeof line,
                  "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{%08lX-0000-0000-0000-000000000000}]"
                  "\r\n@=\"Class %ld\"\r\n",
                  i, i);
    reg += line;
  }
  Write(image / "registry.reg", reg);
}

void MakeUsersImage(const fs::path& base, const fs::path& image, long n) {
  fs::copy(base, image, fs::copy_options::recursive);
  std::string ini = Read(image / "machine.ini");
  std::string users = "[Users]\r\n";
  char name[32];
  for (long i = 0; i < n; ++i) {
    std::snprintf(name, sizeof name, "User%07ld\r\n", i);
    users += name;
  }
  size_t at = ini.find("[Users]\r\n");
  ini.replace(at, 9, users);
  Write(image / "machine.ini", ini);
}

void MakeFolderImage(const fs::path& base, const fs::path& image, long n) {
  fs::copy(base, image, fs::copy_options::recursive);
  fs::path windows = image / "drives" / "C" / "WINDOWS";
  char name[64];
  for (long i = 0; i < n; ++i) {
    std::snprintf(name, sizeof name, "W%07ld.DAT", i);
    Write(windows / name, "x");
  }
  for (long i = 0; i < n / 10; ++i) {
    std::snprintf(name, sizeof name, "M%06ld", i);
    fs::create_directories(windows / "SYSTEM" / name);
    fs::create_directories(windows / "SYSTEM32" / name);
    Write(windows / "SYSTEM" / name / "MV_1252.TBL", "table " + std::to_string(i));
    Write(windows / "SYSTEM32" / name / "A.INI", "x");
  }
}

void MakeLinesImage(const fs::path& base, const fs::path& image, long n) {
  fs::copy(base, image, fs::copy_options::recursive);
  std::string reg = Read(image / "registry.reg");  // code page 1252, which is Latin-1 here
  reg.replace(0, 8, "Windows Registry Editor Version 5.00");
  reg += "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Bench]\r\n\"Wrapped\"=hex(2):41,00,\\\r\n";
  for (long i = 0; i < n; ++i) reg += "  41,00,42,00,43,00,44,00,45,00,46,00,47,00,48,00,49,00,4a,00,\\\r\n";
  reg += "  00,00\r\n";
  std::string utf16 = "\xFF\xFE";
  for (char c : reg) {
    utf16 += c;
    utf16 += '\0';
  }
  Write(image / "registry.reg", utf16);
}

struct Timing {
  double seconds = 0;
  long peakKiB = 0;
  bool passed = false;
};

Timing Spawn(std::vector<std::string> args, const fs::path& report) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  Timing t;
  if (posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "rehearsal_scale: cannot run %s\n", args[0].c_str());
    std::exit(2);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.peakKiB = usage.ru_maxrss;
  posix_spawn_file_actions_destroy(&actions);
  t.passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return t;
}

Timing Rehearse(const std::string& migsim, const fs::path& image, const fs::path& scratch) {
  fs::path report = scratch / "report.json";
  Timing t = Spawn({migsim, "upgrade", image.string(), "--json"}, report);
  t.passed = t.passed && Read(report).find("\"verdict\": \"passed\"") != std::string::npos;
  return t;
}

double Floor(const fs::path& image, const fs::path& scratch) {
  fs::path copy = scratch / "floor";
  Timing c = Spawn({"cp", "-r", "--sparse=always", (image / "drives").string(), copy.string()},
                   scratch / "floor.log");
  Timing r = Spawn({"rm", "-rf", copy.string()}, scratch / "floor.log");
  return c.seconds + r.seconds;
}

}  // namespace

int main(int argc, char** argv) {
  std::string migsim;
#ifdef REHEARSAL_SCALE_MIGSIM
  migsim = REHEARSAL_SCALE_MIGSIM;
#endif
  fs::path base;
#ifdef REHEARSAL_SCALE_IMAGE
  base = REHEARSAL_SCALE_IMAGE;
#endif
  long files = 200000, keys = 100000, users = 20000, folder = 100000, lines = 200000;
  int steps = 3;
  fs::path scratch = fs::temp_directory_path() / ("rehearsal-scale-" + std::to_string(getpid()));
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "rehearsal_scale: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--migsim") migsim = next();
    else if (a == "--image") base = next();
    else if (a == "--files") files = std::atol(next().c_str());
    else if (a == "--keys") keys = std::atol(next().c_str());
    else if (a == "--users") users = std::atol(next().c_str());
    else if (a == "--folder") folder = std::atol(next().c_str());
    else if (a == "--lines") lines = std::atol(next().c_str());
    else if (a == "--steps") steps = std::atoi(next().c_str());
    else if (a == "--scratch") scratch = next();
    else {
      std::fprintf(stderr,
                   "usage: rehearsal_scale [--migsim PATH] [--image us-1252] [--files N] "
                   "[--keys N] [--users N] [--folder N] [--lines N] [--steps S] [--scratch DIR]\n"
                   "(0 leaves a kind out)\n");
      return 2;
    }
  }
  fs::create_directories(scratch);
  std::printf("%-6s %9s %9s %7s %10s %9s %7s\n", "image", "N", "seconds", "step", "peak MiB",
              "floor s", "step");
  bool holds = true, holdsBesideFloor = true, allPassed = true;
  const char* kinds[] = {"files", "keys", "users", "folder", "lines"};
  for (int kind = 0; kind < 5; ++kind) {
    long top = kind == 0 ? files : kind == 1 ? keys : kind == 2 ? users : kind == 3 ? folder : lines;
    if (top <= 0) continue;
    double last = 0, lastFloor = 0;
    for (int s = steps; s >= 0; --s) {
      long n = top >> s;
      fs::path image = scratch / ("image-" + std::to_string(n));
      fs::remove_all(image);
      switch (kind) {
        case 0: MakeFilesImage(base, image, n); break;
        case 1: MakeKeysImage(base, image, n); break;
        case 2: MakeUsersImage(base, image, n); break;
        case 3: MakeFolderImage(base, image, n); break;
        default: MakeLinesImage(base, image, n); break;
      }
      // The generated files reach the disk before the clock runs, so that their write-back does
      // not fall into the run measured (at 200,000 files it had doubled a run's time).
      sync();
      Timing t = Rehearse(migsim, image, scratch);
      sync();
      // Only the files' and the folder's images have more files than us-1252 to speak of.
      double floor = kind == 0 || kind == 3 ? Floor(image, scratch) : 0;
      fs::remove_all(image);
      double ratio = last > 0 ? t.seconds / last : 0;
      double floorRatio = lastFloor > 0 ? floor / lastFloor : 0;
      if (ratio > TargetRatio) holds = false;
      // Beside the floor: the doubling's ratio over the floor's, where the floor's is above 2.
      if (ratio > TargetRatio * std::max(1.0, floorRatio / 2)) holdsBesideFloor = false;
      allPassed &= t.passed;
      char step[16] = "", floorStep[16] = "";
      char floorText[16] = "-";
      if (ratio > 0) std::snprintf(step, sizeof step, "%.2f", ratio);
      if (floorRatio > 0) std::snprintf(floorStep, sizeof floorStep, "%.2f", floorRatio);
      if (floor > 0) std::snprintf(floorText, sizeof floorText, "%.2f", floor);
      std::printf("%-6s %9ld %9.2f %7s %10.1f %9s %7s%s\n", kinds[kind], n,
                  t.seconds, step, t.peakKiB / 1024.0, floorText, floorStep,
                  t.passed ? "" : "  (the run did not pass)");
      std::fflush(stdout);
      last = t.seconds;
      lastFloor = floor;
    }
  }
  fs::remove_all(scratch);
  std::printf("target: each doubling at most %.1f times the time before: %s\n", TargetRatio,
              holds ? "holds" : "MISSED");
  std::printf("        the same beside the floor's doubling (where above 2): %s\n",
              holdsBesideFloor ? "holds" : "MISSED");
  return allPassed ? 0 : 1;
}
