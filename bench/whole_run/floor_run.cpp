// The floor of the whole-run benchmark: what one side of the upgrade needs at least, done with
// plain POSIX calls and nothing else. The 9x side reads Setup's list and appends the same
// [Handled] lines the module writes, each with a write of its own, since each profile write
// must have reached the file when it returns ("9x-batch" appends them all in one write, for
// comparison); the NT side reads the list and makes the same renames. It knows the generated
// machine's layout, so a Windows path becomes a host path by text alone.
//
//   floor_run 9x|9x-batch|nt HOSTDRIVE WORKDIR_HOST
//
// Prints "seconds=S" (the side itself, from the first read to the last write).
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

bool ReadAll(const std::string& path, std::string* text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  if (fstat(fd, &info) != 0) {
    close(fd);
    return false;
  }
  text->resize(static_cast<size_t>(info.st_size));
  size_t got = 0;
  while (got < text->size()) {
    ssize_t n = read(fd, &(*text)[got], text->size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  text->resize(got);
  return true;
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The lines of [Migration Paths] (blanks and one pair of quotes taken off), as views into text.
std::vector<std::pair<const char*, size_t>> ListedPaths(const std::string& text) {
  std::vector<std::pair<const char*, size_t>> paths;
  const char* p = text.data();
  const char* end = p + text.size();
  bool inList = false;
  while (p < end) {
    const char* nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* stop = nl ? nl : end;
    const char* a = p;
    const char* b = stop;
    while (a < b && Blank(*a)) ++a;
    while (b > a && Blank(b[-1])) --b;
    if (a < b && *a == '[') {
      inList = static_cast<size_t>(b - a) == 17 && strncasecmp(a, "[Migration Paths]", 17) == 0;
    } else if (inList && a < b && *a != ';') {
      if (b - a >= 2 && *a == '"' && b[-1] == '"') {
        ++a;
        --b;
      }
      paths.emplace_back(a, static_cast<size_t>(b - a));
    }
    p = nl ? nl + 1 : end;
  }
  return paths;
}

bool WriteAll(int fd, const std::string& out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = write(fd, out.data() + done, out.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int Run9x(const std::string& work, bool batch) {
  std::string list = work + "/migrate.inf";
  std::string text;
  if (!ReadAll(list, &text)) return 1;
  auto paths = ListedPaths(text);
  int fd = open(list.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return 1;
  std::string out = "[Handled]\r\n";
  if (batch) out.reserve(out.size() + text.size() + paths.size() * 8);
  bool ok = true;
  for (size_t i = paths.size(); ok && i-- > 0;) {
    if (!batch) {
      ok = WriteAll(fd, out);
      out.clear();
    }
    out += '"';
    for (size_t k = 0; k < paths[i].second; ++k) {
      char c = paths[i].first[k];
      if (c == '"' || c == '%') out += c;
      out += c;
    }
    out += "\"=File\r\n";
  }
  ok = ok && WriteAll(fd, out);
  return close(fd) == 0 && ok ? 0 : 1;
}

// "X:\A\SYSTEM\F" -> HOSTDRIVE "/A/SYSTEM/F", and the same with the first \SYSTEM\ as system32.
int RunNt(const std::string& drive, const std::string& work) {
  std::string text;
  if (!ReadAll(work + "/migrate.inf", &text)) return 1;
  auto paths = ListedPaths(text);
  int failed = 0;
  std::string from, to;
  for (const auto& [path, length] : paths) {
    if (length < 3 || path[1] != ':') continue;
    from.assign(drive);
    from.append(path + 2, length - 2);
    for (size_t k = drive.size(); k < from.size(); ++k)
      if (from[k] == '\\') from[k] = '/';
    to = from;
    for (size_t k = drive.size(); k + 8 <= to.size(); ++k) {
      if (strncasecmp(&to[k], "/system/", 8) == 0) {
        to.replace(k, 8, "/system32/");
        break;
      }
    }
    if (rename(from.c_str(), to.c_str()) != 0) ++failed;
  }
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string side = argc == 4 ? argv[1] : "";
  if (side != "9x" && side != "9x-batch" && side != "nt") {
    fprintf(stderr, "usage: floor_run 9x|9x-batch|nt HOSTDRIVE WORKDIR_HOST\n");
    return 2;
  }
  double start = Now();
  int status = side == "nt" ? RunNt(argv[2], argv[3]) : Run9x(argv[3], side == "9x-batch");
  printf("seconds=%.6f\n", Now() - start);
  return status;
}
