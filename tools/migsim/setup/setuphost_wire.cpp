/*
 * Drives a setuphost.exe child process over two pipes, with one text line per command and an
 * answer line that begins with "ok" or "err". Start spawns the child, Ask sends one command and
 * waits for its answer, AskAll sends a batch while reading, and Stop ends the child. Answers carry
 * no identifier and are matched to commands by order alone, so every answer must be consumed
 * before the next command. Bytes received but not yet used wait in buffer_, which Ask and AskAll
 * share. A broken exchange is thrown as std::runtime_error, mostly with the tail of the child's
 * log.
 */
#include "migsim/setup/setuphost_wire.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>

#include "migsim/base/cleanup.h"
#include "migsim/base/process.h"
#include "migsim/setup/wine_prefix.h"

namespace fs = std::filesystem;

namespace migsim::wire {

// Makes bytes into a single word without spaces or line breaks: "A\n" becomes "410a". Empty input
// becomes "~", because a word of no characters would vanish when Words splits the line.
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

// Takes "-" as empty as well as "~". Only lower-case digits pass, so "4A" is refused. After a
// false return `out` may hold the bytes decoded before the bad digit.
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

// Runs of white space count as one separator, so no word is empty; a blank line gives no words,
// which Ask and AskAll reject.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

// Looks in buffer_ first, since one read may bring several lines or only part of one; what follows
// the line stays for the next call. The timeout covers each wait, not the whole line, so every
// chunk that arrives starts it again.
std::string SetupHostProcess::ReadLine(const std::string& what) {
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

// The command must hold no line break, or the child would see two commands and later answers would
// be off by one. An "err" answer is returned, not thrown; the caller has to check words[0].
std::vector<std::string> SetupHostProcess::Ask(const std::string& command) {
  std::string line = command + "\n";
  const char* p = line.data();
  size_t left = line.size();
  // Only the command's first word goes into error messages, which keeps long arguments out of
  // them.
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

// Writes and reads in turn, because sending the whole batch first could deadlock: the child would
// block on a full output pipe while this side blocks on a full input pipe. Returns one answer per
// command, "err" answers included.
std::vector<SetupHostProcess::Answer> SetupHostProcess::AskAll(
    const std::vector<std::string>& commands) {
  std::string out;
  for (const std::string& c : commands) out += c + "\n";
  std::vector<Answer> answers;
  answers.reserve(commands.size());
  // `sent` counts the bytes of `out` already written; `extra` counts the raw lines still owed to
  // the last answer.
  size_t sent = 0, extra = 0;
  int flags = fcntl(to_, F_GETFL);
  fcntl(to_, F_SETFL, flags | O_NONBLOCK);
  try {
    while (answers.size() < commands.size() || extra) {
      // Every complete line already read.
      size_t nl;
      bool progressed = false;
      while ((answers.size() < commands.size() || extra) &&
             (nl = buffer_.find('\n')) != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        progressed = true;
        // Owed lines are stored as they are, even if one begins with "ok" or "err".
        if (extra) {
          answers.back().lines.push_back(line);
          --extra;
          continue;
        }
        const std::string& command = commands[answers.size()];
        Answer a{Words(line), {}};
        if (a.words.empty() || (a.words[0] != "ok" && a.words[0] != "err"))
          throw std::runtime_error("setuphost.exe answered " +
                                   command.substr(0, command.find(' ')) + " with something else");
        // A regdump answer "ok 1 3" makes the next three lines part of that answer; "ok 0 3"
        // brings none.
        if (command.rfind("regdump ", 0) == 0 && a.words.size() > 2 && a.words[1] != "0")
          extra = std::stoul(a.words[2]);
        answers.push_back(std::move(a));
      }
      if (progressed) continue;
      if (answers.size() >= commands.size() && !extra) break;
      pollfd p[2] = {{from_, POLLIN, 0}, {to_, POLLOUT, 0}};
      // Once all is sent, to_ is left out of the poll; a writable pipe would make poll return at
      // once and the loop spin.
      int n = sent < out.size() ? 2 : 1;
      int r = poll(p, n, AnswerTimeoutMs);
      if (r == 0) throw std::runtime_error("setuphost.exe gave no answer" + LogTail(log_));
      if (r < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error("cannot wait for setuphost.exe");
      }
      if (n == 2 && p[1].revents) {
        ssize_t w = write(to_, out.data() + sent, out.size() - sent);
        if (w > 0)
          sent += static_cast<size_t>(w);
        else if (w < 0 && errno != EAGAIN && errno != EINTR)
          throw std::runtime_error("setuphost.exe ended while it was sent the registry" +
                                   ExitText() + LogTail(log_));
      }
      if (p[0].revents) {
        char chunk[65536];
        ssize_t got = read(from_, chunk, sizeof chunk);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0)
          throw std::runtime_error("setuphost.exe ended while it took the registry" + ExitText() +
                                   LogTail(log_));
        buffer_.append(chunk, static_cast<size_t>(got));
      }
    }
  } catch (...) {
    // Ask needs blocking writes: it would take EAGAIN for the end of the child.
    fcntl(to_, F_SETFL, flags);
    throw;
  }
  fcntl(to_, F_SETFL, flags);
  return answers;
}

// Asks the child to quit, closes its input and waits without a time limit. A second call does
// nothing.
void SetupHostProcess::Stop() {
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

// The kill comes first because Stop would otherwise wait for as long as the child chose to run.
SetupHostProcess::~SetupHostProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    Stop();
  }
}

// Blocks until the child exits, so call it only after a pipe has shown that the child is gone.
std::string SetupHostProcess::ExitText() {
  if (pid_ <= 0) return "";
  int status = 0;
  if (waitpid(pid_, &status, 0) == pid_) {
    ForgetChild(pid_);
    // A reaped process number may be given to another process; clearing it keeps the destructor
    // from killing that one.
    pid_ = -1;
    if (WIFEXITED(status)) return " (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
    if (WIFSIGNALED(status)) return " (signal " + std::to_string(WTERMSIG(status)) + ")";
  }
  return "";
}

void SetupHostProcess::Start(const std::vector<std::string>& argv,
                             const std::vector<std::string>& env, const fs::path& cwd,
                             const fs::path& log) {
  log_ = log;
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("cannot make pipes for setuphost");
  // O_CLOEXEC keeps this side's pipe ends out of the child, which would otherwise hold its own
  // input open and never see it end.
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    throw std::runtime_error("cannot make pipes for setuphost");
  }
  SpawnRequest request;
  request.argv = argv;
  request.searchPath = true;
  request.env = env;
  request.cwd = cwd;
  request.fds = {ChildFd::Dup(0, in[0]), ChildFd::Dup(1, out[1]),
                 ChildFd::Open(2, log, O_WRONLY | O_CREAT | O_APPEND)};
  request.killOnInterrupt = true;
  try {
    pid_ = Spawn(request);
  } catch (...) {
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    throw;
  }
  // The child's ends are closed here so that read reports end of file once the child is gone.
  close(in[0]);
  close(out[1]);
  to_ = in[1];
  from_ = out[0];
}

}  // namespace migsim::wire
