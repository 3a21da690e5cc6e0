/*
 * Keeps a process-wide map from a kind and a host path to a type-erased shared pointer. Each
 * operation holds one mutex for its whole body, so none of them may call another while holding it.
 * FindAs casts without a check, so a kind must be read back as the type it was kept as.
 */
#include "host/cache.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "host/internal.h"
#include "winhost/host.h"

namespace {

struct Cache {
  std::mutex lock;
  bool enabled = true;
  std::map<std::pair<cache::Kind, std::string>, std::shared_ptr<void>> entries;

  Cache() {
    // Read once, when the cache is first used; only the exact text "0" turns caching off.
    const char* setting = std::getenv("WINHOST_CACHING");
    if (setting && std::strcmp(setting, "0") == 0) enabled = false;
  }
};

Cache& TheCache() {
  static Cache c;
  return c;
}

}  // namespace

namespace cache {

bool Enabled() {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.enabled;
}

void SetEnabled(bool enabled) {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> guard(c.lock);
  c.enabled = enabled;
  // Emptying the map here lets Find answer null while caching is off without testing the flag.
  c.entries.clear();
}

std::shared_ptr<void> Find(Kind kind, const std::string& hostPath) {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> guard(c.lock);
  auto it = c.entries.find({kind, hostPath});
  // The pointer is copied under the lock, so a later erase can't free the entry under the caller.
  return it == c.entries.end() ? nullptr : it->second;
}

void Keep(Kind kind, const std::string& hostPath, std::shared_ptr<void> entry) {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> guard(c.lock);
  if (c.enabled) c.entries[{kind, hostPath}] = std::move(entry);
}

void Drop(Kind kind, const std::string& hostPath) {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> guard(c.lock);
  c.entries.erase({kind, hostPath});
}

void DropFile(const std::string& hostPath) {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> guard(c.lock);
  c.entries.erase({Kind::ProfileFile, hostPath});
  c.entries.erase({Kind::InfFile, hostPath});
}

void DropUnder(const std::string& hostPath) {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> guard(c.lock);
  // The slash keeps siblings out: for "/c/win", "/c/win/a" goes but "/c/windows" stays.
  const std::string below = hostPath + "/";
  for (auto it = c.entries.begin(); it != c.entries.end();) {
    const std::string& path = it->first.second;
    if (path == hostPath || path.compare(0, below.size(), below) == 0)
      it = c.entries.erase(it);
    else
      ++it;
  }
}

void DropAll() {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> guard(c.lock);
  c.entries.clear();
}

}  // namespace cache

void HostMachineChanged() { cache::DropAll(); }

void HostSetCaching(bool enabled) { cache::SetEnabled(enabled); }

bool HostCachingEnabled() { return cache::Enabled(); }
