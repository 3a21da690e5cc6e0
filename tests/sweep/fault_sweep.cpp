// The fault sweep over machine images: for each image, the upgrade once without faults to count
// what it does, then once for every allocation, file move, profile write and registry write
// failing alone and failing from there on. Every run is checked (sweep_run.h).
//
//   fault_sweep [--module PATH] [--scratch DIR] [--no-fork] IMAGE...
//
// Each image is swept in a child process, so that a crash is counted and the sweep resumes
// with the next run. Ends with "N passed, N failed" (runs) alone on the last line; the exit
// status is 0 only when every run passed.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "sweep_run.h"

namespace fs = std::filesystem;

namespace {

struct Figures {
  uint64_t runs = 0, faults = 0, crashes = 0, leaks = 0, invariantFailures = 0, passed = 0,
           failed = 0;
  void Add(const Figures& o) {
    runs += o.runs;
    faults += o.faults;
    crashes += o.crashes;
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
                size_t resume, FILE* out) {
  sweep::ImageSweep s(image, image.filename().string(), module, scratch);
  auto counts = [](const sweep::SideFigures& f) {
    return std::to_string(f.allocations) + " allocations, " + std::to_string(f.io[0]) +
           " moves, " + std::to_string(f.io[1]) + " profile writes, " + std::to_string(f.io[2]) +
           " registry writes";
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

// Reads the child's lines into the figures. Returns the run that was started and not finished
// (a crash), or 0 with *ended when the child got to the end.
size_t Collect(FILE* in, const std::string& name, Figures* f, bool* ended, size_t* plans) {
  char buffer[8192];
  size_t started = 0;
  std::string startedText;
  bool open = false;
  *ended = false;
  while (std::fgets(buffer, sizeof buffer, in)) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "start") {
      words >> started;
      std::getline(words, startedText);
      open = true;
    } else if (word == "done") {
      size_t i;
      uint64_t faults, leaky, problems;
      words >> i >> faults >> leaky >> problems;
      open = false;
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
      *ended = true;
    }
  }
  if (open) {
    std::cout << "  " << name << " run " << started << " CRASHED:" << startedText << "\n";
    return started;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string module;
#ifdef SWEEP_MODULE_PATH
  module = SWEEP_MODULE_PATH;
#endif
  fs::path scratch;
  bool fork = true;
  std::vector<fs::path> images;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--module" && i + 1 < argc) module = argv[++i];
    else if (a == "--scratch" && i + 1 < argc) scratch = argv[++i];
    else if (a == "--no-fork") fork = false;
    else if (a.rfind("--", 0) == 0) {
      std::cerr << "unknown option " << a << "\n";
      return 2;
    } else images.push_back(a);
  }
  if (images.empty()) {
    std::cerr << "usage: fault_sweep [--module PATH] [--scratch DIR] [--no-fork] IMAGE...\n";
    return 2;
  }
  if (scratch.empty()) {
    std::string pattern = (fs::temp_directory_path() / "fault-sweep-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::cerr << "cannot make a scratch folder\n";
      return 2;
    }
    scratch = pattern;
  }

  Figures total;
  for (fs::path image : images) {
    if (image.filename().empty()) image = image.parent_path();
    std::string name = image.filename().string();
    Figures f;
    size_t resume = 0;
    size_t plans = 0;
    for (int attempt = 0;; ++attempt) {
      bool ended = false;
      if (!fork) {
        FILE* pipe = std::tmpfile();
        try {
          SweepImage(image, module, scratch / name, resume, pipe);
        } catch (const std::exception& e) {
          std::cout << "  " << name << ": " << e.what() << "\n";
        }
        std::rewind(pipe);
        Collect(pipe, name, &f, &ended, &plans);
        std::fclose(pipe);
        if (!ended) ++f.failed;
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
          SweepImage(image, module, scratch / name, resume, out);
        } catch (const std::exception& e) {
          Line(out, std::string("problem 0 the sweep could not go on: ") + e.what());
          status = 3;
        }
        std::fclose(out);
        _exit(status);
      }
      close(fds[1]);
      FILE* in = fdopen(fds[0], "r");
      size_t crashed = Collect(in, name, &f, &ended, &plans);
      std::fclose(in);
      int status = 0;
      waitpid(child, &status, 0);
      if (ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) break;
      if (crashed == 0 && !ended && !(WIFEXITED(status) && WEXITSTATUS(status) == 3)) {
        // Gone before any run was started or after the last one: count it once and stop.
        ++f.crashes;
        ++f.failed;
        break;
      }
      if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        ++f.failed;
        break;
      }
      ++f.crashes;
      ++f.runs;
      ++f.failed;
      // The baseline itself crashed, or too many crashes: the rest cannot be judged.
      if (crashed == 0 || attempt >= 20 || crashed >= plans) break;
      resume = crashed;
    }
    std::cout << name << ": " << f.runs << " runs, " << f.faults << " faults injected, "
              << f.crashes << " crashes, " << f.leaks << " with leaks, " << f.invariantFailures
              << " with invariant failures\n";
    total.Add(f);
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  std::cout << "all images: " << total.runs << " runs, " << total.faults << " faults injected, "
            << total.crashes << " crashes, " << total.leaks << " with leaks, "
            << total.invariantFailures << " with invariant failures\n";
  std::cout << total.passed << " passed, " << total.failed << " failed" << std::endl;
  return total.failed == 0 ? 0 : 1;
}
