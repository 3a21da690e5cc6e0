// The verdict on a rehearsal, from the report alone, so that every engine is judged alike.
//
// Failed, when any of these holds:
//   - a product would not find one of the maker's files where it found it before: a file moved
//     out of a folder that no folder value names (a product's own SYSTEM folder) and that is not
//     the Windows system folder; a lookup through a folder value (FolderValue::lookups) that
//     finds nothing; a folder value that named an existing folder before and names none after;
//   - Setup could not load the module on a side where it needs it, or the module lacks one of
//     the seven entry points;
//   - an entry point returned what Setup takes for an error: QueryVersion other than 0 or
//     ERROR_NOT_INSTALLED; Initialize9x other than 0; MigrateUser9x or MigrateSystem9x other
//     than 0 or ERROR_NOT_INSTALLED; InitializeNT, MigrateUserNT or MigrateSystemNT other than 0
//     (after such a result Setup calls the module no more);
//   - a listed file was lost, a file already in system32 was replaced, or a file stayed behind
//     with no cause on the machine (or Setup never called the module on the NT side);
//   - a folder value present before the upgrade is gone after it or changed its type.
// A file that stays where its product still finds it (its rewritten folder missing, its
// rewritten path past MAX_PATH, a file of its name at the destination) is a warning.
// Declined, when QueryVersion returned ERROR_NOT_INSTALLED and nothing above holds.
// Passed otherwise. Warnings point at what an engineer should look at without failing the run;
// each has a stable identifier (docs/rehearsal.md lists them), and with --strict (Report::strict)
// any warning fails the run.
#pragma once

#include "migsim/report/report.h"

namespace migsim {

void Judge(Report* report);

}  // namespace migsim
