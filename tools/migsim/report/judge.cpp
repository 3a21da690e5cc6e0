#include "migsim/report/judge.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "migsim/base/text_codec.h"

namespace migsim {

void Judge(Report* report) {
  Report& r = *report;
  r.failures.clear();
  r.warnings.clear();
  r.warningIds.clear();
  auto fail = [&](const std::string& s) { r.failures.push_back(s); };
  // Each warning has an identifier that stays the same from release to release, for a gate
  // that accepts some warnings by name and not others.
  auto warn = [&](const char* id, const std::string& s) {
    r.warningIds.push_back(id);
    r.warnings.push_back(s);
  };

  if (r.registryAcpGiven && r.registryAcp != std::to_string(r.codePage))
    warn("codepage-disagrees-with-registry",
         "machine.ini gives code page " + std::to_string(r.codePage) +
             ", but the registry's ACP under HKLM\\System\\CurrentControlSet\\control\\Nls\\Codepage is " +
             r.registryAcp + "; the rehearsal ran in " + std::to_string(r.codePage));
  if (r.registryWindowsGiven) {
    std::string recorded = r.registryWindows;
    while (recorded.size() > 3 && recorded.back() == '\\') recorded.pop_back();
    if (!EqualNameNoCase(r.codePage, recorded, r.windowsFolder))
      warn("windows-folder-disagrees-with-registry",
           "machine.ini gives the Windows folder " + r.windowsFolder +
               ", but the registry's SystemRoot under HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion is " +
               r.registryWindows);
  }

  for (const ModuleLoad* load : {&r.load9x, &r.loadNT}) {
    const char* side = load == &r.load9x ? "Windows 9x" : "NT";
    if (load->attempted && !load->loaded)
      fail(std::string("the module could not be loaded on the ") + side + " side (" +
           DescribeResult(load->error) + ")");
    for (const std::string& name : load->missing)
      fail(std::string("the module loaded on the ") + side + " side exports no " + name);
    if (load->loaded && !load->unloaded)
      warn("freelibrary-failed", std::string("FreeLibrary of the module failed on the ") + side + " side");
  }

  bool declined = false;
  for (const EntryCall& call : r.calls) {
    if (call.entryPoint == "QueryVersion" && call.result == 0xE0001000) declined = true;
    if (!call.expected) {
      std::string who = call.hasUser ? " for user " + call.user : "";
      fail(call.entryPoint + who + " returned " + DescribeResult(call.result) +
           ", which Setup takes as a failure: it calls the module no more");
    }
  }

  // The module edits the first \\system\\ of any path, so a file of a product's own SYSTEM
  // folder lands in a system32 beside it, which nothing on the machine reads.
  std::string systemFolder = r.windowsFolder + "\\system";
  for (const FileMove& m : r.moves) {
    if (m.outcome == MoveOutcome::Moved || m.outcome == MoveOutcome::Copied) {
      std::string folder = m.source.substr(0, m.source.rfind('\\'));
      if (!EqualNameNoCase(r.codePage, folder, systemFolder))
        warn("moved-outside-system-folder",
             m.source + " was moved to " + m.destination + ", out of a folder that is not the " +
                 "Windows system folder " + r.windowsFolder + "\\SYSTEM");
    }
  }
  for (const FileMove& m : r.moves) {
    switch (m.outcome) {
      case MoveOutcome::Moved:
      case MoveOutcome::LeftInPlace:
        break;
      case MoveOutcome::Lost:
        fail(m.source + " was lost: " + m.reason);
        break;
      case MoveOutcome::Replaced:
        fail(m.destination + " was replaced by " + m.source);
        break;
      case MoveOutcome::Copied:
        warn("file-copied", m.source + " was copied to " + m.destination + ", and the old copy stayed");
        break;
      case MoveOutcome::NotMoved:
        if (m.reason == "destination exists")
          warn("destination-exists", m.source + " was not moved: " + m.destination +
               " was there already and is the copy the products will now use");
        else
          fail(m.source + " was not moved to " + m.destination + ": " + m.reason);
        break;
    }
  }

  bool system9xSucceeded = std::any_of(r.calls.begin(), r.calls.end(), [](const EntryCall& c) {
    return c.entryPoint == "MigrateSystem9x" && c.result == 0;
  });
  if (system9xSucceeded && r.handledRead) {
    // Sets of both lists, so that the judgement of a run stays linear in its files.
    std::unordered_set<std::string> handled, found(r.foundFiles.begin(), r.foundFiles.end());
    for (const HandledLine& h : r.handled) handled.insert(h.path);
    for (const std::string& path : r.foundFiles)
      if (!handled.count(path))
        warn("not-declared-handled", path + " is not declared handled in migrate.inf; Setup deals with it itself");
    for (const HandledLine& h : r.handled)
      if (!found.count(h.path))
        warn("handled-not-listed", "migrate.inf declares " + h.path + " handled, which Setup did not list");
  }

  for (const FolderValue& v : r.folderValues) {
    if (v.before.present && !v.after.present) fail("the folder value " + v.name + " is gone");
    if (v.before.present && v.after.present && v.before.type != v.after.type)
      fail("the folder value " + v.name + " changed its type from " +
           RegistryTypeName(v.before.type) + " to " + RegistryTypeName(v.after.type));
    if (!v.after.present) continue;
    if (v.after.type != 1) {
      if (r.ntSideRun)
        warn("folder-value-not-reg-sz", "the folder value " + v.name + " is " + RegistryTypeName(v.after.type) +
             "; the module rewrites REG_SZ values only, so it still reads " + v.after.text);
    } else if (r.ntSideRun && v.afterIsPath && !v.afterExists) {
      warn("folder-value-names-missing-folder", "the folder value " + v.name + " names " + v.after.text +
           ", which does not exist after the upgrade");
    }
  }

  if (declined && !r.makerFilesOfDeclined.empty()) {
    std::string list;
    for (size_t i = 0; i < r.makerFilesOfDeclined.size() && i < 3; ++i)
      list += (i ? ", " : "") + r.makerFilesOfDeclined[i];
    if (r.makerFilesOfDeclined.size() > 3)
      list += " and " + std::to_string(r.makerFilesOfDeclined.size() - 3) + " more";
    warn("declined-with-maker-files",
         "the module declined (no HKLM\\SOFTWARE\\Meridovant\\COMMON\\SETUP in the registry), but " +
             std::to_string(r.makerFilesOfDeclined.size()) + " of the maker's files are on the machine: " +
             list + "; was the key cut from the export?");
  }

  // --strict fails on every warning but those accepted by id (--allow-warning).
  size_t unaccepted = 0;
  std::vector<std::string> ids;
  for (size_t i = 0; i < r.warnings.size(); ++i) {
    if (r.Accepted(i)) continue;
    ++unaccepted;
    if (i < r.warningIds.size() && std::find(ids.begin(), ids.end(), r.warningIds[i]) == ids.end())
      ids.push_back(r.warningIds[i]);
  }
  if (r.strict && unaccepted) {
    std::string list;
    for (const std::string& id : ids) list += (list.empty() ? "" : ", ") + id;
    fail("--strict fails the run on its " + std::to_string(unaccepted) + " warning" +
         (unaccepted == 1 ? "" : "s") + " (" + list + ")");
  }

  if (!r.failures.empty())
    r.verdict = Verdict::Failed;
  else if (declined)
    r.verdict = Verdict::Declined;
  else
    r.verdict = Verdict::Passed;
}

}  // namespace migsim
