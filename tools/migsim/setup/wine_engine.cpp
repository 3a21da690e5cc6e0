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
//
// The wire to setuphost.exe is setuphost_wire.cpp; the template prefix, the environment and the
// end of the Wine processes are wine_prefix.cpp. This file is the engine's platform: what Setup
// does to the machine, said to setuphost.exe.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "migsim/base/lines.h"
#include "migsim/base/maker.h"
#include "migsim/base/text_codec.h"
#include "migsim/setup/engine.h"
#include "migsim/setup/rehearsal_steps.h"
#include "migsim/setup/setup_platform.h"
#include "migsim/setup/setuphost_wire.h"
#include "migsim/setup/stand_in_registry.h"
#include "migsim/setup/wine_prefix.h"
#include "winhost/host.h"

namespace fs = std::filesystem;

namespace migsim {

namespace {

using wire::Hex;
using wire::SetupHostProcess;
using wire::Unhex;
using wire::Words;

// What the prefix's registry file (system.reg, Wine's own text form, read by Wine's server
// when it starts) can take of the image before Wine starts, instead of one RegSetValueExA a
// value: a whole machine's registry is mostly such keys. Only what gives exactly the bytes
// RegSetValueExA would store, and only where nothing of Wine writes at a process's start:
//  - keys below SOFTWARE\Classes, Enum, or SOFTWARE\<maker> other than Microsoft and Wine
//    (not HARDWARE, which is volatile, nor NT Setup's two keys, whose values go first);
//  - key and value names of printable ASCII without the file's quoting characters;
//  - text values of ASCII bytes only (every ANSI code page widens those to the same UTF-16),
//    every other type as its bytes; no empty value.
bool PlainName(const std::string& name) {
  for (unsigned char c : name)
    if (c < 0x20 || c > 0x7E || c == '\\' || c == '"' || c == '[' || c == ']') return false;
  return true;
}

bool InFileBranch(const std::string& key) {
  // Split at each backslash byte: a part that is not plain ASCII is refused below anyway, so a
  // trail byte split off from its lead byte decides nothing.
  const std::vector<std::string> parts = SplitAt(key, '\\');
  for (const std::string& p : parts)
    if (p.empty() || !PlainName(p)) return false;
  if (parts.size() < 2) return false;
  if (EqualNoCase(parts[0], "Enum")) return true;
  if (!EqualNoCase(parts[0], "SOFTWARE")) return false;
  return !EqualNoCase(parts[1], "Microsoft") && !EqualNoCase(parts[1], "Wine");
}

bool IsText(uint32_t type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// The key in Wine's registry file form, or false when it must go through setuphost.exe.
bool FileSection(
    const std::string& key,
    const std::vector<std::pair<std::string, std::pair<uint32_t, std::string>>>& values,
    std::string* out) {
  if (!InFileBranch(key)) return false;
  std::string text = "\n[";
  for (char c : key) text += c == '\\' ? std::string("\\\\") : std::string(1, c);
  text += "] 0\n";
  static const char digits[] = "0123456789abcdef";
  for (const auto& [name, value] : values) {
    const auto& [type, data] = value;
    if (!PlainName(name) || data.empty() || type > 11) return false;
    text += name.empty() ? std::string("@") : "\"" + name + "\"";
    text += "=hex(" + std::to_string(type) + "):";
    bool first = true;
    for (unsigned char c : data) {
      if (IsText(type) && c > 0x7F) return false;
      // Text is stored widened (UTF-16LE), as RegSetValueExA stores it.
      for (int k = 0; k < (IsText(type) ? 2 : 1); ++k) {
        unsigned char b = k == 0 ? c : 0;
        if (!first) text += ',';
        first = false;
        text += digits[b >> 4];
        text += digits[b & 15];
      }
    }
    text += "\n";
  }
  *out += text;
  return true;
}

// A registry.reg larger than this is large: its preparation for Wine is shown on a terminal.
constexpr size_t LargeRegistryBytes = 1 << 20;

// A line on the console while a long step runs, and its time when it is done; only when the
// console is a terminal, so that logs and reports stay as they are.
class Progress {
 public:
  Progress(bool large, const std::string& what)
      : shown_(large && isatty(2)), start_(std::chrono::steady_clock::now()) {
    if (shown_) std::cerr << "migsim: " << what << "..." << std::flush;
  }
  ~Progress() {
    if (!shown_) return;
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char text[32];
    std::snprintf(text, sizeof text, " %.1f s\n", s);
    std::cerr << text << std::flush;
  }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

 private:
  bool shown_;
  std::chrono::steady_clock::time_point start_;
};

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
    if (RegQueryValueExA(key, valueName.c_str(), nullptr, &t, reinterpret_cast<BYTE*>(data.data()),
                         &size) != ERROR_SUCCESS)
      continue;
    data.resize(size);
    dump.values.push_back({valueName, {t, data}});
  }
  for (DWORD i = 0;; ++i) {
    char name[1024];
    DWORD nameSize = sizeof name;
    if (RegEnumKeyExA(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    std::string sub(name, nameSize);
    HKEY child;
    if (RegOpenKeyExA(key, sub.c_str(), 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
    WalkStandIn(child, path.empty() ? sub : path + "\\" + sub, keys, dumps);
    RegCloseKey(child);
  }
}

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
      throw std::runtime_error(
          "the Wine engine knows no Unix locale that gives Wine code page " +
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
    // What the prefix's registry file can take of the image goes there before Wine starts.
    // Until the registry is in Wine: a line on a terminal for a large one.
    auto progress = std::make_unique<Progress>(image.registry.size() > LargeRegistryBytes,
                                               "preparing the image's registry for Wine");
    ReadImageRegistry(run);
    {
      std::string sections;
      for (const std::string& key : imageKeys_)
        if (!key.empty() && FileSection(key, imageDumps_[key].values, &sections))
          inFile_.insert(key);
      std::ofstream system(prefix_ / "system.reg", std::ios::binary | std::ios::app);
      system << sections;
      if (!system.flush()) throw std::runtime_error("cannot write the Wine prefix's registry");
    }
    fs::path driveC;
    std::set<char> used;
    for (const auto& [letter, folder] : run.drives.drives) {
      char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
      fs::create_directory_symlink(fs::absolute(folder),
                                   prefix_ / "dosdevices" / (std::string(1, lower) + ":"));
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
    fs::create_directory_symlink(tools,
                                 prefix_ / "dosdevices" / (std::string(1, toolLetter) + ":"));
    moduleWindowsPath_ =
        std::string(1, static_cast<char>(std::toupper(toolLetter))) + ":\\" + dllName;

    // What the drives hold before Wine touches them.
    std::vector<std::pair<fs::path, std::set<std::string>>> listings;
    for (const auto& [letter, folder] : run.drives.drives)
      listings.push_back({folder, Listing(folder)});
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

    env_ = WineEnvironment(prefix_, locale, wine_ / "t", WineSession::Skip);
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
    // A key and its values in one command (regput), sent at one go (AskAll).
    std::vector<std::string> commands, keys;
    for (const std::string& key : imageKeys_) {
      const KeyDump& dump = imageDumps_[key];
      if (key.empty() || inFile_.count(key)) continue;
      std::string command = "regput " + Hex(key) + " " + std::to_string(dump.values.size());
      for (const auto& [name, value] : dump.values)
        command += "\n" + Hex(name) + " " + std::to_string(value.first) + " " + Hex(value.second);
      commands.push_back(std::move(command));
      keys.push_back(key);
    }
    std::vector<SetupHostProcess::Answer> answers = process_.AskAll(commands);
    progress.reset();
    for (size_t i = 0; i < answers.size(); ++i) {
      const std::vector<std::string>& a = answers[i].words;
      if (a[0] == "ok") continue;
      bool ofKey = a.size() > 1 && a[1] == "key";
      throw std::runtime_error(std::string("under Wine, cannot ") +
                               (ofKey ? "create HKLM\\" : "set a value of HKLM\\") + keys[i] +
                               " (error " + (a.size() > 2 ? a[2] : "?") + ")");
    }
    // What the run changes is found against the state before it, for the after-state only.
    if (!run.wantRegistryAfter) return;
    watchedKeys_ = imageKeys_;
    for (const char* k : {SystemRootKey, ShellFoldersKey})
      if (std::find(watchedKeys_.begin(), watchedKeys_.end(), k) == watchedKeys_.end())
        watchedKeys_.push_back(k);
    DumpAll(watchedKeys_, &pre_);
  }

  // Wine is an NT-family system: the image's text reached its registry converted through the
  // code page already. Until NT Setup's step the machine is the Windows 9x one, so what is read
  // of it then (the folder values before the upgrade) comes from the image as that machine
  // holds it, kept in the stand-in's 9x personality.
  bool KeyExists(const char* subKey) override {
    if (!upgraded_) return StandInKeyExists(subKey);
    return Dump(subKey).exists;
  }

  bool ReadValue(const char* subKey, const char* name, uint32_t* type, std::string* data) override {
    if (!upgraded_) return ReadStandInValue(subKey, name, type, data);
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
    if (a.size() != 10 || a[0] != "ok")
      throw std::runtime_error("setuphost.exe could not call QueryVersion");
    RawIdentity raw;
    raw.result = static_cast<uint32_t>(std::stoul(a[1]));
    raw.productIdGiven = a[2] != "-";
    Unhex(a[2], &raw.productId);
    raw.version = static_cast<uint32_t>(std::stoul(a[3]));
    if (raw.result != ERROR_SUCCESS) return raw;  // Setup reads nothing more of it
    if (a[4] != "-") {
      raw.codePagesGiven = true;
      if (a[4] != "~")
        for (const std::string& n : SplitAt(a[4], ',')) raw.codePages.push_back(std::stoi(n));
    }
    if (a[5] != "-") {
      raw.fileNamesGiven = true;
      if (a[5] != "~")
        for (const std::string& h : SplitAt(a[5], ',')) {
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
    DumpAll(watchedKeys_, &post);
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
    // The prefix's server ends now rather than after its few seconds of grace.
    if (!env_.empty() && !EndWineProcesses(prefix_)) {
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

  // The keys' dumps at one go (AskAll).
  void DumpAll(const std::vector<std::string>& keys, std::map<std::string, KeyDump>* dumps) {
    std::vector<std::string> commands;
    for (const std::string& key : keys) commands.push_back("regdump " + Hex(key));
    std::vector<SetupHostProcess::Answer> answers = process_.AskAll(commands);
    for (size_t k = 0; k < keys.size(); ++k) {
      const SetupHostProcess::Answer& a = answers[k];
      KeyDump& dump = (*dumps)[keys[k]];
      dump = KeyDump();
      if (a.words.size() < 2 || a.words[1] == "0") continue;
      dump.exists = true;
      for (const std::string& line : a.lines) dump.values.push_back(ValueLine(line));
    }
  }

  static std::pair<std::string, std::pair<uint32_t, std::string>> ValueLine(
      const std::string& line) {
    std::vector<std::string> v = Words(line);
    if (v.size() != 3) throw std::runtime_error("setuphost.exe sent a broken value line");
    std::string name, data;
    Unhex(v[0], &name);
    Unhex(v[2], &data);
    return {name, {static_cast<uint32_t>(std::stoul(v[1])), data}};
  }

  KeyDump Dump(const std::string& key) {
    std::map<std::string, KeyDump> one;
    DumpAll({key}, &one);
    return one[key];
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

  const MachineImage* image_ = nullptr;
  bool upgraded_ = false;
  unsigned codePage_ = 1252;
  fs::path wine_, prefix_, log_;
  std::vector<std::string> env_;
  std::string moduleWindowsPath_;
  SetupHostProcess process_;
  std::vector<std::string> imageKeys_;
  std::set<std::string> inFile_;  // the image's keys the prefix's registry file took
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

}  // namespace migsim
