/*
 * Turns the facts an engine recorded in a report into failures, warnings and one verdict. Module
 * loads, entry calls, file moves, handled lines and folder values are looked at in turn, and a
 * finding is added as a sentence for the reader. The verdict is worked out last, since it depends
 * on whether a failure was added on the way. Apart from those two lists and the verdict the report
 * is only read, so the engine must have finished filling it.
 */
#include "judge.h"

#include <algorithm>
#include <unordered_set>

namespace migsim {

// Both lists are emptied first, so judging the same report again gives the same result instead of
// doubled entries.
void Judge(Report* report) {
  Report& r = *report;
  r.failures.clear();
  r.warnings.clear();
  auto fail = [&](const std::string& s) { r.failures.push_back(s); };
  auto warn = [&](const std::string& s) { r.warnings.push_back(s); };

  for (const ModuleLoad* load : {&r.load9x, &r.loadNT}) {
    const char* side = load == &r.load9x ? "Windows 9x" : "NT";
    if (load->attempted && !load->loaded)
      fail(std::string("the module could not be loaded on the ") + side + " side (" +
           DescribeResult(load->error) + ")");
    // A module that lacks exports still counts as loaded, so the test above is silent for it and
    // these names are what fails the run.
    for (const std::string& name : load->missing)
      fail(std::string("the module loaded on the ") + side + " side exports no " + name);
    if (load->loaded && !load->unloaded)
      warn(std::string("FreeLibrary of the module failed on the ") + side + " side");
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
        warn(m.source + " was copied to " + m.destination + ", and the old copy stayed");
        break;
      case MoveOutcome::NotMoved:
        if (m.reason == "destination exists")
          warn(m.source + " was not moved: " + m.destination +
               " was there already and is the copy the products will now use");
        else
          fail(m.source + " was not moved to " + m.destination + ": " + m.reason);
        break;
    }
  }

  // The handled lines are compared with the found files only after a MigrateSystem9x that returned
  // 0; a run that stopped earlier would bring a warning for file after file.
  bool system9xSucceeded = std::any_of(r.calls.begin(), r.calls.end(), [](const EntryCall& c) {
    return c.entryPoint == "MigrateSystem9x" && c.result == 0;
  });
  if (system9xSucceeded && r.handledRead) {
    // Sets of both lists, so that the judgement of a run stays linear in its files.
    std::unordered_set<std::string> handled, found(r.foundFiles.begin(), r.foundFiles.end());
    for (const HandledLine& h : r.handled) handled.insert(h.path);
    for (const std::string& path : r.foundFiles)
      if (!handled.count(path)) warn(path + " is not declared handled in migrate.inf; Setup deals with it itself");
    for (const HandledLine& h : r.handled)
      if (!found.count(h.path)) warn("migrate.inf declares " + h.path + " handled, which Setup did not list");
  }

  for (const FolderValue& v : r.folderValues) {
    if (v.before.present && !v.after.present) fail("the folder value " + v.name + " is gone");
    if (v.before.present && v.after.present && v.before.type != v.after.type)
      fail("the folder value " + v.name + " changed its type from " +
           RegistryTypeName(v.before.type) + " to " + RegistryTypeName(v.after.type));
    if (!v.after.present) continue;
    // Type 1 is REG_SZ. A value absent before but present now gets here too, as only its absence
    // now skips it.
    if (v.after.type != 1) {
      if (r.ntSideRun)
        warn("the folder value " + v.name + " is " + RegistryTypeName(v.after.type) +
             "; the module rewrites REG_SZ values only, so it still reads " + v.after.text);
    } else if (r.ntSideRun && v.afterIsPath && !v.afterExists) {
      warn("the folder value " + v.name + " names " + v.after.text +
           ", which does not exist after the upgrade");
    }
  }

  // A failure outranks a refusal to take part: a declined run with one failed check is Failed, not
  // Declined.
  if (!r.failures.empty())
    r.verdict = Verdict::Failed;
  else if (declined)
    r.verdict = Verdict::Declined;
  else
    r.verdict = Verdict::Passed;
}

}  // namespace migsim
