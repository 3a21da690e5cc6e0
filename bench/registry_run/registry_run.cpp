// The registry benchmark: a Windows 98 machine's whole HKEY_LOCAL_MACHINE (hklm_generator)
// imported and exported through the stand-in, beside
//  - the floor: a plain program that reads the same file into a plain tree (a map of names for
//    each key, exact bytes, no code page) and writes the tree back out, and
//  - `regedit /s` importing the same file under Wine, in a private prefix;
// and the whole rehearsal of that machine (migsim upgrade, native engine, both sides) on an
// image whose registry.reg is that export plus a shipped image's keys. Prints the figures and
// the targets with whether each holds.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "hklm_generator.h"
#include "winhost/host.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// A steady clock does not jump when the system time is set. Its starting point is arbitrary, so
// only the difference of two calls means anything.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---- Child processes ----------------------------------------------------------------------------

struct Child {
  // Stays -1 when the child could not be started or was ended by a signal, so a test against 0
  // counts both as failures.
  int status = -1;
  std::string output;  // standard output and error together
};

// Blocks until the child's output reaches its end and the child has exited. The output is drained
// before waitpid, because a child that fills the pipe stops until somebody reads, and waiting for
// it first would then never end.
Child Run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
  Child result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envStrings(extraEnv);
  // The extra entries stand ahead of the inherited ones, so a lookup that takes the first match
  // finds the extra one when a name occurs twice.
  for (char** e = environ; *e; ++e) envStrings.push_back(*e);
  std::vector<char*> envp;
  // Pointers are taken only now that envStrings is complete: a push_back that reallocates would
  // leave earlier ones dangling.
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end has to go before the read loop. While it is open, read
  // never reports end of file and the loop would hang after the child exits.
  close(fds[1]);
  // posix_spawnp returns the error number itself, which is why strerror gets this value and not
  // errno.
  if (spawned != 0) {
    close(fds[0]);
    result.output = std::string("cannot start ") + argv[0] + ": " + std::strerror(spawned);
    return result;
  }
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, n);
  close(fds[0]);
  int status = 0;
  // A signal can interrupt the wait. Giving up then would lose the exit status and leave the child
  // unreaped.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

bool WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out);
}

// A file that cannot be opened gives an empty string, which the Wine step relies on to notice that
// system.reg is absent.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Key headers and value lines of a REGEDIT4 text.
void Count(const std::string& text, size_t* keys, size_t* values) {
  *keys = *values = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    // The first character decides what a line is. Continuation lines of a hex value begin with
    // spaces and blank lines with a carriage return, so neither is counted.
    char c = text[at];
    if (c == '[') ++*keys;
    if (c == '"' || c == '@') ++*values;
    at = end + 1;
  }
}

// ---- The floor ------------------------------------------------------------------------------------

struct FloorValue {
  // Empty for a key's default value, which the text writes as @.
  std::string name;
  unsigned type;
  // The raw bytes: a string includes its terminating zero, a dword is four bytes with the lowest
  // first.
  std::string data;
};

struct FloorKey {
  // Sorted by the exact bytes of the name, so keys are written back in that order and not in the
  // file's. Values keep the order in which they were read.
  std::map<std::string, FloorKey> subkeys;
  std::vector<FloorValue> values;
};

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "text" with \\ and \" from line[*i] (the quote); *i ends past the closing quote.
std::string FloorQuoted(std::string_view line, size_t* i) {
  std::string out;
  for (++*i; *i < line.size() && line[*i] != '"'; ++*i) {
    // Steps over the backslash so that the next character is taken literally, even a quote that
    // would otherwise end the loop. The text "C:\\X" with its quotes gives C:\X.
    if (line[*i] == '\\' && *i + 1 < line.size()) ++*i;
    out.push_back(line[*i]);
  }
  ++*i;
  return out;
}

// Reads the file into the tree; false for a line it does not know.
bool FloorRead(const std::string& text, FloorKey* root) {
  // The views point into text, so no line is copied, and text must stay unchanged while they are
  // in use.
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    at = end + 1;
  }
  FloorKey* key = nullptr;
  for (size_t n = 1; n < lines.size(); ++n) {
    std::string_view line = lines[n];
    if (line.empty()) continue;
    if (line[0] == '[') {
      std::string_view path = line.substr(1, line.size() - 2);
      key = root;
      // Starting at the first backslash leaves out the root's name, since root already stands for
      // it. HKEY_LOCAL_MACHINE\SOFTWARE\Classes visits SOFTWARE, then Classes, and creates
      // whichever is not there yet; a repeated header finds the same key again.
      size_t start = path.find('\\');
      while (start != std::string_view::npos) {
        size_t next = path.find('\\', start + 1);
        key = &key->subkeys[std::string(path.substr(start + 1, next == std::string_view::npos ? next : next - start - 1))];
        start = next;
      }
      continue;
    }
    // A value line before the first key header has nowhere to go, so the read fails.
    if (key == nullptr) return false;
    FloorValue v;
    size_t i = 0;
    if (line[0] == '@')
      i = 1;
    else
      v.name = FloorQuoted(line, &i);
    // In both cases i is now on the equals sign: 1 after @, or just past the closing quote of the
    // name.
    std::string_view data = line.substr(i + 1);
    if (data[0] == '"') {
      size_t j = 0;
      v.type = 1;
      v.data = FloorQuoted(data, &j);
      // FloorWrite takes this terminating zero off again, so the two must change together.
      v.data.push_back('\0');
    } else if (data.compare(0, 6, "dword:") == 0) {
      unsigned long d = std::strtoul(std::string(data.substr(6)).c_str(), nullptr, 16);
      v.type = 4;
      // Lowest byte first: dword:00000102 is stored as 02 01 00 00.
      for (int k = 0; k < 4; ++k) v.data.push_back(static_cast<char>(d >> (8 * k)));
    } else if (data.compare(0, 4, "hex:") == 0) {
      v.type = 3;
      std::string_view bytes = data.substr(4);
      for (;;) {
        for (size_t k = 0; k + 1 < bytes.size(); k += 3)
          v.data.push_back(static_cast<char>(Hex(bytes[k]) * 16 + Hex(bytes[k + 1])));
        if (bytes.empty() || bytes.back() != '\\' || n + 1 >= lines.size()) break;
        // Advancing n here consumes the continuation line, so the outer loop does not take it for
        // a value. The two characters dropped are its indent.
        bytes = lines[++n].substr(2);
      }
    } else {
      return false;
    }
    key->values.push_back(std::move(v));
  }
  return true;
}

void FloorQuote(std::string& out, const std::string& text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// Depth first, each key's values before its subkeys. The path is one shared buffer, extended for a
// subkey and cut back to its old length afterwards, so the caller gets it back unchanged. The key
// passed in gets no header of its own.
void FloorWrite(std::string& out, const FloorKey& key, std::string& path) {
  for (const auto& [name, sub] : key.subkeys) {
    size_t length = path.size();
    path += '\\';
    path += name;
    out += '[';
    out += path;
    out += "]\r\n";
    for (const FloorValue& v : sub.values) {
      size_t start = out.size();
      if (v.name.empty())
        out.push_back('@');
      else
        FloorQuote(out, v.name);
      out.push_back('=');
      char buffer[16];
      if (v.type == 1) {
        FloorQuote(out, v.data.substr(0, v.data.size() - 1));
      } else if (v.type == 4) {
        uint32_t d = 0;
        // Without the cast a byte of 0x80 or more could be sign-extended and overwrite the higher
        // bytes already gathered.
        for (int k = 3; k >= 0; --k) d = d << 8 | static_cast<unsigned char>(v.data[k]);
        std::snprintf(buffer, sizeof buffer, "dword:%08x", d);
        out += buffer;
      } else {
        out += "hex:";
        for (size_t k = 0; k < v.data.size(); ++k) {
          bool last = k + 1 == v.data.size();
          // start marks where the current output line begins, so the difference is the column
          // reached. A continuation line has 2 columns of indent and takes 25 bytes, 2 + 75 = 77;
          // one more would pass the limit, so the line is broken with a backslash first.
          if (out.size() - start + (last ? 2 : 3) > 77) {
            out += "\\\r\n  ";
            // Steps back over the two spaces just written, so that the indent counts towards the
            // new line's width.
            start = out.size() - 2;
          }
          std::snprintf(buffer, sizeof buffer, last ? "%02x" : "%02x,", static_cast<unsigned char>(v.data[k]));
          out += buffer;
        }
      }
      out += "\r\n";
    }
    out += "\r\n";
    FloorWrite(out, sub, path);
    path.resize(length);
  }
}

// ---- Options --------------------------------------------------------------------------------------

struct Options {
  std::string scratch;
  int repeat = 3;
  std::string wineRun, winePrefix;  // scripts/wine-run.sh and a private prefix: the Wine column
  std::string migsim, image;        // migsim and a shipped 1252 image: the rehearsal
};

void Usage() {
  std::fprintf(stderr,
               "usage: registry_run --generate FILE\n"
               "       registry_run [--scratch DIR] [--repeat R] [--wine-run SCRIPT --wine-prefix DIR]\n"
               "                    [--migsim EXE --image FOLDER]\n");
}

std::string Seconds(double s) {
  if (s < 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, s < 10 ? "%.3f" : "%.1f", s);
  return text;
}

// The ratio a over b, or a dash when either was not measured; a zero b is also caught here, before
// the division.
std::string Times(double a, double b) {
  if (a < 0 || b <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", a / b);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // --generate FILE [KEYS]: the machine, or one of KEYS keys in the same proportions.
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--generate") == 0) {
    HklmShape shape;
    if (argc == 4) {
      size_t keys = std::strtoull(argv[3], nullptr, 10);
      if (keys < 1000) return 2;
      // Multiplying before dividing keeps the proportion in whole numbers, and shape.keys must
      // still hold the default here. For 15000 keys this gives 400000 * 15000 / 150000 = 40000
      // values and, below, 2000 CLSID subkeys.
      shape.values = shape.values * keys / shape.keys;
      shape.clsids = shape.clsids * keys / shape.keys;
      shape.keys = keys;
    }
    HklmFile file = GenerateHklm(shape);
    if (!WriteFile(argv[2], file.text)) return 1;
    std::printf("%zu bytes, %zu keys, %zu values\n", file.text.size(), file.keys, file.values);
    return 0;
  }
  Options o;
  o.scratch = (fs::temp_directory_path() / ("migrate-registry-" + std::to_string(getpid()))).string();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool hasValue = i + 1 < argc;
    if (a == "--scratch" && hasValue) o.scratch = argv[++i];
    else if (a == "--repeat" && hasValue) o.repeat = std::max(1, std::atoi(argv[++i]));
    else if (a == "--wine-run" && hasValue) o.wineRun = argv[++i];
    else if (a == "--wine-prefix" && hasValue) o.winePrefix = argv[++i];
    else if (a == "--migsim" && hasValue) o.migsim = argv[++i];
    else if (a == "--image" && hasValue) o.image = argv[++i];
    else {
      Usage();
      return 2;
    }
  }
  fs::create_directories(o.scratch);

  HklmShape shape;
  double started = Now();
  HklmFile file = GenerateHklm(shape);
  fs::path regFile = fs::path(o.scratch) / "hklm.reg";
  WriteFile(regFile, file.text);
  std::printf("Machine: HKEY_LOCAL_MACHINE of Windows 98, code page 1252: %.1f MB of REGEDIT4, %zu keys, "
              "%zu values, %zu subkeys of SOFTWARE\\Classes\\CLSID (made in %.1f s)\n",
              file.text.size() / 1048576.0, file.keys, file.values, shape.clsids, Now() - started);
  bool allChecked = true;

  // The stand-in: best of the runs, each on an empty machine.
  double nativeImport = -1, nativeExport = -1;
  for (int run = 0; run < o.repeat; ++run) {
    // The machine's own export, read as the Windows 98 machine keeps it.
    HostResetMachine();
    HostSetPersonality(HostPersonality::Windows9x);
    HostSetAnsiCodePage(1252);
    std::string error;
    double t0 = Now();
    bool imported = HostRegistryImport(file.text, &error);
    double t1 = Now();
    std::string exported = HostRegistryExport();
    double t2 = Now();
    size_t keys, values;
    // Counting comes after the last clock reading, so the check costs the measured times nothing.
    Count(exported, &keys, &values);
    if (!imported || keys != file.keys || values != file.values) {
      std::fprintf(stderr, "registry_run: the stand-in's import failed (%s) or its export has %zu keys and %zu values\n",
                   error.c_str(), keys, values);
      allChecked = false;
    }
    if (nativeImport < 0 || t1 - t0 < nativeImport) nativeImport = t1 - t0;
    if (nativeExport < 0 || t2 - t1 < nativeExport) nativeExport = t2 - t1;
  }
  HostResetMachine();

  // The floor.
  double floorImport = -1, floorExport = -1;
  for (int run = 0; run < o.repeat; ++run) {
    double t0 = Now();
    // A new tree for each run, so no import finds keys already made. It is destroyed at the end of
    // the iteration, outside both timed spans.
    FloorKey root;
    bool read = FloorRead(file.text, &root);
    double t1 = Now();
    std::string out = "REGEDIT4\r\n\r\n";
    std::string path = "HKEY_LOCAL_MACHINE";
    FloorWrite(out, root, path);
    double t2 = Now();
    size_t keys, values;
    Count(out, &keys, &values);
    if (!read || keys != file.keys || values != file.values) {
      std::fprintf(stderr, "registry_run: the floor read %s, wrote %zu keys and %zu values\n",
                   read ? "the file" : "a line it does not know", keys, values);
      allChecked = false;
    }
    if (floorImport < 0 || t1 - t0 < floorImport) floorImport = t1 - t0;
    if (floorExport < 0 || t2 - t1 < floorExport) floorExport = t2 - t1;
  }

  // regedit /s under Wine, once: into a private prefix whose registry files are put back after.
  double wineImport = -1;
  if (!o.wineRun.empty()) {
    fs::path prefix = o.winePrefix;
    fs::path tiny = fs::path(o.scratch) / "tiny.reg";
    WriteFile(tiny, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\MigrateBench]\r\n\r\n");
    auto windowsPath = [](const fs::path& p) {
      // Wine maps drive Z: to the root of the Unix file system, so /tmp/a.reg becomes
      // Z:\tmp\a.reg.
      std::string s = "Z:" + p.string();
      std::replace(s.begin(), s.end(), '/', '\\');
      return s;
    };
    // The first run makes the prefix (wineboot -i) and starts its server; neither is timed.
    Child warm = Run({o.wineRun, o.winePrefix, "1252", "regedit", "/s", windowsPath(tiny)});
    std::string saved = ReadFile(prefix / "system.reg");
    if (warm.status != 0 || saved.empty()) {
      std::fprintf(stderr, "registry_run: Wine's regedit did not run: %s\n", warm.output.c_str());
    } else {
      double t0 = Now();
      Child child = Run({o.wineRun, o.winePrefix, "1252", "regedit", "/s", windowsPath(regFile)});
      double t1 = Now();
      // Asks for the CLSID subkey the generator wrote last, because an exit code of 0 alone does
      // not show that the import got that far.
      Child query = Run({o.wineRun, o.winePrefix, "1252", "reg", "query",
                         "HKLM\\SOFTWARE\\Classes\\CLSID\\" + file.lastClsid});
      if (child.status != 0 || query.status != 0) {
        std::fprintf(stderr, "registry_run: Wine's regedit exit %d, the last CLSID key %s\n", child.status,
                     query.status == 0 ? "is there" : "is missing");
        allChecked = false;
      } else {
        wineImport = t1 - t0;
      }
      // The Wine server keeps the registry in memory and saves it to the prefix's files. Waiting
      // for it to end comes first, or its save could overwrite the system.reg restored on the next
      // line.
      Run({"wineserver", "-w"}, {"WINEPREFIX=" + o.winePrefix});
      WriteFile(prefix / "system.reg", saved);
    }
  }

  // The whole rehearsal on an image holding the machine.
  double rehearsal = -1;
  if (!o.migsim.empty()) {
    fs::path image = fs::path(o.scratch) / "image";
    // A copy left in the same scratch folder would make the recursive copy fail on files that
    // already exist.
    fs::remove_all(image);
    fs::copy(o.image, image, fs::copy_options::recursive);
    std::string own = ReadFile(fs::path(o.image) / "registry.reg");
    // Finds the end of the image's first line, its signature, which is left out because file.text
    // already begins with one. Without any line end nothing of the image's own text is added.
    size_t body = own.find('\n');
    WriteFile(image / "registry.reg", file.text + (body == std::string::npos ? "" : own.substr(body + 1)));
    for (int run = 0; run < o.repeat; ++run) {
      double t0 = Now();
      Child child = Run({o.migsim, "upgrade", image.string()});
      double t1 = Now();
      if (child.status != 0) {
        std::fprintf(stderr, "registry_run: migsim upgrade exit %d:\n%s\n", child.status, child.output.c_str());
        allChecked = false;
        break;
      }
      if (rehearsal < 0 || t1 - t0 < rehearsal) rehearsal = t1 - t0;
    }
  }
  fs::remove_all(o.scratch);

  std::printf("\n%-34s %9s %9s %9s %9s\n", "", "stand-in", "floor", "/floor", "wine/it");
  std::printf("%-34s %9s %9s %9s %9s\n", "import (read, build the tree) s", Seconds(nativeImport).c_str(),
              Seconds(floorImport).c_str(), Times(nativeImport, floorImport).c_str(),
              Times(wineImport, nativeImport).c_str());
  std::printf("%-34s %9s %9s %9s %9s\n", "export (write the text) s", Seconds(nativeExport).c_str(),
              Seconds(floorExport).c_str(), Times(nativeExport, floorExport).c_str(),
              Times(wineImport, nativeExport).c_str());
  std::printf("%-34s %9s\n", "regedit /s under Wine s", Seconds(wineImport).c_str());
  std::printf("%-34s %9s\n", "whole rehearsal (migsim upgrade) s", Seconds(rehearsal).c_str());
  std::printf("best of %d runs (Wine: one run, its start not counted); wine/it: Wine's import over the "
              "stand-in's import or export\n", o.repeat);

  // A target that was not measured is reported as such and counts as met, so leaving out Wine or
  // migsim does not fail the program.
  auto target = [](bool measured, bool holds, const char* what) {
    std::printf("  [%s] %s\n", !measured ? "not run" : holds ? "holds" : "MISSED", what);
    return !measured || holds;
  };
  std::printf("\nTargets\n");
  bool ok = target(true, allChecked, "every run did its work (all keys and values imported and exported)");
  // The call stands before && ok on purpose: the other way round, the first missed target would
  // short-circuit the rest and their lines would not be printed.
  ok = target(wineImport > 0, wineImport >= 10 * nativeImport && wineImport >= 10 * nativeExport,
              "import and export at least 10x faster than regedit /s importing under Wine") && ok;
  ok = target(true, nativeImport <= 3 * floorImport, "import within 3x of the floor") && ok;
  ok = target(true, nativeExport <= 3 * floorExport, "export within 3x of the floor") && ok;
  ok = target(rehearsal > 0, rehearsal < 2.0, "whole rehearsal of the machine under 2 s") && ok;
  return ok ? 0 : 1;
}
