/*
 * Runs one image through the native and the Wine engine and lists where the two disagree.
 * CompareEngines lets each engine leave its machine in its own folder, then gathers differences in
 * one vector: first from the two reports, then from the registry exports and drive files.
 * Everything is compared as display text, so what is compared is what a reader is shown. Only the
 * file comparison can mark a difference as known; the rest count as unexplained. That count
 * decides the outcome, which ComparisonText and ComparisonJson then present for people and for
 * programs.
 */
#include "migsim/run/compare.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "migsim/base/cleanup.h"
#include "migsim/base/files.h"
#include "migsim/base/lines.h"
#include "migsim/base/json.h"
#include "migsim/base/text_codec.h"
#include "migsim/image/archive_image.h"
#include "migsim/image/machine_files.h"
#include "migsim/image/machine_image.h"
#include "migsim/report/report_output.h"

namespace fs = std::filesystem;

namespace migsim {

namespace {

const KnownDifference SetupLogFiles{
    "setup-log-files",
    "SetupOpenLog, which the module calls at every load, makes setupact.log and setuperr.log in "
    "the Windows folder under Wine, as it does on Windows; the stand-in keeps its Setup log as a "
    "record in memory and writes no file. Wine's Windows folder is always C:\\windows, so under "
    "Wine the files appear there even where the machine's Windows folder is elsewhere. The "
    "module writes no entry to either file."};

const KnownDifference ProfileRewrite{
    "profile-rewrite",
    "Wine's WritePrivateProfileStringA writes the whole file anew on every call: blank lines go, "
    "and every line loses the blanks around its first '='. Windows edits only the line it "
    "writes and keeps every other byte of the file, as the stand-in does. The module's "
    "[Handled] lines are the same; only migrate.inf's other lines differ in this way."};

// A Difference carries only the id. ComparisonText looks the reason up here, so an id missing from
// this list would be printed as known but without its reason.
const std::vector<KnownDifference> Known{SetupLogFiles, ProfileRewrite};

// A profile file as Wine's profile writer leaves it: no blank lines, no blanks around the
// first '=' of a line.
std::string AsWineRewritesIt(const std::string& text) {
  std::string out, line;
  // Ends the current line: normalises it, appends it unless it is blank, and clears the buffer.
  // The CR is taken off first and put back last, so it neither hides a blank line nor counts as
  // part of a value.
  auto flush = [&](bool newline) {
    std::string l = line;
    bool cr = !l.empty() && l.back() == '\r';
    if (cr) l.pop_back();
    size_t eq = l.find('=');
    // Comment lines and section headers keep their blanks around '='. Finding an '=' means the
    // line has at least one character, so l[0] can be read.
    if (eq != std::string::npos && l[0] != ';' && l[0] != '[') {
      // a moves left to the end of the key and b right to the start of the value. For "Key = x",
      // eq is 4, a becomes 3 and b becomes 6, which gives "Key=x". Later '=' signs are left alone.
      size_t a = eq, b = eq + 1;
      while (a > 0 && (l[a - 1] == ' ' || l[a - 1] == '\t')) --a;
      while (b < l.size() && (l[b] == ' ' || l[b] == '\t')) ++b;
      l = l.substr(0, a) + "=" + l.substr(b);
    }
    bool blank = l.find_first_not_of(" \t") == std::string::npos;
    if (!blank) out += l + (cr ? "\r" : "") + (newline ? "\n" : "");
    line.clear();
  };
  for (char c : text) {
    if (c == '\n')
      flush(true);
    else
      line += c;
  }
  // A last line without a newline is still written, and without gaining one. After a final newline
  // the buffer is empty and there is nothing to add.
  if (!line.empty()) flush(false);
  return out;
}

// The first line in which two texts differ, for people.
std::string FirstDifferentLine(unsigned codePage, const std::string& a, const std::string& b) {
  // Returns text to be appended to a state, and an empty string when no line differs, as when one
  // text merely lacks the final newline: getline yields the same lines for both.
  std::istringstream x(a), y(b);
  std::string la, lb;
  for (int n = 1;; ++n) {
    // Both streams are read in every round, so that line n of one is always held against line n of
    // the other. A text that has run out takes part as "(end)" until the other ends too.
    bool ha = static_cast<bool>(std::getline(x, la)), hb = static_cast<bool>(std::getline(y, lb));
    if (!ha && !hb) return "";
    if (!ha) la = "(end)";
    if (!hb) lb = "(end)";
    if (la != lb) {
      // The CR takes part in the comparison above and is dropped only for display.
      auto shown = [&](std::string l) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        return "'" + ToUtf8(codePage, l) + "'";
      };
      return "; first different line " + std::to_string(n) + ": native " + shown(la) + ", wine " +
             shown(lb);
    }
  }
}

size_t CountUnexplained(const std::vector<Difference>& d) {
  size_t n = 0;
  for (const Difference& x : d) n += x.known.empty();
  return n;
}

// Records a pair of texts when they differ and ignores it when they match. The known field stays
// empty, so whatever goes through here counts as unexplained. The vector belongs to the caller.
struct Differ {
  std::vector<Difference>* out;
  void operator()(const std::string& what, const std::string& a, const std::string& b) const {
    if (a != b) out->push_back({what, a, b, ""});
  }
};

std::string Bool(bool b) { return b ? "yes" : "no"; }

// Puts the whole load into one line, such as "loaded, lacks X, not unloaded", so that a change in
// any part makes the two texts differ.
std::string LoadText(const ModuleLoad& l) {
  if (!l.attempted) return "not attempted";
  std::string s = l.loaded ? "loaded" : "not loaded (error " + std::to_string(l.error) + ")";
  for (const std::string& m : l.missing) s += ", lacks " + m;
  s += l.unloaded ? ", unloaded" : ", not unloaded";
  return s;
}

std::string StateText(const FileState& s) {
  if (!s.exists) return "absent";
  std::ostringstream o;
  // The size is written before std::hex is set, so it stays decimal while the fingerprint is
  // hexadecimal.
  o << s.size << " bytes, content " << std::hex << s.fingerprint;
  return o.str();
}

// The type is part of the text, so values with equal text but different registry types still
// differ.
std::string ValueText(const RegistryValue& v) {
  return v.present ? RegistryTypeName(v.type) + " " + v.text : "missing";
}

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : ", ") + x;
  return s;
}

// A file of an after-state: its size and content hash (at the cost of the bytes it holds on the
// disk, so that a sparse file of 200 GiB costs its data), and its bytes when it is small enough
// to show the first line that differs.
struct TreeEntry {
  bool folder = false;
  FileState state;
  bool whole = false;
  std::string bytes;
};
// 1 MiB, inclusive. A larger file is compared by size and fingerprint alone: it gets no first
// different line and cannot be matched to the profile-rewrite difference.
constexpr uint64_t ShownFileBytes = 1 << 20;
// Maps each path below root, with '/' separators, to its entry. A root that is not a folder gives
// an empty map, so all that the other engine has there shows up as absent on this side.
std::map<std::string, TreeEntry> Files(const fs::path& root) {
  std::map<std::string, TreeEntry> files;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return files;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    std::string rel = fs::relative(it->path(), root).generic_string();
    // A folder's key ends in '/', so a folder on one side and a file of the same name on the other
    // become two entries, each absent on one side.
    if (it->is_directory())
      files[rel + "/"].folder = true;
    else {
      TreeEntry& e = files[rel];
      e.state = InspectHostFile(it->path());
      e.whole = e.state.size <= ShownFileBytes;
      if (e.whole) e.bytes = ReadFileOrEmpty(it->path());
    }
  }
  return files;
}

// The Windows path of a file of the after-state, for people.
std::string WindowsName(char letter, const std::string& rel) {
  std::string s = std::string(1, letter) + ":\\";
  for (char c : rel) s += c == '/' ? '\\' : c;
  // Drops the separator a folder's key ends in: "WINDOWS/" on drive C becomes "C:\WINDOWS". The
  // length check keeps the root "C:\" whole.
  if (s.size() > 3 && s.back() == '\\') s.pop_back();
  return s;
}

void CompareReports(const Report& n, const Report& w, std::vector<Difference>* out) {
  Differ d{out};
  d("9x load", LoadText(n.load9x), LoadText(w.load9x));
  d("NT load", LoadText(n.loadNT), LoadText(w.loadNT));
  // Calls are paired by position up to the longer list. A call that only one engine made reads
  // "not made" for the other, and if it comes early, the calls after it are paired one place off.
  size_t calls = std::max(n.calls.size(), w.calls.size());
  for (size_t i = 0; i < calls; ++i) {
    auto name = [](const EntryCall& c) {
      return std::string(SideName(c.side)) + " " + c.entryPoint +
             (c.hasUser ? " (" + c.user + ")" : "");
    };
    const EntryCall* a = i < n.calls.size() ? &n.calls[i] : nullptr;
    const EntryCall* b = i < w.calls.size() ? &w.calls[i] : nullptr;
    // i is below the longer length, so at least one of a and b is set and can name the call.
    std::string what = "call " + std::to_string(i + 1) + " " + name(a ? *a : *b);
    d(what, a ? name(*a) + " -> " + DescribeResult(a->result) : "not made",
      b ? name(*b) + " -> " + DescribeResult(b->result) : "not made");
  }
  const Identity& a = n.identity;
  const Identity& b = w.identity;
  d("product identifier", a.productIdGiven ? a.productId : "none",
    b.productIdGiven ? b.productId : "none");
  d("version", std::to_string(a.version), std::to_string(b.version));
  // "none" means no list was handed over; a list that was given but is empty yields an empty text,
  // so the two cases stay apart.
  auto cps = [](const Identity& i) {
    if (!i.codePagesGiven) return std::string("none");
    std::string s;
    for (int32_t c : i.codePages) {
      if (!s.empty()) s += ',';
      s += std::to_string(c);
    }
    return s;
  };
  d("code-page list", cps(a), cps(b));
  d("file names", a.fileNamesGiven ? Join(a.fileNames) : "none",
    b.fileNamesGiven ? Join(b.fileNames) : "none");
  // Brackets mark where each field ends, so text that moves from one field to the next shows as a
  // difference.
  auto vendor = [](const Identity& i) {
    return i.vendorGiven ? "[" + i.company + "] [" + i.supportNumber + "] [" + i.supportUrl +
                               "] [" + i.instructions + "]"
                         : std::string("none");
  };
  d("vendor record", vendor(a), vendor(b));
  d("files Setup found", Join(n.foundFiles), Join(w.foundFiles));
  d("[Handled] read back", Bool(n.handledRead), Bool(w.handledRead));
  size_t handled = std::max(n.handled.size(), w.handled.size());
  for (size_t i = 0; i < handled; ++i)
    d("[Handled] line " + std::to_string(i + 1), i < n.handled.size() ? n.handled[i].line : "none",
      i < w.handled.size() ? w.handled[i].line : "none");
  d("NT Setup's folders", Join(n.ntCreatedFolders), Join(w.ntCreatedFolders));
  d("module run on the NT side", Bool(n.ntSideRun), Bool(w.ntSideRun));
  size_t moves = std::max(n.moves.size(), w.moves.size());
  for (size_t i = 0; i < moves; ++i) {
    // Covers the outcome, its reason and the state of both ends of the move, so engines that
    // report the same outcome but leave different bytes still differ.
    auto text = [](const std::vector<FileMove>& v, size_t i) {
      if (i >= v.size()) return std::string("none");
      const FileMove& m = v[i];
      return std::string(OutcomeName(m.outcome)) + (m.reason.empty() ? "" : " (" + m.reason + ")") +
             "; after: source " + StateText(m.sourceAfter) + ", destination " +
             StateText(m.destinationAfter);
    };
    std::string source = i < n.moves.size() ? n.moves[i].source : w.moves[i].source;
    d("file " + source, text(n.moves, i), text(w.moves, i));
  }
  d("FolderKey after", Bool(n.folderKeyAfter), Bool(w.folderKeyAfter));
  for (size_t i = 0; i < n.folderValues.size() && i < w.folderValues.size(); ++i) {
    d("FolderKey " + n.folderValues[i].name + " before", ValueText(n.folderValues[i].before),
      ValueText(w.folderValues[i].before));
    d("FolderKey " + n.folderValues[i].name + " after", ValueText(n.folderValues[i].after),
      ValueText(w.folderValues[i].after));
  }
  d("verdict", VerdictName(n.verdict), VerdictName(w.verdict));
  d("failures", Join(n.failures), Join(w.failures));
  d("warnings", Join(n.warnings), Join(w.warnings));
}

void CompareAfterStates(const MachineImage& image, const fs::path& na, const fs::path& wa,
                        std::vector<Difference>* out) {
  Differ d{out};
  // The exports are compared line by line at the same position, so one extra line in one of them
  // also sets off the lines after it. A file that yields no lines reads as "none" throughout.
  std::vector<std::string> rn = SplitLines(ReadFileOrEmpty(na / "registry.reg"));
  std::vector<std::string> rw = SplitLines(ReadFileOrEmpty(wa / "registry.reg"));
  size_t lines = std::max(rn.size(), rw.size());
  for (size_t i = 0; i < lines; ++i)
    d("registry after, line " + std::to_string(i + 1),
      i < rn.size() ? ToUtf8(image.codePage, rn[i]) : "none",
      i < rw.size() ? ToUtf8(image.codePage, rw[i]) : "none");
  for (const DriveSpec& drive : image.drives) {
    std::map<std::string, TreeEntry> fn = Files(na / drive.folder);
    std::map<std::string, TreeEntry> fw = Files(wa / drive.folder);
    // Joins both trees by path; a null pointer means that side lacks the entry. The pointers lead
    // into fn and fw, which must stay unchanged while this map is in use.
    std::map<std::string, std::pair<const TreeEntry*, const TreeEntry*>> all;
    for (const auto& [p, e] : fn) all[p].first = &e;
    for (const auto& [p, e] : fw) all[p].second = &e;
    for (const auto& [p, e] : all) {
      auto text = [](const TreeEntry* t) {
        return !t ? std::string("absent") : t->folder ? std::string("folder") : StateText(t->state);
      };
      std::string a = text(e.first), b = text(e.second);
      if (a == b) continue;
      Difference diff{"after-state " + WindowsName(drive.letter, p), a, b, ""};
      // A folder's path ends in '/' and so has an empty file name here; a folder called
      // setupact.log never passes for the log file.
      std::string lower = AsciiLower(fs::path(p).filename().string());
      // Known only when the native side lacks the file. If both have it and it differs, that is
      // unexplained.
      if (!e.first && (lower == "setupact.log" || lower == "setuperr.log")) {
        diff.known = SetupLogFiles.id;
      } else if (e.first && e.second && !e.first->folder && !e.second->folder && e.first->whole &&
                 e.second->whole) {
        // The added text quotes both engines' lines, so it goes into the native field only and the
        // wine field keeps its plain state.
        diff.native += FirstDifferentLine(image.codePage, e.first->bytes, e.second->bytes);
        // Wine's file must be exactly what its writer would make of the native one. Native "A =
        // 1", a blank line after it, against Wine's "A=1" is known; against "A=2" it stays
        // unexplained, because the value itself changed.
        if (AsWineRewritesIt(e.first->bytes) == e.second->bytes &&
            AsWineRewritesIt(e.second->bytes) == e.second->bytes && lower == "migrate.inf")
          diff.known = ProfileRewrite.id;
      }
      out->push_back(diff);
    }
  }
}

}  // namespace

const std::vector<KnownDifference>& KnownDifferences() { return Known; }

size_t Comparison::Unexplained() const { return CountUnexplained(differences); }

// Both options must name the same image: the drives and code page used for the after-states are
// read from the native one. The result holds its texts by value and outlives the temporary folder.
Comparison CompareEngines(const CompareOptions& options) {
  // Both engines' machines after the upgrade: removed at the end and on SIGINT, SIGTERM or
  // SIGHUP; a later comparison removes what a killed one left.
  static const bool handlers = (InstallInterruptCleanup(), true);
  (void)handlers;
  RemoveTemporaryLeftovers();
  MarkedFolder folder(fs::temp_directory_path(), ComparedMachines.prefix, ComparedMachines.marker);
  const fs::path& work = folder.path();

  Comparison c;
  // Works on copies, because out is replaced: each engine needs a folder of its own, whatever the
  // caller had set there.
  RehearsalOptions n = options.native, w = options.wine;
  n.out = work / "native";
  w.out = work / "wine";
  c.native = Rehearse(n, nullptr);
  c.wine = Rehearse(w, nullptr);
  CompareReports(c.native, c.wine, &c.differences);
  ArchiveImage archive;
  MachineImage image =
      LoadMachineImage(ImageFolder(options.native.image, options.native.imageName, &archive),
                       options.native.imageName);
  // Has to run while the marked folder still exists, since both after-states lie inside it.
  CompareAfterStates(image, n.out, w.out, &c.differences);
  return c;
}

std::string ComparisonText(const Comparison& c) {
  std::ostringstream o;
  o << "Comparison of " << ShownText(c.native.image) << " (code page " << c.native.codePage
    << ")\n";
  auto identity = [](const Report& r) {
    return ShownText(r.module) + "\n          SHA-256 " +
           (r.moduleSha256.empty() ? "(unreadable)" : r.moduleSha256) + ", " +
           (r.moduleVersion.empty() ? "no version resource" : "version " + r.moduleVersion);
  };
  o << "  migsim " << c.native.migsimVersion << ", " << c.native.date << "\n";
  o << "  native: " << identity(c.native) << "\n";
  o << "  wine:   " << identity(c.wine) << "\n";
  o << "  verdicts: native " << VerdictName(c.native.verdict) << ", wine "
    << VerdictName(c.wine.verdict) << "\n";
  // Each engine's own reasons, before what sets them apart.
  for (const Report* r : {&c.native, &c.wine}) {
    if (r->failures.empty() && r->warnings.empty()) continue;
    o << "\n" << (r == &c.native ? "native" : "wine") << " " << VerdictName(r->verdict) << ":\n";
    for (const std::string& f : r->failures) o << "  failure: " << ShownText(f) << "\n";
    // Ids are matched to warnings by index; a warning beyond the end of the id list is printed
    // without one.
    for (size_t i = 0; i < r->warnings.size(); ++i)
      o << "  warning: " << ShownText(r->warnings[i])
        << (i < r->warningIds.size() ? " [" + r->warningIds[i] + "]" : "")
        << (r->Accepted(i) ? " (accepted)" : "") << "\n";
  }
  if (c.differences.empty()) {
    o << "The engines agree on every result, [Handled] line, file and folder value.\n";
    return o.str();
  }
  // Collects each known id once, in order of first appearance, so a reason is printed a single
  // time below the list however many differences share it.
  std::vector<std::string> seen;
  for (const Difference& d : c.differences) {
    o << "\n"
      << (d.known.empty() ? "DIFFERENT " : "known (" + d.known + ") ") << ShownText(d.what) << "\n";
    o << "    native: " << ShownText(d.native) << "\n";
    o << "    wine:   " << ShownText(d.wine) << "\n";
    if (!d.known.empty() && std::find(seen.begin(), seen.end(), d.known) == seen.end())
      seen.push_back(d.known);
  }
  for (const std::string& id : seen)
    for (const KnownDifference& k : Known)
      if (id == k.id) o << "\nKnown difference " << k.id << ": " << k.reason << "\n";
  // With three differences of which two are known, the last line reads "3 differences, 1
  // unexplained" and says that the engines disagree.
  size_t unexplained = c.Unexplained();
  o << "\n"
    << c.differences.size() << " differences, " << unexplained << " unexplained: "
    << (unexplained ? "the engines DISAGREE" : "the engines agree but for known differences")
    << "\n";
  return o.str();
}

std::string BothEnginesOutcome(const Comparison& c) {
  // Tested first, so a failed verdict on one side gives "failed" even though the differing
  // verdicts are also an unexplained difference.
  if (c.native.verdict == Verdict::Failed || c.wine.verdict == Verdict::Failed) return "failed";
  // Also catches one engine passing where the other declined: CompareReports records the verdicts
  // as a difference that is never marked known.
  if (c.Unexplained()) return "disagreed";
  if (c.native.verdict == Verdict::Declined && c.wine.verdict == Verdict::Declined)
    return "declined";
  return "passed";
}

std::string ComparisonJson(const Comparison& c) {
  JsonWriter j;
  j.BeginObject();
  // TakeReportJson in fleet.cpp tells a comparison from a single report by this exact string and
  // reads the keys below by name. Under another schema it would look for a single report's
  // "verdict", not find it, and the run would be counted as refused.
  j.Key("schema").String("migsim-comparison/1");
  j.Key("image").String(c.native.image);
  j.Key("outcome").String(BothEnginesOutcome(c));
  j.Key("verdicts").BeginObject();
  j.Key("native").String(VerdictName(c.native.verdict));
  j.Key("wine").String(VerdictName(c.wine.verdict));
  j.EndObject();
  j.Key("unexplained").Number(static_cast<int64_t>(c.Unexplained()));
  j.Key("differences").BeginArray();
  for (const Difference& d : c.differences) {
    j.BeginObject();
    j.Key("what").String(d.what);
    j.Key("native").String(d.native);
    j.Key("wine").String(d.wine);
    j.Key("known");
    // Null, not an empty string, marks an unexplained difference; the fleet lists just those as
    // reasons for a disagreement.
    if (d.known.empty())
      j.Null();
    else
      j.String(d.known);
    j.EndObject();
  }
  j.EndArray();
  j.Key("reports").BeginObject();
  j.Key("native").Document(ReportJson(c.native));
  j.Key("wine").Document(ReportJson(c.wine));
  j.EndObject();
  j.EndObject();
  return j.Text();
}

}  // namespace migsim
