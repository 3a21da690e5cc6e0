#include "migsim/run/fleet.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "migsim/base/cleanup.h"
#include "migsim/base/json_value.h"
#include "migsim/base/maker.h"
#include "migsim/base/text_codec.h"
#include "migsim/image/registry_facts.h"
#include "migsim/report/stamp.h"

namespace fs = std::filesystem;

namespace migsim {

namespace {

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reads the report a run left; false when there is none or it is not a report.
bool TakeReport(const fs::path& folder, FleetEntry* e) {
  e->reportJson = ReadText(folder / "report.json");
  e->reportText = ReadText(folder / "report.txt");
  if (e->reportJson.empty()) return false;
  try {
    JsonValue r = ParseJson(e->reportJson);
    e->outcome = r["verdict"].str();
    for (const JsonValue& f : r["failures"].items) e->failures.push_back(f.str());
    for (const JsonValue& w : r["warningDetails"].items) {
      e->warningIds.push_back(w["id"].str());
      e->warnings.push_back(w["text"].str());
    }
    e->module = r["module"].str();
    if (!r["moduleSha256"].IsNull()) e->moduleSha256 = r["moduleSha256"].str();
    if (!r["moduleVersion"].IsNull()) e->moduleVersion = r["moduleVersion"].str();
    e->migsimVersion = r["migsimVersion"].str();
    e->date = r["date"].str();
  } catch (const std::exception& x) {
    e->error = std::string("its report cannot be read: ") + x.what();
    return false;
  }
  return e->outcome == "passed" || e->outcome == "declined" || e->outcome == "failed";
}

std::string Plural(size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

std::string FirstLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
  size_t nl = t.rfind('\n');  // the last line says why; earlier ones are context
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

std::string Line(const FleetEntry& e) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f s", e.seconds);
  std::string l;
  if (e.outcome == "passed")
    l = "passed    " + e.image;
  else if (e.outcome == "declined")
    l = "declined  " + e.image;
  else if (e.outcome == "failed")
    l = "FAILED    " + e.image + ": " + (e.failures.empty() ? "" : e.failures[0]) +
        (e.failures.size() > 1 ? " (and " + std::to_string(e.failures.size() - 1) + " more)" : "");
  else
    l = "REFUSED   " + e.image + ": " + FirstLine(e.error);
  if (!e.warnings.empty()) l += ", " + Plural(e.warnings.size(), "warning");
  return l + "  (" + seconds + ")";
}

struct Running {
  size_t index;
  fs::path folder;
  std::chrono::steady_clock::time_point start;
};

}  // namespace

std::string CleanText(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      if (size_t n = Utf8SequenceAt(text, i)) {
        out.append(text, i, n);
        i += n;
      } else {
        out += "\xEF\xBF\xBD";
        ++i;
      }
      continue;
    }
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F)
      out += "\xEF\xBF\xBD";
    else
      out += static_cast<char>(c);
    ++i;
  }
  return out;
}

bool IsTarArchive(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char header[512];
  if (!in.read(header, sizeof header)) return false;
  return std::memcmp(header + 257, "ustar", 5) == 0;
}

std::string FleetResult::Tally() const {
  std::string t = std::to_string(passed) + " passed, " + std::to_string(failed) + " failed, " +
                  std::to_string(declined) + " declined";
  if (refused) t += ", " + std::to_string(refused) + " refused";
  return t;
}

int FleetResult::ExitStatus() const { return failed ? 1 : refused ? 2 : 0; }

FleetResult RunFleet(const FleetOptions& options, std::ostream& lines) {
  FleetResult result;
  result.date = RunDate();
  result.entries.resize(options.images.size());

  // The runs' reports: removed at the end, and on SIGINT, SIGTERM or SIGHUP, which also end the
  // runs still going; a later run removes what a killed one left.
  InstallInterruptCleanup();
  const char prefix[] = "migsim-fleet-", marker[] = ".migsim-fleet";
  RemoveLeftovers(fs::temp_directory_path(), prefix, marker);
  MarkedFolder reports(fs::temp_directory_path(), prefix, marker);
  struct {
    fs::path p;
  } cleanup{reports.path()};

  for (const std::string& s : options.skipped)
    lines << "skipped   " << s << ": a file, neither an image folder nor a tar archive\n";

  std::map<pid_t, Running> running;
  size_t next = 0;
  unsigned jobs = options.jobs ? options.jobs : 1;
  while (next < options.images.size() || !running.empty()) {
    while (next < options.images.size() && running.size() < jobs) {
      size_t index = next++;
      fs::path folder = cleanup.p / std::to_string(index);
      fs::create_directories(folder);
      std::vector<std::string> args = {options.self, "upgrade", options.images[index],
                                       "--reports-to", folder.string()};
      args.insert(args.end(), options.childOptions.begin(), options.childOptions.end());
      fs::path errFile = folder / "stderr";
      lines.flush();
      pid_t pid = fork();
      if (pid < 0) throw std::runtime_error(std::string("cannot start a run: ") + strerror(errno));
      if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int out = open((folder / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || err < 0 || out < 0) _exit(125);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(options.self.c_str(), argv.data());
        dprintf(2, "cannot run %s: %s\n", options.self.c_str(), strerror(errno));
        _exit(126);
      }
      KillOnInterrupt(pid);
      running[pid] = {index, folder, std::chrono::steady_clock::now()};
    }
    int status = 0;
    pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("waiting for a run: ") + strerror(errno));
    }
    auto it = running.find(pid);
    if (it == running.end()) continue;
    ForgetChild(pid);
    Running r = it->second;
    running.erase(it);
    FleetEntry& e = result.entries[r.index];
    e.image = options.images[r.index];
    e.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - r.start).count();
    e.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::string err = ReadText(r.folder / "stderr");
    bool reported = (e.status == 0 || e.status == 1) && TakeReport(r.folder, &e);
    if (!reported) {
      e.outcome = "refused";
      if (WIFSIGNALED(status))
        e.error = err + "the run ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
                  strsignal(WTERMSIG(status)) + ")";
      else if (e.error.empty())
        e.error = err.empty() ? "the run ended with status " + std::to_string(e.status) + " and no report" : err;
    }
    if (e.outcome == "passed") ++result.passed;
    else if (e.outcome == "declined") ++result.declined;
    else if (e.outcome == "failed") ++result.failed;
    else ++result.refused;
    lines << Line(e) << "\n";
    lines.flush();
  }
  return result;
}

}  // namespace migsim
