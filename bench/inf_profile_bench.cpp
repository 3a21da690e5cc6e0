// Cost of the stand-in's profile writer and INF reader at the sizes a large migration reaches:
// n new keys written into one section (the time per key should not grow with n), and reading
// field 0 of every line of a long section.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "winhost/host.h"

namespace {

const char* const Header = "[Version]\r\nSignature=\"$Windows NT$\"\r\n[Migration Paths]\r\n";

std::filesystem::path ScratchFile(const char* name) {
  auto folder = std::filesystem::temp_directory_path() /
                ("winhost_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  return folder / name;
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string PathKey(int i) {
  return "\"C:\\WINDOWS\\SYSTEM\\MV_" + std::to_string(i) + ".TBL\"";
}

// n new keys into [Handled], the last section of a migrate.inf that already holds Setup's list.
void NewKeysIntoOneSection(benchmark::State& state) {
  HostResetMachine();
  const int n = static_cast<int>(state.range(0));
  auto path = ScratchFile("profile.inf");
  std::string file = path.string();
  for (auto _ : state) {
    state.PauseTiming();
    WriteFile(path, Header);
    HostMachineChanged();  // written behind the stand-in's back
    state.ResumeTiming();
    for (int i = 0; i < n; ++i)
      if (!WritePrivateProfileStringA("Handled", PathKey(i).c_str(), "File", file.c_str()))
        state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["per_key"] =
      benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate |
                                benchmark::Counter::kInvert);
  std::filesystem::remove_all(path.parent_path());
}
BENCHMARK(NewKeysIntoOneSection)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Field 0 of each of n lines of [Migration Paths], as the module's system phases read it.
void ReadSectionLines(benchmark::State& state) {
  HostResetMachine();
  const int n = static_cast<int>(state.range(0));
  auto path = ScratchFile("read.inf");
  std::string text = Header;
  for (int i = 0; i < n; ++i) text += "C:\\WINDOWS\\SYSTEM\\MV_" + std::to_string(i) + ".TBL\r\n";
  WriteFile(path, text);
  std::string file = path.string();
  for (auto _ : state) {
    HINF inf = SetupOpenInfFileA(file.c_str(), nullptr, INF_STYLE_WIN4, nullptr);
    if (inf == INVALID_HANDLE_VALUE) {
      state.SkipWithError("open failed");
      break;
    }
    INFCONTEXT context;
    char field[260];
    int lines = 0;
    if (SetupFindFirstLineA(inf, "Migration Paths", nullptr, &context)) {
      do {
        if (SetupGetStringFieldA(&context, 0, field, sizeof field, nullptr)) ++lines;
      } while (SetupFindNextLine(&context, &context));
    }
    benchmark::DoNotOptimize(lines);
    SetupCloseInfFile(inf);
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["per_line"] =
      benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate |
                                benchmark::Counter::kInvert);
  std::filesystem::remove_all(path.parent_path());
}
BENCHMARK(ReadSectionLines)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
