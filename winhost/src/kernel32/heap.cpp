// The process heap and local memory. Every block is a real malloc block, so the sanitizers see
// overruns, use after free and leaks of the caller; on top of that the stand-in keeps an account
// of the blocks it handed out, so freeing something it never gave is detected and refused, and
// it can make chosen allocations fail.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "dlls/fail.h"
#include "dlls/resets.h"
#include "host/fault_plan.h"
#include "winhost/host.h"

namespace {

// Fill patterns: memory handed out without a zero flag, and memory being given back. A caller
// that reads either has a bug that a test can see.
constexpr unsigned char kUninitialisedFill = 0xCD;
constexpr unsigned char kFreedFill = 0xDD;

// A 32-bit process never gets a block near the size of its 2 GiB address space; requests above
// 1 GiB fail as if memory had run out, without reaching malloc (which under the address
// sanitizer would abort instead of answering none).
constexpr SIZE_T kLargestRequest = 0x40000000;

// The account keys its blocks by a disguised address, so that the account itself does not keep
// a leaked block reachable: the leak checker then reports blocks that the caller lost.
constexpr uintptr_t kAddressMask = 0x5A5A5A5A5A5A5A5AULL & UINTPTR_MAX;

enum class BlockKind { Heap, Local };

struct Block {
  SIZE_T size;
  BlockKind kind;
};

struct HeapState {
  std::mutex lock;
  std::unordered_map<uintptr_t, Block> blocks;
  size_t liveHeap = 0;
  size_t liveLocal = 0;
  size_t liveBytes = 0;  // of both kinds
  size_t peakBytes = 0;  // the most liveBytes has been
  FaultPlan faults;      // its count: the allocations made since the last reset
};

HeapState& State() {
  static HeapState* state = new HeapState;  // never destroyed: callers may free at exit
  return *state;
}

// The handle GetProcessHeap gives: the address of a tag, never a block.
char processHeapTag;

uintptr_t KeyOf(const void* p) { return reinterpret_cast<uintptr_t>(p) ^ kAddressMask; }

void* Allocate(BlockKind kind, SIZE_T bytes, bool zero) {
  HeapState& s = State();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.faults.Strike() || bytes > kLargestRequest) return Fail(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  }
  // A block of 0 bytes is still a distinct block, as on Windows.
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  std::memset(p, zero ? 0 : kUninitialisedFill, bytes);
  std::lock_guard<std::mutex> guard(s.lock);
  s.blocks[KeyOf(p)] = Block{bytes, kind};
  (kind == BlockKind::Heap ? s.liveHeap : s.liveLocal) += 1;
  s.liveBytes += bytes;
  s.peakBytes = std::max(s.peakBytes, s.liveBytes);
  return p;
}

// Gives a block back when the account knows it as one of this kind.
bool Release(BlockKind kind, void* p) {
  HeapState& s = State();
  SIZE_T size;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.blocks.find(KeyOf(p));
    if (it == s.blocks.end() || it->second.kind != kind) return false;
    size = it->second.size;
    s.blocks.erase(it);
    (kind == BlockKind::Heap ? s.liveHeap : s.liveLocal) -= 1;
    s.liveBytes -= size;
  }
  std::memset(p, kFreedFill, size);
  std::free(p);
  return true;
}

}  // namespace

WINHOST_API HANDLE WINAPI GetProcessHeap(void) { return &processHeapTag; }

WINHOST_API LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  if (heap != &processHeapTag) return Fail(ERROR_INVALID_HANDLE, nullptr);
  return Allocate(BlockKind::Heap, bytes, (flags & HEAP_ZERO_MEMORY) != 0);
}

WINHOST_API BOOL WINAPI HeapFree(HANDLE heap, DWORD, LPVOID block) {
  if (heap != &processHeapTag) return Fail(ERROR_INVALID_HANDLE);
  if (block == nullptr) return TRUE;  // as Windows: freeing nothing succeeds
  if (!Release(BlockKind::Heap, block)) return Fail(ERROR_INVALID_PARAMETER);
  return TRUE;
}

WINHOST_API HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes) {
  // Only fixed memory is offered: a movable block would be a handle, not an address.
  constexpr UINT kMoveable = 0x0002;
  if (flags & kMoveable) return Fail(ERROR_INVALID_PARAMETER, nullptr);
  return Allocate(BlockKind::Local, bytes, (flags & LMEM_ZEROINIT) != 0);
}

WINHOST_API HLOCAL WINAPI LocalFree(HLOCAL block) {
  if (block == nullptr) return nullptr;
  if (!Release(BlockKind::Local, block)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return block;
  }
  return nullptr;
}

// The account starts afresh. Blocks still held are not freed: they were lost by whoever held
// them, and the leak checker reports them as such.
void ResetHeap() {
  HeapState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.blocks.clear();
  s.liveHeap = 0;
  s.liveLocal = 0;
  s.liveBytes = 0;
  s.peakBytes = 0;
  s.faults = FaultPlan();
}

size_t HostLiveHeapBlocks() {
  HeapState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.liveHeap;
}

size_t HostLiveLocalBlocks() {
  HeapState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.liveLocal;
}

size_t HostPeakHeapBytes() {
  HeapState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.peakBytes;
}

uint64_t HostAllocationCount() {
  HeapState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.faults.count;
}

void HostFailAllocation(uint64_t k, bool persistent) {
  HeapState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.faults.Arm(k, ERROR_NOT_ENOUGH_MEMORY, persistent);
}

void HostClearAllocationFaults() {
  HeapState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.faults.Disarm();
}
