// The fault sweep over machine images: for each image, the upgrade once without faults to count
// what it does, then once for every allocation, file move, profile write and registry write
// failing alone and failing from there on. Every run is checked (sweep_run.h).
//
//   fault_sweep [--module PATH] [--scratch DIR] [--run-seconds N] [--no-fork] IMAGE...
//
// Each image is swept in a child process, so that a crash is counted and the sweep resumes
// with the next run. Every run is under a time limit (--run-seconds, 30 by default): a run
// past it ends the child as a hang, which is counted as a failed run with the fault it had
// armed, and the sweep resumes with the next run. Its scratch folder is a fresh one of its own
// inside --scratch DIR (TMPDIR by default), removed at the end and on SIGINT, SIGTERM or
// SIGHUP; DIR itself is never removed. Ends with "N passed, N failed" (runs) alone
// on the last line; the exit status is 0 only when every run passed.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "migsim/base/cleanup.h"
#include "sweep_run.h"

namespace fs = std::filesystem;

namespace {

struct Figures {
  uint64_t runs = 0, faults = 0, crashes = 0, hangs = 0, leaks = 0, invariantFailures = 0,
           passed = 0, failed = 0;
  void Add(const Figures& o) {
    runs += o.runs;
    faults += o.faults;
    crashes += o.crashes;
    hangs += o.hangs;
    leaks += o.leaks;
    invariantFailures += o.invariantFailures;
    passed += o.passed;
    failed += o.failed;
  }
};

void Line(FILE* out, const std::string& text) {
  std::fputs(text.c_str(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

// The sweep of one image from run `resume` on (0 is the run without faults), one line per
// event: "start I", "done I FAULTS LEAKY PROBLEMS", "problem I TEXT", then "end".
void SweepImage(const fs::path& image, const std::string& module, const fs::path& scratch,
                unsigned runSeconds, size_t resume, FILE* out) {
  sweep::ImageSweep s(image, image.filename().string(), module, scratch);
  s.SetRunSeconds(runSeconds);
  auto calls = [](const sweep::SideFigures& f) {
    std::string text;
    for (int c = 0; c < HostCallKinds; ++c)
      if (f.calls[c] != 0)
        text += std::string(text.empty() ? " (calls: " : ", ") +
                HostCallName(static_cast<HostCall>(c)) + " " + std::to_string(f.calls[c]);
    return text.empty() ? text : text + ")";
  };
  auto counts = [&calls](const sweep::SideFigures& f) {
    return std::to_string(f.allocations) + " allocations, " + std::to_string(f.io[0]) + " moves, " +
           std::to_string(f.io[1]) + " profile writes, " + std::to_string(f.io[2]) +
           " registry writes" + calls(f);
  };
  auto report = [&](size_t i, const sweep::RunResult& r) {
    bool leaky = false;
    for (const std::string& p : r.problems) leaky = leaky || p.rfind("leak:", 0) == 0;
    Line(out, "done " + std::to_string(i) + " " + std::to_string(r.faultsInjected) + " " +
                  (leaky ? "1" : "0") + " " + std::to_string(r.problems.size()));
    for (const std::string& p : r.problems) {
      std::string flat = p;
      for (char& c : flat)
        if (c == '\n' || c == '\r') c = ' ';
      Line(out, "problem " + std::to_string(i) + " " + flat);
    }
  };
  Line(out, "start 0");
  const sweep::RunResult& base = s.Baseline();
  if (resume == 0) {
    report(0, base);
    Line(out, "verdict " + base.verdict);
    Line(out, "note 9x side: " + counts(base.sides[0]) + "; NT side: " + counts(base.sides[1]));
  }
  std::vector<sweep::FaultPlan> plans = s.Plans();
  Line(out, "plans " + std::to_string(plans.size()));
  for (size_t i = 1; i <= plans.size(); ++i) {
    if (i <= resume) continue;
    Line(out, "start " + std::to_string(i) + " " + sweep::Describe(plans[i - 1]));
    report(i, s.Run(plans[i - 1]));
  }
  Line(out, "end");
}

// What the child's lines told: the run it started and did not finish, if any (the child then
// crashed or hung in it), and whether it got to the end.
struct Collected {
  bool open = false;
  size_t started = 0;
  std::string startedText;
  bool ended = false;
};

// Reads the child's lines into the figures.
Collected Collect(FILE* in, const std::string& name, Figures* f, size_t* plans) {
  char buffer[8192];
  Collected c;
  while (std::fgets(buffer, sizeof buffer, in)) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "start") {
      words >> c.started;
      std::getline(words, c.startedText);
      c.open = true;
    } else if (word == "done") {
      size_t i;
      uint64_t faults, leaky, problems;
      words >> i >> faults >> leaky >> problems;
      c.open = false;
      ++f->runs;
      f->faults += faults;
      if (problems == 0) {
        ++f->passed;
      } else {
        ++f->failed;
        if (leaky) ++f->leaks;
        if (problems > leaky) ++f->invariantFailures;
      }
    } else if (word == "problem") {
      std::cout << "  " << name << " run " << line.substr(8) << "\n";
    } else if (word == "verdict") {
      std::string v;
      words >> v;
      std::cout << "  " << name << ": without faults the rehearsal says " << v << "\n";
    } else if (word == "note") {
      std::cout << "  " << name << ": " << line.substr(5) << "\n";
    } else if (word == "plans") {
      words >> *plans;
    } else if (word == "end") {
      c.ended = true;
    }
  }
  return c;
}

std::string StartedRun(const Collected& c) {
  std::string text = c.startedText.empty() ? " (the run without faults)" : c.startedText;
  return std::to_string(c.started) + text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string module;
#ifdef SWEEP_MODULE_PATH
  module = SWEEP_MODULE_PATH;
#endif
  fs::path scratchParent;
  bool fork = true;
  unsigned runSeconds = sweep::DefaultRunSeconds;
  std::vector<fs::path> images;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--module" && i + 1 < argc)
      module = argv[++i];
    else if (a == "--scratch" && i + 1 < argc)
      scratchParent = argv[++i];
    else if (a == "--no-fork")
      fork = false;
    else if (a == "--run-seconds" && i + 1 < argc)
      runSeconds = static_cast<unsigned>(std::stoul(argv[++i]));
    else if (a.rfind("--", 0) == 0) {
      std::cerr << "unknown option " << a << "\n";
      return 2;
    } else
      images.push_back(a);
  }
  if (images.empty()) {
    std::cerr << "usage: fault_sweep [--module PATH] [--scratch DIR] [--run-seconds N] "
                 "[--no-fork] IMAGE...\n";
    return 2;
  }
  if (scratchParent.empty()) scratchParent = fs::temp_directory_path();
  migsim::InstallInterruptCleanup();
  const char prefix[] = "fault-sweep-", marker[] = ".fault-sweep";
  migsim::RemoveLeftovers(scratchParent, prefix, marker);
  std::optional<migsim::MarkedFolder> folder;
  try {
    folder.emplace(scratchParent, prefix, marker);
  } catch (const std::exception& e) {
    std::cerr << "cannot make a scratch folder: " << e.what() << "\n";
    return 2;
  }
  const fs::path scratch = folder->path();

  Figures total;
  for (fs::path image : images) {
    if (image.filename().empty()) image = image.parent_path();
    std::string name = image.filename().string();
    Figures f;
    size_t resume = 0;
    size_t plans = 0;
    for (int attempt = 0;; ++attempt) {
      if (!fork) {
        // In this process: a crash or a hang ends the sweep itself.
        FILE* pipe = std::tmpfile();
        try {
          SweepImage(image, module, scratch / name, runSeconds, resume, pipe);
        } catch (const std::exception& e) {
          std::cout << "  " << name << ": " << e.what() << "\n";
        }
        std::rewind(pipe);
        Collected c = Collect(pipe, name, &f, &plans);
        std::fclose(pipe);
        if (!c.ended) ++f.failed;
        break;
      }
      int fds[2];
      if (pipe(fds) != 0) return 2;
      std::cout.flush();
      pid_t child = ::fork();
      if (child == 0) {
        close(fds[0]);
        FILE* out = fdopen(fds[1], "w");
        int status = 0;
        try {
          SweepImage(image, module, scratch / name, runSeconds, resume, out);
        } catch (const std::exception& e) {
          Line(out, std::string("problem 0 the sweep could not go on: ") + e.what());
          status = 3;
        }
        std::fclose(out);
        _exit(status);
      }
      close(fds[1]);
      FILE* in = fdopen(fds[0], "r");
      Collected c = Collect(in, name, &f, &plans);
      std::fclose(in);
      int status = 0;
      waitpid(child, &status, 0);
      bool exited = WIFEXITED(status);
      int code = exited ? WEXITSTATUS(status) : -1;
      if (c.ended && exited && code == 0) break;
      if (exited && code == 3) {
        ++f.failed;
        break;
      }
      bool hang = exited && code == sweep::HangExitStatus;
      if (!c.open) {
        // Gone before any run was started or after the last one: count it once and stop.
        std::cout << "  " << name << (hang ? " HUNG" : " CRASHED") << " outside any run\n";
        ++(hang ? f.hangs : f.crashes);
        ++f.failed;
        break;
      }
      std::cout << "  " << name << " run " << StartedRun(c)
                << (hang ? ": HANG (past " + std::to_string(runSeconds) + " s)" : ": CRASHED")
                << "\n";
      ++(hang ? f.hangs : f.crashes);
      ++f.runs;
      ++f.failed;
      // The baseline itself failed, or too many did: the rest cannot be judged.
      if (c.started == 0 || attempt >= 20 || c.started >= plans) break;
      resume = c.started;
    }
    std::cout << name << ": " << f.runs << " runs, " << f.faults << " faults injected, "
              << f.crashes << " crashes, " << f.hangs << " hangs, " << f.leaks << " with leaks, "
              << f.invariantFailures << " with invariant failures\n";
    total.Add(f);
  }
  std::cout << "all images: " << total.runs << " runs, " << total.faults << " faults injected, "
            << total.crashes << " crashes, " << total.hangs << " hangs, " << total.leaks
            << " with leaks, " << total.invariantFailures << " with invariant failures\n";
  std::cout << total.passed << " passed, " << total.failed << " failed" << std::endl;
  return total.failed == 0 ? 0 : 1;
}
