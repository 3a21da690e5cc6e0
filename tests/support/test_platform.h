// What a test needs to run the same source natively (stand-in platform) and under Wine.
#pragma once

#include <string>

#include "platform/platform.h"

// Makes the ANSI code page cp current for the module's text operations and selects it. Natively
// the stand-in is set to cp; under Wine the process's page is fixed by its locale, so this
// answers false when cp is not that page (the caller then skips).
bool UseCodePage(UINT cp);

// Skips the current test unless cp can be made current.
#define REQUIRE_CODE_PAGE(cp)                                               \
  do {                                                                      \
    if (!UseCodePage(cp)) GTEST_SKIP() << "ANSI code page is not " << (cp); \
  } while (0)

// A wide (UTF-16) copy of ASCII or UTF-16 text, for calls that take WCHAR.
std::basic_string<WCHAR> Wide(const char16_t* text);

// A file of the build as the platform's loader takes it: the host path natively, under Wine
// the same path on drive Z: (which shows the Unix root).
std::string LoadablePath(const std::string& builtPath);

// The module as built: MIGRATE.so natively, MIGRATE.dll (a Windows path) under Wine.
std::string ModulePath();

// What the process holds of the stand-in's resources: heap and local blocks, registry keys,
// file and INF handles, loaded modules, and whether the Setup log is open. Under Wine nothing
// is counted (every count is 0).
struct HeldResources {
  size_t heapBlocks = 0;
  size_t localBlocks = 0;
  int keys = 0;
  int files = 0;
  int infs = 0;
  int modules = 0;
  bool setupLogOpen = false;
};
HeldResources HeldNow();
// What is held now beyond `before`, in words; empty when nothing more is held. Taken before a
// load and asked after the FreeLibrary that ends it, it names what the module leaked.
std::string HeldBeyond(const HeldResources& before);

// Set as the last error before a call whose answer includes what it does to the last error:
// a value no function sets, so "left unchanged" is told apart from "set to success".
inline constexpr DWORD kLastErrorCanary = 0xDEADBEEF;

// True in the Windows build (running under Wine).
constexpr bool OnWindows =
#if defined(_WIN32)
    true;
#else
    false;
#endif
