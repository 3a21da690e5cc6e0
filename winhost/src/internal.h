// How the parts of the stand-in reach each other. Not seen by the module or by tests.
#pragma once

#include <string>

#include "winhost/win32.h"

// Each part's way back to an empty machine; HostResetMachine calls them all.
void ResetNls();
void ResetErrors();
void ResetHeap();
void ResetTextFunctions();
void ResetRegistry();
void ResetFiles();
void ResetIoFaults();
void ResetInf();
void ResetProfile();
void ResetSetupLog();
void ResetLoader();
