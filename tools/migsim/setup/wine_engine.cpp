// The Wine engine: the Windows build of the module, MIGRATE.dll, loaded by setuphost.exe in a
// Wine process, on a machine whose drives are the working copy's host folders and whose
// registry is a private Wine prefix's. migsim plays the rest of Setup here, as for the native
// engine (setup_play.cpp).
//
// The prefix is a copy of the registry files of a template prefix made once with
// `wineboot -i` (32-bit, so that no path of system32 is redirected) and cached. Drive C: is the
// image's own C: folder: Wine needs its system32 only to start a process, so a link to the
// template's system32 stands in C:\windows until setuphost has loaded every library the
// module uses, and is then taken away together with whatever Wine made at start-up. From the
// first call of the module on, the drives hold exactly what the native engine's hold.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "migsim/base/cleanup.h"
#include "migsim/base/maker.h"
#include "migsim/base/text_codec.h"
#include "migsim/setup/engine.h"
#include "migsim/setup/rehearsal_steps.h"
#include "migsim/setup/setup_platform.h"
#include "winhost/host.h"

namespace fs = std::filesystem;

namespace migsim {

std::string WineLocaleFor(unsigned codePage) {
  // One locale for each ANSI code page of the era; scripts/setup-machine.sh makes them.
  switch (codePage) {
    case 874: return "th_TH.UTF-8";
    case 932: return "ja_JP.UTF-8";
    case 936: return "zh_CN.UTF-8";
    case 949: return "ko_KR.UTF-8";
    case 950: return "zh_TW.UTF-8";
    case 1250: return "pl_PL.UTF-8";
    case 1251: return "ru_RU.UTF-8";
    case 1252: return "C.UTF-8";
    case 1253: return "el_GR.UTF-8";
    case 1254: return "tr_TR.UTF-8";
    case 1255: return "he_IL.UTF-8";
    case 1256: return "ar_SA.UTF-8";
    case 1257: return "lt_LT.UTF-8";
    case 1258: return "vi_VN.UTF-8";
    default: return "";
  }
}

namespace {

// How long one answer of setuphost may take before the run is given up. Generous: the first
// process of a prefix starts Wine's server.
constexpr int AnswerTimeoutMs = 180000;

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  if (bytes.empty()) return "~";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool Unhex(const std::string& hex, std::string* out) {
  out->clear();
  if (hex == "~" || hex == "-") return true;
  if (hex.size() % 2) return false;
  auto digit = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

std::vector<std::string> SplitComma(const std::string& list) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : list) {
    if (c == ',') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  return parts;
}

// The environment of every Wine process of a run. Wine makes its server's folder (socket and
// lock) under TMPDIR: `tmp` is a folder of the run's own, gone with it.
std::vector<std::string> WineEnvironment(const fs::path& prefix, const std::string& locale,
                                         const fs::path& tmp) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    std::string name = v.substr(0, v.find('='));
    if (name == "WINEPREFIX" || name == "WINEDEBUG" || name == "WINEDLLOVERRIDES" ||
        name == "WINEARCH" || name == "DISPLAY" || name == "WAYLAND_DISPLAY" ||
        name.rfind("LC_", 0) == 0 || name == "LANG" || name == "LANGUAGE" || name == "TMPDIR")
      continue;
    env.push_back(v);
  }
  env.push_back("WINEPREFIX=" + prefix.string());
  env.push_back("WINEDEBUG=-all");
  env.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
  env.push_back("WINEARCH=win32");
  env.push_back("LC_ALL=" + locale);
  std::error_code ec;
  fs::create_directories(tmp, ec);
  env.push_back("TMPDIR=" + tmp.string());
  return env;
}

// Runs a program to its end; its output goes to `log` (appended). Returns the exit status.
int RunToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const fs::path& log, const fs::path& cwd = fs::path()) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("cannot start " + argv[0]);
  if (pid == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int null = open("/dev/null", O_RDONLY);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    if (null >= 0) dup2(null, 0);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> a, e;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const std::string& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    execvpe(a[0], a.data(), e.data());
    _exit(127);
  }
  KillOnInterrupt(pid);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ForgetChild(pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string LogTail(const fs::path& log) {
  std::string text = ReadFile(log);
  if (text.size() > 2000) text = "..." + text.substr(text.size() - 2000);
  return text.empty() ? "" : "\nWine said:\n" + text;
}

std::string WineVersion(const fs::path& scratch) {
  fs::path out = scratch / "wine-version.txt";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  if (RunToEnd({"wine", "--version"}, env, out) != 0)
    throw std::runtime_error("cannot run 'wine --version': is Wine installed? "
                             "(scripts/setup-machine.sh installs it)");
  std::string v = ReadFile(out);
  std::string safe;
  for (char c : v) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') safe += c;
    else if (c == ' ' || c == '~' || c == '(' || c == ')') safe += (safe.empty() || safe.back() == '-') ? "" : "-";
  }
  while (!safe.empty() && safe.back() == '-') safe.pop_back();
  if (safe.empty()) throw std::runtime_error("'wine --version' printed nothing");
  return safe;
}

// The template prefix of this Wine version, made once and kept in the cache folder.
fs::path TemplatePrefix(const fs::path& scratch) {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  fs::path root = cache && *cache ? fs::path(cache)
                  : home && *home ? fs::path(home) / ".cache"
                                  : fs::temp_directory_path();
  root /= "migsim";
  fs::create_directories(root);
  fs::path prefix = root / ("wine-template-" + WineVersion(scratch) + "-win32");
  fs::path ready = prefix / "migsim-template-ready";
  std::error_code ec;
  if (fs::exists(ready, ec)) return prefix;

  // One maker at a time; the others wait and then find it made.
  fs::path lockFile = root / (prefix.filename().string() + ".lock");
  int lock = open(lockFile.c_str(), O_RDWR | O_CREAT, 0644);
  if (lock < 0) throw std::runtime_error("cannot open " + lockFile.string());
  // The first run of a Wine version takes a while: say what it is doing.
  if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
    std::cerr << "migsim: waiting for another migsim that is making the Wine prefix template "
              << prefix.string() << "\n";
    flock(lock, LOCK_EX);
  }
  try {
    if (!fs::exists(ready, ec)) {
      auto start = std::chrono::steady_clock::now();
      std::cerr << "migsim: making the Wine prefix template " << prefix.string()
                << " with wineboot -i (once for this Wine version; about 15 s)...\n";
      std::string pattern = (root / (prefix.filename().string() + ".making-XXXXXX")).string();
      if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create " + pattern);
      fs::path making = pattern;
      fs::remove(making);  // wineboot makes the folder itself
      fs::path log = scratch / "wineboot.log";
      std::vector<std::string> env = WineEnvironment(making, "C.UTF-8", scratch / "t");
      int status = RunToEnd({"wineboot", "-i"}, env, log);
      RunToEnd({"wineserver", "-w"}, env, log);
      if (status != 0 || !fs::exists(making / "system.reg") ||
          !fs::exists(making / "drive_c" / "windows" / "system32" / "kernel32.dll")) {
        fs::remove_all(making, ec);
        throw std::runtime_error("'wineboot -i' could not make a Wine prefix" + LogTail(log));
      }
      std::ofstream(making / "migsim-template-ready") << "made by migsim with wineboot -i\n";
      fs::remove_all(prefix, ec);
      fs::rename(making, prefix);
      std::cerr << "migsim: the Wine prefix template is ready ("
                << std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::steady_clock::now() - start).count()
                << " s)\n";
    }
  } catch (...) {
    flock(lock, LOCK_UN);
    close(lock);
    throw;
  }
  flock(lock, LOCK_UN);
  close(lock);
  return prefix;
}

// Every path below a folder, links not followed, with "/" after folders.
std::set<std::string> Listing(const fs::path& root) {
  std::set<std::string> paths;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    std::string rel = fs::relative(it->path(), root).string();
    paths.insert(it->is_directory() && !it->is_symlink() ? rel + "/" : rel);
  }
  return paths;
}

// An entry of a folder whose name equals `name` without regard to ASCII case.
fs::path FindNoCase(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (EqualNoCase(e.path().filename().string(), name)) return e.path();
  return fs::path();
}

// A registry key as the image holds it: its path below HKEY_LOCAL_MACHINE and its values.
struct KeyDump {
  bool exists = false;
  // name -> (type, data); names compared as the registry does is not needed here: both sides
  // give back the names they were given.
  std::vector<std::pair<std::string, std::pair<uint32_t, std::string>>> values;
};

// The image's keys and values, in the stand-in's order, read through the stand-in.
void WalkStandIn(HKEY key, const std::string& path, std::vector<std::string>* keys,
                 std::map<std::string, KeyDump>* dumps) {
  keys->push_back(path);
  KeyDump& dump = (*dumps)[path];
  dump.exists = true;
  for (DWORD i = 0;; ++i) {
    char name[16384];
    DWORD nameSize = sizeof name, type = 0, size = 0;
    if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
      break;
    std::string valueName(name, nameSize);
    std::string data(size, '\0');
    DWORD t = 0;
    if (RegQueryValueExA(key, valueName.c_str(), nullptr, &t,
                         reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS)
      continue;
    data.resize(size);
    dump.values.push_back({valueName, {t, data}});
  }
  for (DWORD i = 0;; ++i) {
    char name[1024];
    DWORD nameSize = sizeof name;
    if (RegEnumKeyExA(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    std::string sub(name, nameSize);
    HKEY child;
    if (RegOpenKeyExA(key, sub.c_str(), 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
    WalkStandIn(child, path.empty() ? sub : path + "\\" + sub, keys, dumps);
    RegCloseKey(child);
  }
}

// setuphost.exe under Wine, spoken to over two pipes.
class SetupHostProcess {
 public:
  void Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const fs::path& cwd, const fs::path& log) {
    log_ = log;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("cannot make pipes for setuphost");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("cannot start wine");
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) dup2(fd, 2);
      if (chdir(cwd.c_str()) != 0) _exit(127);
      std::vector<char*> a, e;
      for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      for (const std::string& s : env) e.push_back(const_cast<char*>(s.c_str()));
      e.push_back(nullptr);
      execvpe(a[0], a.data(), e.data());
      _exit(127);
    }
    KillOnInterrupt(pid_);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }

  bool Running() const { return pid_ > 0; }

  std::string ReadLine(const std::string& what) {
    for (;;) {
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      pollfd p{from_, POLLIN, 0};
      int r = poll(&p, 1, AnswerTimeoutMs);
      if (r == 0) throw std::runtime_error("setuphost.exe gave no answer to " + what + LogTail(log_));
      if (r < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error("cannot wait for setuphost.exe");
      }
      char chunk[65536];
      ssize_t n = read(from_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        throw std::runtime_error("setuphost.exe ended during " + what + ExitText() + LogTail(log_));
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Sends one command and returns the words of its answer; "err" answers are returned too.
  std::vector<std::string> Ask(const std::string& command) {
    std::string line = command + "\n";
    const char* p = line.data();
    size_t left = line.size();
    std::string what = command.substr(0, command.find(' '));
    while (left) {
      ssize_t n = write(to_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        throw std::runtime_error("setuphost.exe ended before " + what + ExitText() + LogTail(log_));
      p += n;
      left -= static_cast<size_t>(n);
    }
    std::vector<std::string> words = Words(ReadLine(what));
    if (words.empty() || (words[0] != "ok" && words[0] != "err"))
      throw std::runtime_error("setuphost.exe answered " + what + " with something else");
    return words;
  }

  void Stop() {
    if (pid_ <= 0) return;
    if (to_ >= 0) {
      (void)!write(to_, "quit\n", 5);
      close(to_);
      to_ = -1;
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ForgetChild(pid_);
    pid_ = -1;
    if (from_ >= 0) close(from_);
    from_ = -1;
  }

  ~SetupHostProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Stop();
    }
  }

 private:
  std::string ExitText() {
    if (pid_ <= 0) return "";
    int status = 0;
    if (waitpid(pid_, &status, 0) == pid_) {
      ForgetChild(pid_);
      pid_ = -1;
      if (WIFEXITED(status)) return " (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
      if (WIFSIGNALED(status)) return " (signal " + std::to_string(WTERMSIG(status)) + ")";
    }
    return "";
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
  fs::path log_;
};

uint32_t Code(const std::vector<std::string>& answer, const std::string& what) {
  if (answer.size() < 2 || answer[0] != "ok")
    throw std::runtime_error("setuphost.exe could not call " + what);
  return static_cast<uint32_t>(std::stoul(answer[1]));
}

class WinePlatform : public SetupPlatform {
 public:
  void SetupMachine(const EngineRun& run) override {
    const MachineImage& image = *run.image;
    image_ = &image;
    codePage_ = image.codePage;
    std::string locale = WineLocaleFor(codePage_);
    if (locale.empty())
      throw std::runtime_error("the Wine engine knows no Unix locale that gives Wine code page " +
                               std::to_string(codePage_) +
                               " (it knows 874, 932, 936, 949, 950 and 1250 to 1258); rehearse this machine "
                               "with the native engine");
    if (run.setupHostPath.empty() || !fs::is_regular_file(run.setupHostPath))
      throw std::runtime_error("cannot find setuphost.exe (" + run.setupHostPath +
                               "); build the windows preset or give --setuphost PATH");
    if (run.workFolder.empty()) throw std::runtime_error("the Wine engine needs a work folder");

    wine_ = run.workFolder / "wine";
    fs::create_directories(wine_);
    log_ = wine_ / "wine.log";
    fs::path templ = TemplatePrefix(wine_);

    // The run's own prefix: the template's registry, and drives of the machine only.
    prefix_ = wine_ / "prefix";
    fs::create_directories(prefix_ / "dosdevices");
    for (const char* f : {"system.reg", "user.reg", "userdef.reg", ".update-timestamp"})
      if (fs::exists(templ / f)) fs::copy_file(templ / f, prefix_ / f);
    fs::path driveC;
    std::set<char> used;
    for (const auto& [letter, folder] : run.drives.drives) {
      char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
      fs::create_directory_symlink(fs::absolute(folder), prefix_ / "dosdevices" / (std::string(1, lower) + ":"));
      used.insert(lower);
      if (lower == 'c') driveC = folder;
    }
    if (driveC.empty()) {
      // Wine cannot start without a C:. An empty one stands in; the machine has none.
      driveC = wine_ / "drive-c";
      fs::create_directories(driveC);
      fs::create_directory_symlink(driveC, prefix_ / "dosdevices" / "c:");
      used.insert('c');
    }
    char toolLetter = 0;
    for (char l = 'z'; l >= 'd'; --l)
      if (!used.count(l)) {
        toolLetter = l;
        break;
      }
    if (!toolLetter) throw std::runtime_error("the machine leaves no drive letter for setuphost");
    fs::path tools = wine_ / "tools";
    fs::create_directories(tools);
    fs::copy_file(run.setupHostPath, tools / "setuphost.exe");
    std::string dllName = fs::path(run.modulePath).filename().string();
    if (dllName.empty() || !std::all_of(dllName.begin(), dllName.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
        }))
      dllName = "MIGRATE.dll";
    fs::copy_file(run.modulePath, tools / dllName);
    fs::create_directory_symlink(tools, prefix_ / "dosdevices" / (std::string(1, toolLetter) + ":"));
    moduleWindowsPath_ = std::string(1, static_cast<char>(std::toupper(toolLetter))) + ":\\" + dllName;

    // What the drives hold before Wine touches them.
    std::vector<std::pair<fs::path, std::set<std::string>>> listings;
    for (const auto& [letter, folder] : run.drives.drives) listings.push_back({folder, Listing(folder)});
    // Wine's system32 for the start of the process, under C:\windows. Whatever the image
    // holds under those names waits outside the drives meanwhile, so that no name of the
    // engine's own can meet one of the image's: a C:\windows that is no folder (the Windows
    // folder lies elsewhere) and the image's own system32.
    fs::path windows = FindNoCase(driveC, "windows");
    fs::path windowsHeld, windowsAside;
    if (!windows.empty() && (fs::is_symlink(windows) || !fs::is_directory(windows))) {
      windowsHeld = windows;
      windowsAside = wine_ / "aside-windows";
      fs::rename(windowsHeld, windowsAside);
      windows.clear();
    }
    bool madeWindows = false;
    if (windows.empty()) {
      windows = driveC / "windows";
      fs::create_directory(windows);
      madeWindows = true;
    }
    fs::path system32 = FindNoCase(windows, "system32");
    fs::path aside;
    if (!system32.empty()) {
      aside = wine_ / "aside-system32";
      fs::rename(system32, aside);
    }
    fs::path link = windows / "system32";
    fs::create_directory_symlink(templ / "drive_c" / "windows" / "system32", link);

    env_ = WineEnvironment(prefix_, locale, wine_ / "t");
    process_.Start({"wine", (tools / "setuphost.exe").string()}, env_, tools, log_);
    std::vector<std::string> ready;
    std::string readyError;
    try {
      ready = Words(process_.ReadLine("its start"));
    } catch (const std::exception& e) {
      readyError = e.what();
    }

    // Wine's start-up files go again; the drives are the machine's alone from here on.
    std::error_code ec;
    fs::remove(link, ec);
    if (!aside.empty()) fs::rename(aside, system32);
    if (madeWindows) fs::remove_all(windows, ec);
    if (!windowsHeld.empty()) fs::rename(windowsAside, windowsHeld);
    for (const auto& [folder, before] : listings) {
      std::set<std::string> now = Listing(folder);
      std::vector<std::string> extra;
      for (const std::string& p : now)
        if (!before.count(p)) extra.push_back(p);
      std::sort(extra.rbegin(), extra.rend());  // the deepest first
      for (const std::string& p : extra) fs::remove_all(folder / p, ec);
      if (Listing(folder) != before)
        throw std::runtime_error("cannot give back " + folder.string() +
                                 " as it was before Wine started");
    }
    if (!readyError.empty()) throw std::runtime_error(readyError);
    if (ready.size() != 2 || ready[0] != "ready")
      throw std::runtime_error("setuphost.exe did not start under Wine" + LogTail(log_));
    if (ready[1] != std::to_string(codePage_))
      throw std::runtime_error("Wine runs this machine in code page " + ready[1] + ", not " +
                               std::to_string(codePage_) + ": the locale " + locale +
                               " is missing (scripts/setup-machine.sh makes it with localedef)");

    // The image's registry, value by value through RegSetValueExA, so that every type and
    // every byte arrives as it is. NT Setup's two values are Wine's own in the template:
    // they go first, so that the machine holds only what the image and NT Setup give it.
    Ask("regdel " + Hex(SystemRootKey) + " " + Hex("SystemRoot"));
    Ask("regdel " + Hex(ShellFoldersKey) + " " + Hex("Common Templates"));
    ReadImageRegistry(run);
    for (const std::string& key : imageKeys_) {
      const KeyDump& dump = imageDumps_[key];
      if (key.empty()) continue;
      Expect(Ask("regkey " + Hex(key)), "create HKLM\\" + key);
      for (const auto& [name, value] : dump.values)
        Expect(Ask("regset " + Hex(key) + " " + Hex(name) + " " + std::to_string(value.first) +
                   " " + Hex(value.second)),
               "set a value of HKLM\\" + key);
    }
    watchedKeys_ = imageKeys_;
    for (const char* k : {SystemRootKey, ShellFoldersKey})
      if (std::find(watchedKeys_.begin(), watchedKeys_.end(), k) == watchedKeys_.end())
        watchedKeys_.push_back(k);
    for (const std::string& key : watchedKeys_) pre_[key] = Dump(key);
  }

  // Wine is an NT-family system: the image's text reached its registry converted through the
  // code page already. Until NT Setup's step the machine is the Windows 9x one, so what is read
  // of it then (the folder values before the upgrade) comes from the image as that machine
  // holds it, kept in the stand-in's 9x personality.
  bool KeyExists(const char* subKey) override {
    if (!upgraded_) {
      HKEY key;
      if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
      RegCloseKey(key);
      return true;
    }
    return Dump(subKey).exists;
  }

  bool ReadValue(const char* subKey, const char* name, uint32_t* type,
                 std::string* data) override {
    if (!upgraded_) return ReadStandIn(subKey, name, type, data);
    std::vector<std::string> a = Ask("regget " + Hex(subKey) + " " + Hex(name));
    if (a[0] != "ok" || a.size() != 3) return false;
    *type = static_cast<uint32_t>(std::stoul(a[1]));
    return Unhex(a[2], data);
  }

  void UpgradeRegistryToNt() override {
    upgraded_ = true;
    HostResetMachine();
  }

  void SetString(const char* subKey, const char* name, const std::string& text) override {
    Expect(Ask("regset " + Hex(subKey) + " " + Hex(name) + " " + std::to_string(REG_SZ) + " " +
               Hex(std::string(text.c_str(), text.size() + 1))),
           std::string("set ") + name + " under HKLM\\" + subKey);
  }

  void EnterFolder(const std::string& ansiPath) override {
    std::vector<std::string> a = Ask("chdir " + Hex(ansiPath));
    if (a[0] != "ok")
      throw std::runtime_error("cannot make the working directory current under Wine (error " +
                               (a.size() > 1 ? a[1] : "?") + ")");
  }

  bool Load(const std::string&, ModuleLoad* load) override {
    load->attempted = true;
    std::vector<std::string> a = Ask("load " + Hex(moduleWindowsPath_));
    if (a[0] == "err") {
      load->error = a.size() > 1 ? static_cast<uint32_t>(std::stoul(a[1])) : 0;
      return false;
    }
    load->loaded = true;
    for (size_t i = 1; i < a.size(); ++i) load->missing.push_back(a[i]);
    if (!load->missing.empty()) {
      load->unloaded = Unload();
      return false;
    }
    return true;
  }

  bool Unload() override {
    std::vector<std::string> a = Ask("unload");
    return a.size() > 1 && a[1] == "1";
  }

  RawIdentity QueryVersion() override {
    std::vector<std::string> a = Ask("queryversion");
    if (a.size() != 10 || a[0] != "ok") throw std::runtime_error("setuphost.exe could not call QueryVersion");
    RawIdentity raw;
    raw.result = static_cast<uint32_t>(std::stoul(a[1]));
    raw.productIdGiven = a[2] != "-";
    Unhex(a[2], &raw.productId);
    raw.version = static_cast<uint32_t>(std::stoul(a[3]));
    if (raw.result != ERROR_SUCCESS) return raw;  // Setup reads nothing more of it
    if (a[4] != "-") {
      raw.codePagesGiven = true;
      if (a[4] != "~")
        for (const std::string& n : SplitComma(a[4])) raw.codePages.push_back(std::stoi(n));
    }
    if (a[5] != "-") {
      raw.fileNamesGiven = true;
      if (a[5] != "~")
        for (const std::string& h : SplitComma(a[5])) {
          std::string name;
          Unhex(h, &name);
          raw.fileNames.push_back(name);
        }
    }
    if (a[6] != "-") {
      raw.vendorGiven = true;
      Unhex(a[6], &raw.company);
      Unhex(a[7], &raw.supportNumber);
      Unhex(a[8], &raw.supportUrl);
      Unhex(a[9], &raw.instructions);
    }
    return raw;
  }

  uint32_t Initialize9x(const std::string& workingDirectory, const std::string& sources,
                        const std::string& media) override {
    return Code(Ask("init9x " + Hex(workingDirectory) + " " + Hex(sources) + " " + Hex(media)),
                "Initialize9x");
  }
  uint32_t MigrateUser9x(const std::string& answerFile, const std::string& user) override {
    return Code(Ask("user9x " + Hex(answerFile) + " " + Hex(user)), "MigrateUser9x");
  }
  uint32_t MigrateSystem9x(const std::string& answerFile) override {
    return Code(Ask("system9x " + Hex(answerFile)), "MigrateSystem9x");
  }
  uint32_t InitializeNT(const std::string& workingDirectory, const std::string& sources) override {
    return Code(Ask("initnt " + Hex(workingDirectory) + " " + Hex(sources)), "InitializeNT");
  }
  uint32_t MigrateUserNT(const std::string& user) override {
    return Code(Ask("usernt " + Hex(user)), "MigrateUserNT");
  }
  uint32_t MigrateSystemNT() override { return Code(Ask("systemnt"), "MigrateSystemNT"); }

  // The image's registry in the stand-in, changed as Wine's changed between the first call of
  // the module and now: so the after-state holds the image's keys and NT Setup's values, and
  // none of the keys Wine keeps for itself.
  std::string RegistryAfter() override {
    std::map<std::string, KeyDump> post;
    for (const std::string& key : watchedKeys_) post[key] = Dump(key);
    HostResetMachine();
    // Wine's bytes as Wine gives them: the stand-in converts nothing while it holds them.
    HostSetPersonality(HostPersonality::Windows9x);
    HostSetAnsiCodePage(codePage_);
    std::string error;
    if (!HostRegistryImport(image_->registry, &error))
      throw std::runtime_error("registry.reg: " + error);
    for (const std::string& key : watchedKeys_) {
      const KeyDump& before = pre_[key];
      const KeyDump& after = post[key];
      if (before.exists && !after.exists) {
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());
        continue;
      }
      if (!after.exists) continue;
      HKEY h;
      if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_ALL_ACCESS, nullptr, &h, nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("the stand-in cannot hold HKLM\\" + key);
      // Every value the run changed, and every value of the image as Wine holds it now, also
      // one the run left alone: Wine converted the image's text when it was set, as NT Setup
      // converts the old machine's registry. Wine's own values stay out.
      auto image = imageDumps_.find(key);
      for (const auto& [name, value] : after.values) {
        auto named = [&n = name](const auto& v) { return v.first == n; };
        auto same = std::find_if(before.values.begin(), before.values.end(), named);
        bool ofImage = image != imageDumps_.end() &&
                       std::any_of(image->second.values.begin(), image->second.values.end(), named);
        if (same != before.values.end() && same->second == value && !ofImage) continue;
        RegSetValueExA(h, name.c_str(), 0, value.first,
                       reinterpret_cast<const BYTE*>(value.second.data()),
                       static_cast<DWORD>(value.second.size()));
      }
      for (const auto& [name, value] : before.values) {
        auto still = std::find_if(after.values.begin(), after.values.end(),
                                  [&n = name](const auto& v) { return v.first == n; });
        if (still == after.values.end()) RegDeleteValueA(h, name.c_str());
      }
      RegCloseKey(h);
    }
    return HostRegistryExport();
  }

  void Finish() override {
    if (process_.Running()) process_.Stop();
    if (!env_.empty()) {
      // The prefix's server ends now rather than after its few seconds of grace.
      RunToEnd({"wineserver", "-k"}, env_, log_);
      RunToEnd({"wineserver", "-w"}, env_, log_);
    }
  }

 private:
  std::vector<std::string> Ask(const std::string& command) { return process_.Ask(command); }

  static void Expect(const std::vector<std::string>& answer, const std::string& what) {
    if (answer[0] != "ok")
      throw std::runtime_error("under Wine, cannot " + what + " (error " +
                               (answer.size() > 1 ? answer[1] : "?") + ")");
  }

  KeyDump Dump(const std::string& key) {
    std::vector<std::string> a = Ask("regdump " + Hex(key));
    KeyDump dump;
    if (a.size() < 2 || a[1] == "0") return dump;
    dump.exists = true;
    size_t n = a.size() > 2 ? std::stoul(a[2]) : 0;
    for (size_t i = 0; i < n; ++i) {
      std::vector<std::string> v = Words(process_.ReadLine("regdump"));
      if (v.size() != 3) throw std::runtime_error("setuphost.exe sent a broken value line");
      std::string name, data;
      Unhex(v[0], &name);
      Unhex(v[2], &data);
      dump.values.push_back({name, {static_cast<uint32_t>(std::stoul(v[1])), data}});
    }
    return dump;
  }

  // The image's registry in the stand-in as the Windows 9x machine holds it; it stays there
  // until NT Setup's step.
  void ReadImageRegistry(const EngineRun& run) {
    if (!TakeImportedRegistry(run)) {
      HostResetMachine();
      HostSetPersonality(HostPersonality::Windows9x);
      HostSetAnsiCodePage(run.image->codePage);
      std::string error;
      if (!HostRegistryImport(run.image->registry, &error))
        throw std::runtime_error("registry.reg: " + error);
    }
    WalkStandIn(HKEY_LOCAL_MACHINE, "", &imageKeys_, &imageDumps_);
  }

  static bool ReadStandIn(const char* subKey, const char* name, uint32_t* type, std::string* data) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD t = 0, size = 0;
    bool ok = RegQueryValueExA(key, name, nullptr, &t, nullptr, &size) == ERROR_SUCCESS;
    if (ok) {
      data->assign(size, '\0');
      ok = RegQueryValueExA(key, name, nullptr, &t, reinterpret_cast<BYTE*>(data->data()), &size) ==
           ERROR_SUCCESS;
      data->resize(size);
    }
    RegCloseKey(key);
    *type = t;
    return ok;
  }

  const MachineImage* image_ = nullptr;
  bool upgraded_ = false;
  unsigned codePage_ = 1252;
  fs::path wine_, prefix_, log_;
  std::vector<std::string> env_;
  std::string moduleWindowsPath_;
  SetupHostProcess process_;
  std::vector<std::string> imageKeys_;
  std::map<std::string, KeyDump> imageDumps_;
  std::vector<std::string> watchedKeys_;
  std::map<std::string, KeyDump> pre_;
};

}  // namespace

EngineResult RunWineEngine(const EngineRun& run, Report* report) {
  report->engine = "wine";
  WinePlatform platform;
  return PlaySetup(run, &platform, report);
}

void PrepareWineTemplate() {
  std::string pattern = (fs::temp_directory_path() / "migsim-wine-prepare-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  fs::path scratch = pattern;
  try {
    TemplatePrefix(scratch);
  } catch (...) {
    std::error_code ec;
    fs::remove_all(scratch, ec);
    throw;
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
}

}  // namespace migsim
