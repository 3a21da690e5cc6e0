// What one load of the module knows between its initialise call and its system phase.
#pragma once

#include "platform/platform.h"

struct MigrationContextRecord {
  char* WorkingDirectory;  // ANSI, process heap, owned
  char* ReportPath;        // WorkingDirectory + "\migrate.inf", process heap, owned
  HANDLE ProcessHeap;      // not owned
};

extern MigrationContextRecord MigrationContext;

// Sets ReportPath from WorkingDirectory; on a failed allocation it stays absent.
void DeriveReportPath();
// Releases both strings (each if present) and empties the context.
void ReleaseMigrationContext();
