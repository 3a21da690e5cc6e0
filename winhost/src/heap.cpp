// Placeholder: replaced by the real implementation.
#include "internal.h"
#include "winhost/host.h"

// Answers the heap and local-memory calls with null or zero and hands out no block, so both live
// counts and the allocation count stay 0.
WINHOST_API HANDLE WINAPI GetProcessHeap(void) {
  return {};
}

WINHOST_API LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  return {};
}

WINHOST_API BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID block) {
  return {};
}

WINHOST_API HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes) {
  return {};
}

// Null means success for LocalFree, while the zero from HeapFree is FALSE.
WINHOST_API HLOCAL WINAPI LocalFree(HLOCAL block) {
  return {};
}
void ResetHeap() {}
size_t HostLiveHeapBlocks() { return 0; }
size_t HostLiveLocalBlocks() { return 0; }
uint64_t HostAllocationCount() { return 0; }
void HostFailAllocation(uint64_t, bool) {}
void HostClearAllocationFaults() {}
