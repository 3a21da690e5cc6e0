// What one load of the module knows between its initialise call and its system phase.
#pragma once

#include "platform/platform.h"

struct MigrationContextRecord {
  char* WorkingDirectory;  // ANSI, process heap, owned
  char* ReportPath;        // WorkingDirectory + "\migrate.inf", process heap, owned
  HANDLE ProcessHeap;      // not owned
};

extern MigrationContextRecord MigrationContext;

// Sets ReportPath from WorkingDirectory (replacing an earlier one); it stays absent when
// WorkingDirectory is, when its allocation fails, or when the path does not come out whole.
void DeriveReportPath();
// Releases WorkingDirectory, then ReportPath, each if present, and leaves both absent.
// ProcessHeap, which the strings come from, is kept: only the load handler sets and clears it.
void ReleaseMigrationContext();
