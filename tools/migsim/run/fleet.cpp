#include "migsim/run/fleet.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "migsim/base/cleanup.h"
#include "migsim/base/files.h"
#include "migsim/base/json.h"
#include "migsim/base/maker.h"
#include "migsim/base/process.h"
#include "migsim/base/text_codec.h"
#include "migsim/image/registry_facts.h"
#include "migsim/report/stamp.h"

namespace fs = std::filesystem;

namespace migsim {

namespace {

// One engine's report into the entry; `engine` prefixes its failures and warnings.
void TakeOneReport(const Json& r, const std::string& engine, FleetEntry* e) {
  std::string prefix = engine.empty() ? "" : engine + ": ";
  for (const Json& f : r.at("failures")) e->failures.push_back(prefix + f.get<std::string>());
  for (const Json& w : r.at("warningDetails")) {
    e->warningIds.push_back(w.at("id").get<std::string>());
    e->warnings.push_back(prefix + w.at("text").get<std::string>());
    e->accepted.push_back(w.contains("accepted") && w.at("accepted").get<bool>());
  }
}

// Reads the report a run left; false when there is none or it is not a report.
bool TakeReport(const fs::path& folder, FleetEntry* e) {
  e->reportText = ReadFileOrEmpty(folder / "report.txt");
  std::string json = ReadFileOrEmpty(folder / "comparison.json");
  return TakeReportJson(json.empty() ? ReadFileOrEmpty(folder / "report.json") : json, e);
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

// "FAILED    " and the like: the outcome as the lines show it.
std::string Label(const std::string& outcome) {
  std::string l = outcome == "passed"      ? "passed"
                  : outcome == "declined"  ? "declined"
                  : outcome == "failed"    ? "FAILED"
                  : outcome == "disagreed" ? "DISAGREED"
                                           : "REFUSED";
  return l + std::string(l.size() < 10 ? 10 - l.size() : 1, ' ');
}

}  // namespace

std::string FleetLine(const FleetEntry& e) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f s", e.seconds);
  std::string l = Label(e.outcome) + e.image;
  std::string reason = e.Reason();
  if (!reason.empty()) l += ": " + reason;
  if (!e.warnings.empty()) l += ", " + Plural(e.warnings.size(), "warning");
  if (e.both) l += " [native " + e.nativeVerdict + ", wine " + e.wineVerdict + "]";
  return l + "  (" + seconds + ")";
}

namespace {

using Clock = std::chrono::steady_clock;

struct Running {
  size_t index;
  fs::path folder;
  Clock::time_point start;
  bool stopped = false;  // past the time limit: SIGTERM sent at `stoppedAt`
  Clock::time_point stoppedAt;
  int pidfd = -1;  // readable once the run has ended; -1 without process file descriptors
};

// How long a run stopped at its time limit has to clean up before it is killed.
constexpr std::chrono::seconds StopGrace{5};

}  // namespace

bool TakeReportJson(const std::string& json, FleetEntry* e) {
  e->reportJson = json;
  if (e->reportJson.empty()) return false;
  try {
    const Json doc = ParseJson(e->reportJson);
    // A comparison of both engines, or one engine's report.
    e->both = doc.is_object() && doc.value("schema", "") == "migsim-comparison/1";
    const Json& r = e->both ? doc.at("reports").at("native") : doc;
    if (e->both) {
      e->outcome = doc.at("outcome").get<std::string>();
      e->nativeVerdict = doc.at("verdicts").at("native").get<std::string>();
      e->wineVerdict = doc.at("verdicts").at("wine").get<std::string>();
      TakeOneReport(r, "native", e);
      TakeOneReport(doc.at("reports").at("wine"), "wine", e);
      for (const Json& d : doc.at("differences"))
        if (d.at("known").is_null())
          e->differences.push_back(d.at("what").get<std::string>() + ": native " +
                                   d.at("native").get<std::string>() + "; wine " +
                                   d.at("wine").get<std::string>());
    } else {
      e->outcome = r.at("verdict").get<std::string>();
      TakeOneReport(r, "", e);
    }
    e->module = r.at("module").get<std::string>();
    if (!r.at("moduleSha256").is_null()) e->moduleSha256 = r.at("moduleSha256").get<std::string>();
    if (!r.at("moduleVersion").is_null())
      e->moduleVersion = r.at("moduleVersion").get<std::string>();
    e->migsimVersion = r.at("migsimVersion").get<std::string>();
    e->date = r.at("date").get<std::string>();
  } catch (const std::exception& x) {
    e->error = std::string("its report cannot be read: ") + x.what();
    return false;
  }
  return e->outcome == "passed" || e->outcome == "declined" || e->outcome == "failed" ||
         (e->both && e->outcome == "disagreed");
}

std::vector<size_t> ShardPositions(size_t named, unsigned k, unsigned n) {
  std::vector<size_t> positions;
  if (k == 0 || n == 0 || k > n) return positions;
  for (size_t p = k - 1; p < named; p += n) positions.push_back(p);
  return positions;
}

void CountOutcome(const FleetEntry& e, FleetResult* result) {
  if (e.outcome == "passed")
    ++result->passed;
  else if (e.outcome == "declined")
    ++result->declined;
  else if (e.outcome == "failed")
    ++result->failed;
  else if (e.outcome == "disagreed")
    ++result->disagreed;
  else
    ++result->refused;
}

std::string CleanText(const std::string& text) {
  std::string out;
  for (char c : ValidUtf8(text)) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t' && c != '\n') || u == 0x7F)
      out += "\xEF\xBF\xBD";
    else
      out += c;
  }
  return out;
}

std::string FleetEntry::Reason() const {
  auto more = [](const std::vector<std::string>& v) {
    return v.empty()
               ? std::string()
               : v[0] + (v.size() > 1 ? " (and " + std::to_string(v.size() - 1) + " more)" : "");
  };
  if (outcome == "failed") return more(failures);
  if (outcome == "disagreed") return more(differences);
  if (outcome == "refused") return FirstLine(error);
  return "";
}

std::string FleetResult::Tally() const {
  std::string t = std::to_string(passed) + " passed, " + std::to_string(failed) + " failed, " +
                  std::to_string(declined) + " declined";
  if (disagreed) t += ", " + std::to_string(disagreed) + " disagreed";
  if (refused) t += ", " + std::to_string(refused) + " refused";
  return t;
}

std::string NotPassedSummary(const FleetResult& result) {
  std::string s;
  for (const FleetEntry& e : result.entries)
    if (e.outcome == "failed" || e.outcome == "disagreed" || e.outcome == "refused")
      s += "  " + Label(e.outcome) + e.image + ": " + e.Reason() + "\n";
  return s.empty() ? s : "Not passed:\n" + s;
}

int FleetResult::ExitStatus() const {
  return failed || disagreed ? 1 : refused || Rehearsed() == 0 ? 2 : 0;
}

FleetResult RunFleet(const FleetOptions& options, std::ostream& lines) {
  FleetResult result;
  result.date = RunDate();
  result.entries.resize(options.images.size());

  // The runs' reports: removed at the end, and on SIGINT, SIGTERM or SIGHUP, which also end the
  // runs still going; a later run removes what a killed one left.
  InstallInterruptCleanup();
  RemoveTemporaryLeftovers();
  MarkedFolder reports(fs::temp_directory_path(), FleetReports.prefix, FleetReports.marker);
  struct {
    fs::path p;
  } cleanup{reports.path()};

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
      SpawnRequest run;
      run.argv = args;
      run.fds = {ChildFd::Open(0, "/dev/null", O_RDONLY),
                 ChildFd::Open(1, folder / "stdout", O_WRONLY | O_CREAT | O_TRUNC),
                 ChildFd::Open(2, errFile, O_WRONLY | O_CREAT | O_TRUNC)};
      run.killOnInterrupt = true;
      pid_t pid = -1;
      try {
        pid = Spawn(run);
      } catch (const std::runtime_error& x) {
        // A run that cannot start is refused like one that starts and fails at once.
        FleetEntry& e = result.entries[index];
        e.image = options.images[index];
        e.status = 126;
        e.outcome = "refused";
        e.error = x.what();
        ++result.refused;
        lines << FleetLine(e) << "\n";
        continue;
      }
      int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
      running[pid] = Running{index, folder, Clock::now(), false, {}, pidfd};
    }
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);  // the first run to end, whichever it is
    if (pid < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("waiting for a run: ") + strerror(errno));
    }
    if (pid == 0) {
      // None ended: a run past the time limit is asked to stop (it removes its working copy),
      // and killed when it has not ended a little later.
      Clock::time_point now = Clock::now();
      for (auto& [child, r] : running) {
        if (!r.stopped && options.timeLimitSeconds &&
            now - r.start > std::chrono::seconds(options.timeLimitSeconds)) {
          r.stopped = true;
          r.stoppedAt = now;
          kill(child, SIGTERM);
        } else if (r.stopped && now - r.stoppedAt > StopGrace) {
          kill(child, SIGKILL);
        }
      }
      // Woken by the first run to end rather than at the next step of a clock, so that short
      // runs follow each other without a gap; the time limits are looked at every 100 ms.
      std::vector<pollfd> ends;
      for (const auto& [child, r] : running)
        if (r.pidfd >= 0) ends.push_back({r.pidfd, POLLIN, 0});
      if (ends.size() == running.size())
        poll(ends.data(), ends.size(), 100);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    auto it = running.find(pid);
    if (it == running.end()) continue;
    ForgetChild(pid);
    Running r = it->second;
    if (r.pidfd >= 0) close(r.pidfd);
    running.erase(it);
    FleetEntry& e = result.entries[r.index];
    e.image = options.images[r.index];
    e.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - r.start).count();
    e.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::string err = ReadFileOrEmpty(r.folder / "stderr");
    bool reported = !r.stopped && (e.status == 0 || e.status == 1) && TakeReport(r.folder, &e);
    if (r.stopped) {
      // A rehearsal that does not end is a fault of what is rehearsed (a module that hangs)
      // as much as of the image: failed, with the reason.
      e.outcome = "failed";
      e.failures = {"the rehearsal did not end within the time limit of " +
                    std::to_string(options.timeLimitSeconds) + " s (--time-limit) and was stopped"};
    } else if (!reported) {
      e.outcome = "refused";
      if (WIFSIGNALED(status))
        e.error = err + "the run ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
                  strsignal(WTERMSIG(status)) + ")";
      else if (e.error.empty())
        e.error = err.empty()
                      ? "the run ended with status " + std::to_string(e.status) + " and no report"
                      : err;
    }
    CountOutcome(e, &result);
    lines << FleetLine(e) << "\n";
    lines.flush();
  }
  return result;
}

}  // namespace migsim
