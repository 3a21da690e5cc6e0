#include "migsim/setup/rehearsal_steps.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "migsim/base/files.h"
#include "migsim/base/text_codec.h"
#include "migsim/report/windows_path.h"
#include "winhost/win32.h"

namespace fs = std::filesystem;

namespace migsim {

fs::path MigrateInfHostPath(const MachineImage& image, const DriveFolders& drives) {
  fs::path host;
  if (!MapWindowsPath(drives, image.workingDirectoryAnsi + "\\migrate.inf", &host))
    throw std::runtime_error("the working directory lies on no drive of the machine");
  return host;
}

std::vector<std::string> PrepareMigrateInf(const MachineImage& image, const DriveFolders& drives,
                                           const std::vector<std::string>& fileNamesAnsi,
                                           Report* report) {
  std::vector<std::string> found = FindFiles(drives, fileNamesAnsi, {image.workingDirectoryAnsi});
  for (const std::string& path : found) report->foundFiles.push_back(ToUtf8(image.codePage, path));
  CharWalker walker(image.codePage);
  std::ofstream out(MigrateInfHostPath(image, drives), std::ios::binary | std::ios::trunc);
  out << MigrateInfText(walker, found);
  if (!out.flush()) throw std::runtime_error("cannot write migrate.inf into the working directory");
  return found;
}

void ReadBackHandled(const MachineImage& image, const DriveFolders& drives, Report* report) {
  std::optional<std::string> bytes = ReadWholeFile(MigrateInfHostPath(image, drives));
  if (!bytes) return;
  report->handledRead = true;
  CharWalker walker(image.codePage);
  for (const std::string& line : SectionLines(walker, *bytes, "Handled")) {
    InfLine parts = SplitInfLine(walker, line);
    report->handled.push_back({ToUtf8(image.codePage, line), ToUtf8(image.codePage, parts.field),
                               ToUtf8(image.codePage, parts.value)});
  }
}

void AddNtFolders(const MachineImage& image, const DriveFolders& drives, Report* report) {
  std::vector<std::string> created;
  const std::string& root = image.systemRootAnsi;
  std::string base = root;
  if (ToUtf8(image.codePage, base).back() != '\\') base += "\\";
  EnsureFolder(drives, root, &created);
  EnsureFolder(drives, base + "system32", &created);
  EnsureFolder(drives, base + "system", &created);
  EnsureFolder(drives, base + "Fonts", &created);
  if (!image.commonTemplatesAnsi.empty()) EnsureFolder(drives, image.commonTemplatesAnsi, &created);
  for (const std::string& c : created)
    report->ntCreatedFolders.push_back(ToUtf8(image.codePage, c));
}

namespace {

// The folder part of a path (ANSI), cut at the last separator of its decoded form.
std::string ParentFolder(unsigned codePage, const std::string& ansi) {
  std::string utf8 = ToUtf8(codePage, ansi);
  size_t slash = utf8.find_last_of('\\');
  std::string parent;
  if (slash == std::string::npos) return "";
  ToAnsi(codePage, utf8.substr(0, slash == 2 ? 3 : slash), &parent);
  return parent;
}

}  // namespace

std::vector<MoveWatch> WatchMoves(const MachineImage& image, const DriveFolders& drives,
                                  const std::vector<std::string>& foundAnsi) {
  FolderIndexScope index(drives.codePage);  // nothing writes to the drives meanwhile
  CharWalker walker(image.codePage);
  std::vector<MoveWatch> watches;
  for (const std::string& source : foundAnsi) {
    MoveWatch w;
    w.sourceAnsi = source;
    w.destinationAnsi = SystemToSystem32(walker, source);
    w.move.source = ToUtf8(image.codePage, source);
    w.move.destination = ToUtf8(image.codePage, w.destinationAnsi);
    w.move.sourceBefore = InspectFile(drives, source);
    w.move.destinationBefore = InspectFile(drives, w.destinationAnsi);
    w.move.destinationFolderBefore =
        FolderExists(drives, ParentFolder(image.codePage, w.destinationAnsi));
    watches.push_back(w);
  }
  return watches;
}

void SettleMoves(const DriveFolders& drives, bool ntSideRun, std::vector<MoveWatch>* watches,
                 Report* report) {
  FolderIndexScope index(drives.codePage);  // the module has run; nothing writes meanwhile
  for (MoveWatch& w : *watches) {
    FileMove& m = w.move;
    m.sourceAfter = InspectFile(drives, w.sourceAnsi);
    bool same = EqualAnsiPathNoCase(drives.codePage, w.sourceAnsi, w.destinationAnsi);
    m.destinationAfter = same ? m.sourceAfter : InspectFile(drives, w.destinationAnsi);
    bool holdsSource = m.destinationAfter.exists &&
                       m.destinationAfter.fingerprint == m.sourceBefore.fingerprint &&
                       m.destinationAfter.size == m.sourceBefore.size;
    bool destinationChanged = m.destinationBefore.exists &&
                              (!m.destinationAfter.exists ||
                               m.destinationAfter.fingerprint != m.destinationBefore.fingerprint ||
                               m.destinationAfter.size != m.destinationBefore.size);
    if (same) {
      if (m.sourceAfter.exists) {
        m.outcome = MoveOutcome::LeftInPlace;
        m.reason = "the path names no system folder";
      } else {
        m.outcome = MoveOutcome::Lost;
        m.reason = "the file is gone";
      }
    } else if (destinationChanged && (!m.destinationAfter.exists || holdsSource)) {
      m.outcome = MoveOutcome::Replaced;
      m.reason = "the file that was at the destination before is gone";
    } else if (!m.sourceAfter.exists) {
      if (holdsSource && !m.destinationBefore.exists) {
        m.outcome = MoveOutcome::Moved;
      } else {
        m.outcome = MoveOutcome::Lost;
        m.reason = "the file is gone from its folder and the destination does not hold it";
      }
    } else if (holdsSource && !m.destinationBefore.exists) {
      m.outcome = MoveOutcome::Copied;
      m.reason = "the destination got a copy and the file stayed as well";
    } else {
      m.outcome = MoveOutcome::NotMoved;
      // The first cause that holds is the real one: the module never rewrites a path that
      // would pass MAX_PATH, so nothing at the destination matters to such a file.
      if (!ntSideRun) {
        m.hindrance = Hindrance::NotCalled;
        m.reason = "Setup did not call the module on the NT side";
      } else if (!m.sourceBefore.exists) {
        m.hindrance = Hindrance::SourceMissing;
        m.reason = "source missing";
      } else if (w.destinationAnsi.size() > MaxPathText) {
        m.hindrance = Hindrance::TooLong;
        m.reason = "its destination would be " + std::to_string(w.destinationAnsi.size()) +
                   " bytes long, past MAX_PATH (" + std::to_string(MaxPathText) +
                   " bytes and the terminator), so the module leaves the path as it is";
      } else if (m.destinationBefore.exists) {
        m.hindrance = Hindrance::DestinationExists;
        m.reason = "destination exists";
      } else if (m.destinationBefore.folder) {
        m.hindrance = Hindrance::FolderAtDestination;
        m.reason = "a folder of that name stands at the destination";
      } else if (!m.destinationFolderBefore) {
        m.hindrance = Hindrance::FolderMissing;
        m.reason = "destination folder missing: " +
                   ToUtf8(drives.codePage, ParentFolder(drives.codePage, w.destinationAnsi)) +
                   " does not exist";
      } else {
        m.hindrance = Hindrance::Unexplained;
        m.reason = "the module left it, with nothing on the machine in its way";
      }
    }
    report->moves.push_back(m);
  }
}

namespace {

// The folder a REG_SZ value's text names, spelt as Windows resolves it, in ANSI; false when it
// names no folder on a drive of the machine.
bool FolderOfValue(const DriveFolders& drives, const RegistryValue& value, std::string* ansi) {
  if (!value.present || value.type != REG_SZ) return false;
  std::string normal = JoinWindowsParts(WindowsFolderParts(value.text));
  fs::path host;
  return !normal.empty() && ToAnsi(drives.codePage, normal, ansi) &&
         MapWindowsPath(drives, *ansi, &host);
}

// The values through which the maker's products find their files: the ones the module rewrites
// from their own text, and the one it leaves. The others name folders of the NT system itself.
bool FindsFiles(const std::string& name) {
  return name == "WindowsSystem" || name == "WindowsSystem32" || name == "WindowsSystemIosubsys";
}

}  // namespace

FolderPlace PlaceOfFolderValue(const DriveFolders& drives, const RegistryValue& value) {
  FolderPlace place;
  std::string ansi;
  if (!FolderOfValue(drives, value, &ansi)) return place;
  place.isPath = true;
  place.exists = FolderExists(drives, ansi);
  return place;
}

void CheckFolderValues(const DriveFolders& drives, Report* report) {
  FolderIndexScope index(drives.codePage);
  struct Finder {
    FolderValue* value;
    std::vector<std::string> before;  // the folder it named, as Windows resolves it
    std::string after;                // the folder it names now; "" when it names none
  };
  std::vector<Finder> finders;
  for (FolderValue& v : report->folderValues) {
    FolderPlace place = PlaceOfFolderValue(drives, v.after);
    v.afterIsPath = place.isPath;
    v.afterExists = place.exists;
    v.findsFiles = FindsFiles(v.name);
    if (!v.findsFiles || !v.beforeExists) continue;
    Finder f{&v, WindowsFolderParts(v.before.text),
             JoinWindowsParts(WindowsFolderParts(v.after.text))};
    if (!v.after.present || v.after.type != REG_SZ) f.after.clear();
    finders.push_back(f);
  }
  // A product finds a file through the value that names the innermost folder holding it: a
  // file of SYSTEM\IOSUBSYS through WindowsSystemIosubsys, not through WindowsSystem.
  for (const FileMove& m : report->moves) {
    if (!m.sourceBefore.exists) continue;
    std::vector<std::string> source = WindowsFolderParts(m.source);
    Finder* best = nullptr;
    std::string bestRest;
    for (Finder& f : finders) {
      std::string rest;
      if (InWindowsFolder(drives.codePage, f.before, source, &rest) &&
          (!best || f.before.size() > best->before.size())) {
        best = &f;
        bestRest = rest;
      }
    }
    if (!best) continue;
    ProductLookup look;
    look.file = m.source;
    if (!best->after.empty()) {
      look.lookedAt = best->after + (best->after.back() == '\\' ? "" : "\\") + bestRest;
      std::string ansi;
      look.found = ToAnsi(drives.codePage, look.lookedAt, &ansi) && FileExists(drives, ansi);
    }
    best->value->lookups.push_back(look);
  }
}

namespace {

// Values longer than this are shown cut (a registry value may hold 100 MB, and the report and
// its warnings would hold it as many times as they name it).
constexpr size_t ShownTextBytes = 1024;  // of a string value
constexpr size_t ShownHexBytes = 256;    // of other data

// What a cut value says after its start: its length and a hash of all of it, so that two long
// values that differ only after the cut do not look the same.
std::string CutNote(const std::string& data) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : data) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(h));
  return "... (cut: " + std::to_string(data.size()) + " bytes in all, hash " + hash + ")";
}

}  // namespace

RegistryValue DescribeValue(unsigned codePage, uint32_t type, const std::string& data) {
  RegistryValue v;
  v.present = true;
  v.type = type;
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    std::string text = data.substr(0, data.find('\0'));
    if (text.size() <= ShownTextBytes) {
      v.text = ToUtf8(codePage, text);
    } else {
      // Cut at a whole character of the code page.
      CharWalker walker(codePage);
      size_t end = 0;
      while (end < text.size() && end < ShownTextBytes / 4) end += walker.Length(text, end);
      v.text = ToUtf8(codePage, text.substr(0, end)) + CutNote(data);
    }
  } else {
    static const char digits[] = "0123456789abcdef";
    size_t shown = data.size() <= ShownHexBytes ? data.size() : ShownHexBytes / 4;
    for (size_t i = 0; i < shown; ++i) {
      if (i) v.text += ',';
      unsigned char b = static_cast<unsigned char>(data[i]);
      v.text += digits[b >> 4];
      v.text += digits[b & 15];
    }
    if (shown < data.size()) v.text += CutNote(data);
  }
  return v;
}

}  // namespace migsim
