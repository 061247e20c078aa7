// The local manifest hashes every page file on each check.  Its peer is
// coreutils' sha256sum over the same files, run as a process in the same
// benchmark run, so the ratio shows what reading through the page store and
// building the manifest costs on top of hashing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pages/page_bundle.h"
#include "pages/page_manifest.h"
#include "pages/sha256.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path kWebSource = NIVO_WEB_SOURCE_DIR;

fs::path empty_web_dir() {
  static fs::path dir = [] {
    auto path = fs::temp_directory_path() / "nivo-bench-updater-web";
    fs::remove_all(path);
    fs::create_directories(path);
    return path;
  }();
  return dir;
}

void LocalManifestCompiledBundle(benchmark::State& state) {
  nivo::PageStore pages(empty_web_dir(), std::nullopt);
  for (auto _ : state)
    benchmark::DoNotOptimize(nivo::local_manifest(pages));
  state.SetBytesProcessed(state.iterations() * 909'634);
}

// The same pages read from disk, as the override directory serves them.
void LocalManifestFromDisk(benchmark::State& state) {
  nivo::PageStore pages(empty_web_dir(), kWebSource);
  for (auto _ : state)
    benchmark::DoNotOptimize(nivo::local_manifest(pages));
}

void DigestsOnly(benchmark::State& state) {
  std::vector<std::string_view> files;
  const auto& bundle = nivo::compiled_page_bundle();
  for (const auto& path : nivo::bundle_file_paths(bundle)) {
    files.push_back(*nivo::find_bundle_file(bundle, path));
  }
  for (auto _ : state) {
    for (auto bytes : files)
      benchmark::DoNotOptimize(nivo::sha256_hex(bytes));
  }
}

void Sha256sumProcess(benchmark::State& state) {
  std::vector<std::string> args = {"sha256sum"};
  for (const auto& path : nivo::bundle_file_paths(nivo::compiled_page_bundle())) {
    args.push_back((kWebSource / path).string());
  }
  std::vector<char*> argv;
  for (auto& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sha256sum", &actions, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("sha256sum cannot be started");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("sha256sum failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}

BENCHMARK(LocalManifestCompiledBundle)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(LocalManifestFromDisk)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(DigestsOnly)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(Sha256sumProcess)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
