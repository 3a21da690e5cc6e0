// The stand-in's module loader. A module is a shared object of its own; loading it maps it
// (which runs its static initialisers, the module's runtime support) and then calls its load
// handler DllMain with DLL_PROCESS_ATTACH. Freeing the last reference calls DllMain with
// DLL_PROCESS_DETACH and unmaps it, which runs its static destructors.
//
// Every load starts from the module's initial state, as on Windows where the image is mapped
// afresh: if the object is still resident when it is loaded again (the system may keep a
// shared object mapped after dlclose), a private copy of its file is loaded instead.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/host_files.h"
#include "host/module_ranges.h"
#include "dlls/fail.h"
#include "dlls/resets.h"
#include "winhost/host.h"

namespace {

typedef BOOL (*LoadHandler)(HINSTANCE, DWORD, LPVOID);

struct LoadedModule {
  void* object = nullptr;  // from dlopen
  struct link_map* map = nullptr;
  dev_t device = 0;
  ino_t inode = 0;
  int references = 0;
  bool threadCallsDisabled = false;
  LoadHandler handler = nullptr;
};

struct LoaderState {
  std::map<uintptr_t, LoadedModule> modules;  // by module handle
  int loads = 0;
  int disableCalls = 0;
  std::string lastFailure;
};

std::recursive_mutex& Lock() {
  static std::recursive_mutex lock;
  return lock;
}

LoaderState& State() {
  static LoaderState state;
  return state;
}

HMODULE FailLoad(DWORD error, const std::string& why) {
  State().lastFailure = why;
  SetLastError(error);
  return nullptr;
}

// Windows adds ".dll" to a module name without an extension; a name ending in a dot asks for
// no extension at all.
std::string WithDefaultExtension(const std::string& name) {
  size_t start = name.find_last_of("\\/:");
  start = start == std::string::npos ? 0 : start + 1;
  std::string last = name.substr(start);
  if (!last.empty() && last.back() == '.') return name.substr(0, name.size() - 1);
  if (last.find('.') == std::string::npos) return name + ".dll";
  return name;
}

bool FindModuleFile(const std::string& name, std::string* host, struct stat* sb) {
  auto found = [&](const std::string& candidate) {
    DWORD error = 0;
    return ResolveWindowsPath(candidate.c_str(), host, &error) && stat(host->c_str(), sb) == 0 &&
           S_ISREG(sb->st_mode);
  };
  if (found(name)) return true;
  // The shared object built from a DLL's sources carries the same name with ".so".
  const size_t n = name.size();
  return n >= 4 && lstrcmpiA(name.c_str() + n - 4, ".dll") == 0 &&
         found(name.substr(0, n - 4) + ".so");
}

// A private copy of the module's file, beside it where possible so that its own search
// paths still hold, else in the temporary folder. Empty on failure.
std::string MakePrivateCopy(const std::string& file) {
  std::string folder = file.substr(0, file.rfind('/'));
  std::string base = file.substr(file.rfind('/') + 1);
  const char* tmp = getenv("TMPDIR");
  std::vector<std::string> places = {folder, tmp && *tmp ? tmp : "/tmp"};
  for (const std::string& place : places) {
    std::string copy;
    int out = MakeTemporary(place + "/." + base + ".winhost-", &copy);
    if (out < 0) continue;
    int in = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = in >= 0 && CopyContent(in, out);
    if (in >= 0) close(in);
    if (close(out) != 0) ok = false;
    if (ok) return copy;
    unlink(copy.c_str());
  }
  return std::string();
}

LoadedModule* Find(HMODULE module) {
  auto it = State().modules.find(reinterpret_cast<uintptr_t>(module));
  return it == State().modules.end() ? nullptr : &it->second;
}

// Unmaps a module whose detach has run (or whose attach refused).
void Unmap(uintptr_t handle) {
  LoaderState& st = State();
  auto it = st.modules.find(handle);
  if (it == st.modules.end()) return;
  void* object = it->second.object;
  st.modules.erase(it);
  ForgetModuleRanges(handle);
  // If the system keeps the object mapped, the next load of the file finds it resident and
  // takes a private copy, so nothing of this load's state carries over.
  dlclose(object);
}

}  // namespace

WINHOST_API HMODULE WINAPI LoadLibraryA(LPCSTR fileName) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  LoaderState& st = State();
  if (!fileName) return FailLoad(ERROR_INVALID_PARAMETER, "no module name");
  if (!*fileName) return FailLoad(ERROR_MOD_NOT_FOUND, "empty module name");

  std::string name = fileName[0] == '/' ? std::string(fileName) : WithDefaultExtension(fileName);
  std::string file;
  struct stat sb;
  if (!FindModuleFile(name, &file, &sb))
    return FailLoad(ERROR_MOD_NOT_FOUND, std::string("module not found: ") + fileName);

  // A module already loaded gains a reference; its load handler is not called again.
  for (auto& [handle, module] : st.modules) {
    if (module.device == sb.st_dev && module.inode == sb.st_ino) {
      ++module.references;
      return reinterpret_cast<HMODULE>(handle);
    }
  }

  std::string mapName = file;
  std::string privateCopy;
  if (void* resident = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    dlclose(resident);
    privateCopy = MakePrivateCopy(file);
    if (privateCopy.empty())
      return FailLoad(ERROR_NOT_ENOUGH_MEMORY, "module still mapped and no private copy possible");
    mapName = privateCopy;
  }
  void* object = dlopen(mapName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!privateCopy.empty()) unlink(privateCopy.c_str());  // the mapping outlives the name
  if (!object) {
    const char* why = dlerror();
    return FailLoad(ERROR_BAD_EXE_FORMAT, why ? why : "not a loadable module");
  }
  struct link_map* map = nullptr;
  dlinfo(object, RTLD_DI_LINKMAP, &map);

  LoadedModule module;
  module.object = object;
  module.map = map;
  module.device = sb.st_dev;
  module.inode = sb.st_ino;
  module.references = 1;
  module.handler = reinterpret_cast<LoadHandler>(dlsym(object, "DllMain"));
  // The module handle is the address at which the object is mapped, as on Windows.
  uintptr_t handle =
      map ? static_cast<uintptr_t>(map->l_addr) : reinterpret_cast<uintptr_t>(object);
  if (!handle || st.modules.count(handle)) handle = reinterpret_cast<uintptr_t>(object);
  st.modules[handle] = module;
  // Its calls count for injected failures from its load handler on.
  RecordModuleRanges(handle, map);
  ++st.loads;

  HMODULE result = reinterpret_cast<HMODULE>(handle);
  if (module.handler && !module.handler(result, DLL_PROCESS_ATTACH, nullptr)) {
    // A refused attach is followed by a detach notification before the module goes, as the
    // Windows loader does.
    module.handler(result, DLL_PROCESS_DETACH, nullptr);
    Unmap(handle);
    return FailLoad(ERROR_DLL_INIT_FAILED, std::string("load handler refused the attach: ") + file);
  }
  return result;
}

WINHOST_API FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  LoadedModule* loaded = Find(module);
  if (!loaded && module) return Fail(ERROR_MOD_NOT_FOUND, nullptr);
  // Names only: the stand-in's modules have no export ordinals.
  if (reinterpret_cast<uintptr_t>(procName) < 0x10000) return Fail(ERROR_PROC_NOT_FOUND, nullptr);
  void* object = loaded ? loaded->object : dlopen(nullptr, RTLD_NOW);
  struct link_map* own = loaded ? loaded->map : nullptr;
  if (!loaded) dlinfo(object, RTLD_DI_LINKMAP, &own);
  void* symbol = dlsym(object, procName);
  // dlsym also searches the objects the module depends on; Windows looks at the module's own
  // exports only.
  if (symbol) {
    Dl_info info;
    struct link_map* owner = nullptr;
    if (!dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) || owner != own)
      symbol = nullptr;
  }
  if (!loaded) dlclose(object);
  if (!symbol) return Fail(ERROR_PROC_NOT_FOUND, nullptr);
  return reinterpret_cast<FARPROC>(symbol);
}

WINHOST_API BOOL WINAPI FreeLibrary(HMODULE module) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  LoadedModule* loaded = Find(module);
  if (!loaded) return Fail(ERROR_MOD_NOT_FOUND);
  if (--loaded->references > 0) return TRUE;
  if (loaded->handler) loaded->handler(module, DLL_PROCESS_DETACH, nullptr);
  Unmap(reinterpret_cast<uintptr_t>(module));
  return TRUE;
}

WINHOST_API BOOL WINAPI DisableThreadLibraryCalls(HMODULE module) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  LoadedModule* loaded = Find(module);
  if (!loaded) return Fail(ERROR_MOD_NOT_FOUND);
  // The stand-in sends no thread notifications; the call is recorded for tests.
  loaded->threadCallsDisabled = true;
  ++State().disableCalls;
  return TRUE;
}

void ResetLoader() {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  LoaderState& st = State();
  while (!st.modules.empty()) {
    auto it = st.modules.begin();
    uintptr_t handle = it->first;
    if (it->second.handler)
      it->second.handler(reinterpret_cast<HMODULE>(handle), DLL_PROCESS_DETACH, nullptr);
    Unmap(handle);
  }
  st = LoaderState();
}

int HostLoadedModuleCount() {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  return static_cast<int>(State().modules.size());
}

int HostModuleLoadCount() {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  return State().loads;
}

bool HostThreadLibraryCallsDisabled(HMODULE module) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  LoadedModule* loaded = Find(module);
  return loaded && loaded->threadCallsDisabled;
}

int HostDisableThreadLibraryCallsCount() {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  return State().disableCalls;
}

std::string HostLastLoadFailure() {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  return State().lastFailure;
}
