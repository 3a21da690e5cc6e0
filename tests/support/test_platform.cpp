/*
 * Lets one test source run against the host library and against Windows by hiding how each sets
 * the code page, names a module file and counts held resources. HeldNow takes the counts, and
 * HeldBeyond takes them again and words the growth since an earlier HeldNow.
 */
#include "support/test_platform.h"

#include "text/code_page.h"

#if !defined(_WIN32)
#include "winhost/host.h"
#endif

bool UseCodePage(UINT cp) {
#if defined(_WIN32)
  if (GetACP() != cp) return false;
#else
  if (!HostSetAnsiCodePage(cp)) return false;
#endif
  // Reached only once cp is the current page, so an answer of false leaves the module's selection
  // as it was.
  SelectCodePage();
  return true;
}

std::basic_string<WCHAR> Wide(const char16_t* text) {
  std::basic_string<WCHAR> out;
  for (; *text; ++text) out.push_back(static_cast<WCHAR>(*text));
  return out;
}

std::string LoadablePath(const std::string& builtPath) {
  std::string path = builtPath;
#if defined(_WIN32)
  // Wine shows the Unix root as drive Z:.
  for (char& c : path)
    if (c == '/') c = '\\';
  path = "Z:" + path;
#endif
  return path;
}

std::string ModulePath() { return LoadablePath(MIGRATE_MODULE_PATH); }

HeldResources HeldNow() {
  HeldResources held;
#if !defined(_WIN32)
  held.heapBlocks = HostLiveHeapBlocks();
  held.localBlocks = HostLiveLocalBlocks();
  held.keys = HostOpenKeyCount();
  held.files = HostOpenFileCount();
  held.infs = HostOpenInfCount();
  held.modules = HostLoadedModuleCount();
  held.setupLogOpen = HostSetupLog().open;
#endif
  return held;
}

std::string HeldBeyond(const HeldResources& before) {
  HeldResources now = HeldNow();
  std::string held;
  // Reports growth only: 5 before and 7 now gives "2 heap blocks", while a count that fell or
  // stayed adds nothing.
  auto more = [&held](long long n, long long was, const char* what) {
    if (n > was) held += (held.empty() ? "" : ", ") + std::to_string(n - was) + " " + what;
  };
  // The casts bring the size_t counts to the signed type that the int counts below widen to, so
  // one lambda serves both.
  more(static_cast<long long>(now.heapBlocks), static_cast<long long>(before.heapBlocks),
       "heap blocks");
  more(static_cast<long long>(now.localBlocks), static_cast<long long>(before.localBlocks),
       "local blocks");
  more(now.keys, before.keys, "registry keys");
  more(now.files, before.files, "file handles");
  more(now.infs, before.infs, "INF handles");
  more(now.modules, before.modules, "loaded modules");
  if (now.setupLogOpen && !before.setupLogOpen)
    held += std::string(held.empty() ? "" : ", ") + "the Setup log open";
  return held;
}
