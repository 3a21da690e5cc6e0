// The module's character and path operations, in a single-byte page (1252) and a two-byte page
// (932). The 932 texts hold two-byte characters whose trail byte is 0x5C, so every walk has to
// step by characters. Figures are per call.
#include <benchmark/benchmark.h>

#include <cstring>

#include "text/code_page.h"
#include "text/path_edit.h"
#include "winhost/host.h"

namespace {

struct Texts {
  const char* path;       // a listed path with a system component
  const char* otherCase;  // the same path in other letter case
};

// 0x95 0x5C and 0x83 0x5C are two-byte characters with a backslash-valued trail byte.
const Texts SingleByte = {"C:\\WINDOWS\\SYSTEM\\Meridovant\\Caf\xE9 Tools\\MV_1252.TBL",
                          "c:\\windows\\system\\MERIDOVANT\\CAF\xE9 TOOLS\\mv_1252.tbl"};
const Texts TwoByte = {"C:\\WINDOWS\\SYSTEM\\\x95\x5C\x8C\x76\\\x83\x5C\x83\x74\x83\x67\\MV_932.TBL",
                       "c:\\windows\\system\\\x95\x5C\x8C\x76\\\x83\x5C\x83\x74\x83\x67\\mv_932.tbl"};

const Texts& Use(benchmark::State& state) {
  const UINT cp = static_cast<UINT>(state.range(0));
  HostResetMachine();
  if (!HostSetAnsiCodePage(cp)) state.SkipWithError("code page not available");
  SelectCodePage();
  state.SetLabel(cp == 932 ? "cp932" : "cp1252");
  return cp == 932 ? TwoByte : SingleByte;
}

void WalkByCharacters(benchmark::State& state) {
  const Texts& t = Use(state);
  for (auto _ : state) benchmark::DoNotOptimize(CharCount(t.path));
  ResetCodePage();
}
BENCHMARK(WalkByCharacters)->Arg(1252)->Arg(932);

void CompareNoCaseEqual(benchmark::State& state) {
  const Texts& t = Use(state);
  for (auto _ : state) benchmark::DoNotOptimize(CompareNoCase(t.path, t.otherCase));
  ResetCodePage();
}
BENCHMARK(CompareNoCaseEqual)->Arg(1252)->Arg(932);

void FindBackslash(benchmark::State& state) {
  const Texts& t = Use(state);
  for (auto _ : state) {
    // The last backslash: every one on the way is found and stepped over.
    const char* last = nullptr;
    for (const char* p = FindChar(t.path, '\\'); p; p = FindChar(NextChar(p), '\\')) last = p;
    benchmark::DoNotOptimize(last);
  }
  ResetCodePage();
}
BENCHMARK(FindBackslash)->Arg(1252)->Arg(932);

void FindSystemComponent(benchmark::State& state) {
  const Texts& t = Use(state);
  for (auto _ : state) benchmark::DoNotOptimize(FindNoCase(t.otherCase, "\\system\\"));
  ResetCodePage();
}
BENCHMARK(FindSystemComponent)->Arg(1252)->Arg(932);

void RewriteSystemDirOfPath(benchmark::State& state) {
  const Texts& t = Use(state);
  char buffer[PathBufferSize];
  for (auto _ : state) {
    std::memcpy(buffer, t.path, std::strlen(t.path) + 1);
    RewriteSystemDir(buffer);
    benchmark::DoNotOptimize(buffer);
  }
  ResetCodePage();
}
BENCHMARK(RewriteSystemDirOfPath)->Arg(1252)->Arg(932);

void CopyWholeCharacters(benchmark::State& state) {
  const Texts& t = Use(state);
  char buffer[PathBufferSize];
  const size_t chars = CharCount(t.path);
  for (auto _ : state) {
    CopyChars(buffer, t.path, chars);
    benchmark::DoNotOptimize(buffer);
  }
  ResetCodePage();
}
BENCHMARK(CopyWholeCharacters)->Arg(1252)->Arg(932);

}  // namespace

BENCHMARK_MAIN();
