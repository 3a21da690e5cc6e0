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
