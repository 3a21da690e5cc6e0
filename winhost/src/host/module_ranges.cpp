/*
 * Copies a mapped object's segment spans out of the dynamic linker's list into a table keyed by
 * module handle, which address queries then scan. One mutex guards the table for recording,
 * forgetting, asking and resetting.
 */
#include "host/module_ranges.h"

#include <link.h>

#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "host/internal.h"

namespace {

struct Range {
  uintptr_t start, end;  // [start, end)
};

struct ModuleRanges {
  std::mutex lock;
  std::map<uintptr_t, std::vector<Range>> byModule;  // by module handle
};

ModuleRanges& State() {
  static ModuleRanges state;
  return state;
}

struct Search {
  const struct link_map* map;
  std::vector<Range> ranges;
};

// The loaded segments (PT_LOAD) of the object the link map names: the same base address and
// the same name.
int CollectSegments(struct dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  const char* name = info->dlpi_name ? info->dlpi_name : "";
  // A null name counts as empty on both sides, so string_view never gets a null pointer.
  const char* wanted = search->map->l_name ? search->map->l_name : "";
  if (info->dlpi_addr != search->map->l_addr || std::string_view(name) != wanted) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    // p_memsz, not p_filesz, so zero-filled data counts too: base 0x10000, p_vaddr 0x2000 and
    // p_memsz 0x300 give [0x12000, 0x12300).
    search->ranges.push_back(Range{start, start + segment.p_memsz});
  }
  // Nonzero ends the dl_iterate_phdr walk.
  return 1;
}

}  // namespace

void RecordModuleRanges(uintptr_t handle, const struct link_map* map) {
  if (map == nullptr) return;
  Search search{map, {}};
  // Walked before the mutex is taken, so the linker's own lock is never waited for while holding
  // it.
  dl_iterate_phdr(CollectSegments, &search);
  ModuleRanges& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  // Replaces any former ranges of the handle; with no matching object the entry is empty and
  // matches no address.
  st.byModule[handle] = std::move(search.ranges);
}

void ForgetModuleRanges(uintptr_t handle) {
  ModuleRanges& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  st.byModule.erase(handle);
}

bool IsModuleAddress(const void* address) {
  uintptr_t at = reinterpret_cast<uintptr_t>(address);
  ModuleRanges& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  for (const auto& [handle, ranges] : st.byModule)
    for (const Range& range : ranges)
      if (at >= range.start && at < range.end) return true;
  return false;
}

void ResetModuleRanges() {
  ModuleRanges& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  st.byModule.clear();
}
