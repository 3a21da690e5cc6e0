// The report store's own costs: the entry encoder under both rules, the block arena against the
// platform heap it draws from, and AddEntry. Figures are per call (per item where a run makes
// many).
#include <benchmark/benchmark.h>

#include "report/block_arena.h"
#include "report/entry_encoding.h"
#include "report/section_store.h"
#include "text/code_page.h"
#include "text/path_edit.h"
#include "winhost/host.h"

namespace {

const char* const Path1252 = "C:\\WINDOWS\\SYSTEM\\Meridovant\\Caf\xE9 Tools\\MV_1252.TBL";
const char* const Path932 = "C:\\WINDOWS\\SYSTEM\\\x95\x5C\x8C\x76\\\x83\x5C\x83\x74\\MV_932.TBL";
// Registry text with bytes of the escape set, a tab, and (in 932) two-byte characters.
const char* const Value1252 = "Caf\xE9;Tools,[1]\t100%";
const char* const Value932 = "\x95\x5C;\x8C\x76,[1]\t100%";

const char* UseCodePage(benchmark::State& state, const char* text1252, const char* text932) {
  const UINT cp = static_cast<UINT>(state.range(0));
  HostResetMachine();
  if (!HostSetAnsiCodePage(cp)) state.SkipWithError("code page not available");
  SelectCodePage();
  state.SetLabel(cp == 932 ? "cp932" : "cp1252");
  return cp == 932 ? text932 : text1252;
}

// A store with an arena and no sections, as after an open with no migrate.inf to load.
void OpenBareStore() {
  SectionStore.arena = ArenaCreate();
  SectionStore.sections = nullptr;
}

void EncodeFileRule(benchmark::State& state) {
  const char* path = UseCodePage(state, Path1252, Path932);
  OpenBareStore();
  for (auto _ : state) benchmark::DoNotOptimize(EncodeEntryText(SectionStore.arena, EntryKind::File, path, nullptr));
  CloseSectionStore();
  ResetCodePage();
}
BENCHMARK(EncodeFileRule)->Arg(1252)->Arg(932);

void EncodeRegistryRule(benchmark::State& state) {
  const char* value = UseCodePage(state, Value1252, Value932);
  OpenBareStore();
  for (auto _ : state)
    benchmark::DoNotOptimize(EncodeEntryText(SectionStore.arena, EntryKind::Registry, value, "WindowsSystem"));
  CloseSectionStore();
  ResetCodePage();
}
BENCHMARK(EncodeRegistryRule)->Arg(1252)->Arg(932);

// n allocations of a record and a path-sized text, then the release of all of them.
constexpr int Batch = 10000;

void ArenaAllocAndDestroy(benchmark::State& state) {
  HostResetMachine();
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    BlockArena* arena = ArenaCreate();
    for (int i = 0; i < Batch; ++i) benchmark::DoNotOptimize(ArenaAlloc(arena, size, 8));
    ArenaDestroy(arena);
  }
  state.SetItemsProcessed(state.iterations() * Batch);
}
BENCHMARK(ArenaAllocAndDestroy)->Arg(24)->Arg(40);

// The common case alone: each request served from the current block, which is emptied again
// (by hand) before it would fill, so no new block is made.
void ArenaAllocInBlock(benchmark::State& state) {
  HostResetMachine();
  const size_t size = static_cast<size_t>(state.range(0));
  BlockArena* arena = ArenaCreate();
  int taken = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ArenaAlloc(arena, size, 8));
    if (++taken == 100) {
      arena->current->used = 0;
      taken = 0;
    }
  }
  ArenaDestroy(arena);
}
BENCHMARK(ArenaAllocInBlock)->Arg(24)->Arg(40);

void HeapAllocAndFree(benchmark::State& state) {
  HostResetMachine();
  const size_t size = static_cast<size_t>(state.range(0));
  HANDLE heap = GetProcessHeap();
  static void* blocks[Batch];
  for (auto _ : state) {
    for (int i = 0; i < Batch; ++i) blocks[i] = HeapAlloc(heap, 0, size);
    for (int i = 0; i < Batch; ++i) HeapFree(heap, 0, blocks[i]);
  }
  state.SetItemsProcessed(state.iterations() * Batch);
}
BENCHMARK(HeapAllocAndFree)->Arg(24)->Arg(40);

// AddEntry as both system phases call it: (File, "Handled", path) and (File, "Moved", source,
// destination), n entries into a store that also holds the two loaded sections.
void AddEntries(benchmark::State& state) {
  const char* path = UseCodePage(state, Path1252, Path932);
  const bool moved = state.range(1) != 0;
  char destination[PathBufferSize];
  lstrcpynA(destination, path, static_cast<int>(PathBufferSize));
  RewriteSystemDir(destination);
  for (auto _ : state) {
    state.PauseTiming();
    OpenBareStore();
    FindSection("Migration Paths", true);
    FindSection("Excluded Paths", true);
    state.ResumeTiming();
    for (int i = 0; i < Batch; ++i) {
      if (moved)
        AddEntry(EntryKind::File, "Moved", path, destination);
      else
        AddEntry(EntryKind::File, "Handled", path, nullptr);
    }
    state.PauseTiming();
    CloseSectionStore();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * Batch);
  state.SetLabel(std::string(state.range(0) == 932 ? "cp932" : "cp1252") +
                 (moved ? " Moved" : " Handled"));
  ResetCodePage();
}
BENCHMARK(AddEntries)->ArgsProduct({{1252, 932}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
