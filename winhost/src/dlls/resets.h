// Each DLL part's way back to an empty machine; HostResetMachine (machine/) calls them, with
// those of host/ (host/internal.h), in its order.
#pragma once

void ResetLoader();
void ResetSetupLog();
void ResetInf();
void ResetFiles();
void ResetRegistry();
void ResetTextFunctions();
void ResetHeap();
void ResetErrors();
