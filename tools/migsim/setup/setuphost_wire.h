// The wire between migsim and setuphost.exe, the Windows half of the Wine engine: one command
// a line on its standard input, one answer a line on its standard output, every text as hex of
// its bytes (tools/setuphost/setuphost.cpp lists the commands).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace migsim::wire {

namespace fs = std::filesystem;

// How long one answer of setuphost may take before the run is given up. Generous: the first
// process of a prefix starts Wine's server.
constexpr int AnswerTimeoutMs = 180000;

// Bytes as lowercase hex ("~" for none) and back ("~" and "-" give none); false for broken hex.
std::string Hex(const std::string& bytes);
bool Unhex(const std::string& hex, std::string* out);
// The words of an answer.
std::vector<std::string> Words(const std::string& line);

// setuphost.exe under Wine, spoken to over two pipes. Every failure (no answer within
// AnswerTimeoutMs, the process gone, an answer of another form) throws std::runtime_error
// with the tail of Wine's log.
class SetupHostProcess {
 public:
  SetupHostProcess() = default;
  SetupHostProcess(const SetupHostProcess&) = delete;
  SetupHostProcess& operator=(const SetupHostProcess&) = delete;
  // Starts it (`argv` under `env`, in `cwd`); its standard error goes to `log`.
  void Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const fs::path& cwd, const fs::path& log);

  bool Running() const { return pid_ > 0; }

  // The next line it says, without its line end; `what` names the command for errors.
  std::string ReadLine(const std::string& what);

  // Sends one command and returns the words of its answer; "err" answers are returned too.
  std::vector<std::string> Ask(const std::string& command);

  // One answer of AskAll: its words, and for a regdump the value lines that follow it.
  struct Answer {
    std::vector<std::string> words;
    std::vector<std::string> lines;
  };

  // Sends the commands one after another without waiting for each answer, and reads the
  // answers meanwhile, in order: the cost of a large registry is setuphost's work, not a
  // round trip for every key and value.
  std::vector<Answer> AskAll(const std::vector<std::string>& commands);

  // Says quit and waits for its end.
  void Stop();

  // Kills it if it still runs.
  ~SetupHostProcess();

 private:
  std::string ExitText();

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
  fs::path log_;
};

}  // namespace migsim::wire
