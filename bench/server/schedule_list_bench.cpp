// The schedule list reads and parses every sheet per request.  Measured
// against its own floor, the same reads and parses without the filter and
// the encoding, so the ratio shows what the endpoint adds.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "server/schedule_list.h"

namespace {

nivo::PageStore& shipped_store() {
  static nivo::PageStore store(std::filesystem::temp_directory_path() / "nivo-bench-web",
                               std::nullopt);
  return store;
}

std::vector<std::string> sheet_paths() {
  auto catalog = nlohmann::json::parse(*shipped_store().read_page("data/index.json"));
  std::vector<std::string> paths;
  for (const auto& entry : catalog["schedules"]) {
    paths.push_back("data/" + entry["file"].get<std::string>());
  }
  return paths;
}

void ServeScheduleList(benchmark::State& state) {
  for (auto _ : state) {
    auto response = nivo::serve_schedule_list(shipped_store());
    benchmark::DoNotOptimize(response);
  }
}

void ReadSheetsOnly(benchmark::State& state) {
  auto paths = sheet_paths();
  for (auto _ : state) {
    for (const auto& path : paths)
      benchmark::DoNotOptimize(shipped_store().read_page(path));
  }
}

void ReadAndParseSheets(benchmark::State& state) {
  auto paths = sheet_paths();
  for (auto _ : state) {
    for (const auto& path : paths) {
      auto value = nlohmann::json::parse(*shipped_store().read_page(path));
      benchmark::DoNotOptimize(value);
    }
  }
}

BENCHMARK(ServeScheduleList)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(ReadSheetsOnly)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(ReadAndParseSheets)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
