// What the module does when the loader maps it into a process and when it takes it out.
#include "entry/entry_points.h"
#include "entry/migration_context.h"
#include "report/section_store.h"
#include "text/code_page.h"

namespace {

// Whether the last process attach went through. The Windows loader calls the handler with a
// process detach right after an attach it refused; that detach has nothing to close.
bool ModuleAttached = false;

// The one place that releases what a load holds: the report store (and with its arena the
// encode buffer), the migration context's strings, and the Setup log when it was opened; then
// every module-wide instance goes back to its state at load, so that a host which keeps the
// image mapped between two loads starts the second one clean.
void TearDown(bool logOpen) {
  CloseSectionStore();
  ReleaseMigrationContext();  // WorkingDirectory, then ReportPath
  if (logOpen) SetupCloseLog();
  MigrationContext.ProcessHeap = nullptr;
  ResetCodePage();
  ModuleAttached = false;
}

BOOL ProcessAttach(HINSTANCE instance) {
  SelectCodePage();
  DisableThreadLibraryCalls(instance);
  MigrationContext.ProcessHeap = GetProcessHeap();
  if (!OpenSectionStore()) {
    TearDown(false);  // the log was never opened
    return FALSE;
  }
  SetupOpenLog(FALSE);  // FALSE: an existing log is kept
  ModuleAttached = true;
  return TRUE;
}

BOOL ProcessDetach() {
  if (ModuleAttached) TearDown(true);
  return TRUE;
}

}  // namespace

extern "C" MIGRATE_EXPORT BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH: return ProcessAttach(instance);
    case DLL_PROCESS_DETACH: return ProcessDetach();
    default: return TRUE;
  }
}
