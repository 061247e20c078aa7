// A full check against a loopback remote that publishes the shipped pages'
// own manifest, next to its two parts measured alone: the local manifest and
// the download of the remote one.  The ratio shows what comparing adds.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <future>
#include <thread>

#include "fake_remote.h"
#include "relay/http_client.h"
#include "updater/check_update.h"

namespace {

namespace asio = boost::asio;

// Everything the benchmarks share: a context run by a background thread, the page store, the
// remote and the client. Members are built in the order written, so the work guard exists before
// the worker calls run(), which would otherwise return at once for lack of work.
struct Setup {
  asio::io_context context;
  asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
  std::thread worker{[this] { context.run(); }};
  nivo::PageStore pages{std::filesystem::temp_directory_path() / "nivo-bench-check-web",
                        std::nullopt};
  nivo::test::FakeRemote remote;
  std::shared_ptr<nivo::HttpClient> client;

  Setup() {
    nivo::test::ScriptedAnswer manifest;
    // The remote publishes the manifest of the very pages being checked, so a full check compares
    // everything and finds no update.
    manifest.body = *nivo::encode_manifest(nivo::local_manifest(pages));
    remote.answer("/download/web.json", manifest);
    nivo::HttpClientSettings settings;
    settings.host = "127.0.0.1";
    settings.follow_redirects = true;
    client = std::make_shared<nivo::HttpClient>(settings);
  }
  ~Setup() {
    client.reset();
    // Without the guard run() returns once its work is done, which lets the join finish.
    work.reset();
    worker.join();
  }

  // Runs a coroutine on the worker and blocks the caller until its result is there. Called on the
  // worker itself, it would wait forever.
  template <class T>
  T run(asio::awaitable<T> task) {
    std::promise<T> promise;
    auto future = promise.get_future();
    asio::co_spawn(
        context,
        [](asio::awaitable<T> task, std::promise<T>* promise) -> asio::awaitable<void> {
          // The lambda takes its inputs as parameters, which are kept in the coroutine frame;
          // captures would vanish with the temporary lambda.
          promise->set_value(co_await std::move(task));
        }(std::move(task), &promise),
        asio::detached);
    return future.get();
  }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

void FullCheck(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    auto result = s.run(nivo::check_update(*s.client, s.remote.base_url(), s.pages));
    // A failed check or one that found changes did different work, so its time is not reported.
    if (!result || result->update) state.SkipWithError("check failed or found changes");
  }
}

void LocalManifestAlone(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(nivo::local_manifest(setup().pages));
}

void DownloadAlone(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    auto body = s.run(nivo::download_bytes(*s.client, s.remote.base_url() + "/download/web.json"));
    if (!body) state.SkipWithError("download failed");
  }
}

// Wall time is used because the work happens on the worker while the benchmark thread merely
// waits.
BENCHMARK(FullCheck)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime();
BENCHMARK(LocalManifestAlone)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime();
BENCHMARK(DownloadAlone)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
