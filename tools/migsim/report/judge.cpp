#include "migsim/report/judge.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "migsim/base/text_codec.h"
#include "migsim/report/windows_path.h"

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

  for (const std::string& m : r.captureMissing)
    warn("capture-incomplete",
         "the capture this image came from left out " + m + "; the rehearsal ran without it");

  if (r.registryAcpGiven && r.registryAcp != std::to_string(r.codePage))
    warn("codepage-disagrees-with-registry",
         "machine.ini gives code page " + std::to_string(r.codePage) +
             ", but the registry's ACP under "
             "HKLM\\System\\CurrentControlSet\\control\\Nls\\Codepage is " +
             r.registryAcp + "; the rehearsal ran in " + std::to_string(r.codePage));
  if (r.registryWindowsGiven) {
    std::string recorded = r.registryWindows;
    while (recorded.size() > 3 && recorded.back() == '\\') recorded.pop_back();
    if (!EqualNameNoCase(r.codePage, recorded, r.windowsFolder))
      warn("windows-folder-disagrees-with-registry",
           "machine.ini gives the Windows folder " + r.windowsFolder +
               ", but the registry's SystemRoot under "
               "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion is " +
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
      warn("freelibrary-failed",
           std::string("FreeLibrary of the module failed on the ") + side + " side");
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

  // The files a product looks for in vain through a folder value: their failure below says why
  // each one stayed or went, so a file among them gets no warning of its own.
  std::unordered_set<std::string> missedFiles;
  for (const FolderValue& v : r.folderValues)
    for (const ProductLookup& look : v.lookups)
      if (!look.found && !look.lookedAt.empty()) missedFiles.insert(look.file);
  std::unordered_map<std::string, const FileMove*> moveOf;
  for (const FileMove& m : r.moves) moveOf.emplace(m.source, &m);
  auto whereNow = [&](const std::string& file) {
    auto it = moveOf.find(file);
    if (it == moveOf.end()) return std::string("it is gone");
    const FileMove& m = *it->second;
    if (m.sourceAfter.exists)
      return "it is still in " + m.source + (m.reason.empty() ? "" : ": " + m.reason);
    if (m.destinationAfter.exists) return "it is now " + m.destination;
    return std::string("it is gone");
  };

  // A file moved out of a folder that no folder value of the products names (nor the Windows
  // system folder, which Windows itself searches on both sides) leaves a folder its product
  // reads by its own path: the module edits the first \\system\\ of any path, so a product's
  // own SYSTEM folder sends its files into a system32 beside it, where nothing looks.
  std::vector<std::vector<std::string>> valueFolders;
  for (const FolderValue& v : r.folderValues)
    if (v.findsFiles && v.before.present && v.before.type == 1)
      valueFolders.push_back(WindowsFolderParts(v.before.text));
  std::vector<std::string> systemFolder = WindowsFolderParts(r.windowsFolder + "\\SYSTEM");
  for (const FileMove& m : r.moves) {
    if (m.outcome != MoveOutcome::Moved) continue;
    std::vector<std::string> source = WindowsFolderParts(m.source);
    std::vector<std::string> folder(source.begin(), source.end() - (source.size() > 1 ? 1 : 0));
    bool named = std::any_of(valueFolders.begin(), valueFolders.end(), [&](const auto& f) {
      return InWindowsFolder(r.codePage, f, source, nullptr);
    });
    if (named || (folder.size() == systemFolder.size() &&
                  InWindowsFolder(r.codePage, systemFolder, folder, nullptr)))
      continue;
    fail(m.source + " was moved to " + m.destination + ", out of " + JoinWindowsParts(folder) +
         ", which its product reads by its own path: no folder value names it and it is not the " +
         "Windows system folder " + r.windowsFolder + "\\SYSTEM");
  }
  for (const FileMove& m : r.moves) {
    switch (m.outcome) {
      case MoveOutcome::Moved:
      case MoveOutcome::LeftInPlace: break;
      case MoveOutcome::Lost: fail(m.source + " was lost: " + m.reason); break;
      case MoveOutcome::Replaced: fail(m.destination + " was replaced by " + m.source); break;
      case MoveOutcome::Copied:
        warn("file-copied",
             m.source + " was copied to " + m.destination + ", and the old copy stayed");
        break;
      case MoveOutcome::NotMoved:
        // The file stays where it was. Whether a product still finds it there is judged by the
        // folder values below; what matters here is whether the module was in fault.
        switch (m.hindrance) {
          case Hindrance::DestinationExists:
            warn("destination-exists",
                 m.source + " was not moved: " + m.destination +
                     " was there already and is the copy the products will now use");
            break;
          case Hindrance::TooLong:
          case Hindrance::FolderMissing:
          case Hindrance::FolderAtDestination:
            if (!missedFiles.count(m.source))
              warn("left-in-place", m.source + " stayed where it was: " + m.reason);
            break;
          default: fail(m.source + " was not moved to " + m.destination + ": " + m.reason);
        }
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
        warn("not-declared-handled",
             path + " is not declared handled in migrate.inf; Setup deals with it itself");
    for (const HandledLine& h : r.handled)
      if (!found.count(h.path))
        warn("handled-not-listed",
             "migrate.inf declares " + h.path + " handled, which Setup did not list");
  }

  // A product finds its files through the folder values: each file it found before in the
  // folder a value named must be where that value names after the upgrade.
  for (const FolderValue& v : r.folderValues) {
    if (v.before.present && !v.after.present) fail("the folder value " + v.name + " is gone");
    if (v.before.present && v.after.present && v.before.type != v.after.type)
      fail("the folder value " + v.name + " changed its type from " +
           RegistryTypeName(v.before.type) + " to " + RegistryTypeName(v.after.type));
    if (!v.after.present) continue;
    std::vector<const ProductLookup*> missed;
    for (const ProductLookup& look : v.lookups)
      if (!look.found && !look.lookedAt.empty()) missed.push_back(&look);
    if (!missed.empty()) {
      std::string text = "the folder value " + v.name + " names " + v.after.text +
                         " after the upgrade, where a product no longer finds what it found in " +
                         v.before.text + ": ";
      for (size_t i = 0; i < missed.size() && i < 3; ++i)
        text += (i ? "; " : "") + missed[i]->lookedAt + " is missing (" +
                whereNow(missed[i]->file) + ")";
      if (missed.size() > 3) text += "; and " + std::to_string(missed.size() - 3) + " more";
      fail(text);
    } else if (v.after.type != 1) {
      if (r.ntSideRun)
        warn("folder-value-not-reg-sz",
             "the folder value " + v.name + " is " + RegistryTypeName(v.after.type) +
                 "; the module rewrites REG_SZ values only, so it still reads " + v.after.text);
    } else if (r.ntSideRun && v.beforeExists && !(v.afterIsPath && v.afterExists)) {
      fail("the folder value " + v.name + " named " + v.before.text +
           ", which existed before the upgrade, and names " + v.after.text +
           " after it, which does not exist");
    } else if (r.ntSideRun && v.afterIsPath && !v.afterExists) {
      warn("folder-value-names-missing-folder", "the folder value " + v.name + " names " +
                                                    v.after.text +
                                                    ", which does not exist after the upgrade; "
                                                    "what it named before did not exist either");
    }
  }

  if (declined && !r.makerFilesOfDeclined.empty()) {
    std::string list;
    for (size_t i = 0; i < r.makerFilesOfDeclined.size() && i < 3; ++i)
      list += (i ? ", " : "") + r.makerFilesOfDeclined[i];
    if (r.makerFilesOfDeclined.size() > 3)
      list += " and " + std::to_string(r.makerFilesOfDeclined.size() - 3) + " more";
    warn(
        "declined-with-maker-files",
        "the module declined (no HKLM\\SOFTWARE\\Meridovant\\COMMON\\SETUP in the registry), but " +
            std::to_string(r.makerFilesOfDeclined.size()) +
            " of the maker's files are on the machine: " + list +
            "; was the key cut from the export?");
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
