#include "migsim_run.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteBytes(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

MigsimRun RunMigsim(const std::vector<std::string>& args, const fs::path& tmpdir, const fs::path& cwd) {
  fs::path outFile = tmpdir / ".migsim-stdout", errFile = tmpdir / ".migsim-stderr";
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    setenv("TMPDIR", tmpdir.c_str(), 1);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    std::string binary = MIGSIM_BINARY;
    argv.push_back(binary.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  MigsimRun run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadBytes(outFile);
  run.err = ReadBytes(errFile);
  fs::remove(outFile);
  fs::remove(errFile);
  return run;
}

fs::path ShippedImage(const std::string& name) { return fs::path(MIGSIM_IMAGES) / name; }

fs::path CopyImage(const std::string& name, const fs::path& to) {
  fs::path target = to / name;
  fs::copy(ShippedImage(name), target, fs::copy_options::recursive);
  return target;
}

std::vector<std::pair<std::string, std::string>> TreeContent(const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    std::string rel = fs::relative(e.path(), folder).string();
    files.emplace_back(rel, e.is_regular_file() ? ReadBytes(e.path()) : std::string("<folder>"));
  }
  std::sort(files.begin(), files.end());
  return files;
}
