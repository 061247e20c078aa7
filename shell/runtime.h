#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <thread>
#include <vector>

#include "common/result.h"

namespace nivo {

// One io_context with the thread that runs it.
struct RuntimeLane {
  boost::asio::io_context context{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_running{
      context.get_executor()};
};

// The asynchronous runtime: one thread per logical processor.  Each thread
// runs its own io_context (a lane), so that a connection's work stays on one
// thread instead of waking another for every completion.  The first lane is
// `context`, where everything but serving connections runs; connections are
// spread over all lanes.
struct Runtime {
  std::vector<std::unique_ptr<RuntimeLane>> lanes;
  boost::asio::io_context& context;
  // Slow work that must not hold up serving, such as hashing every page for
  // the updater; it never serves connections.
  RuntimeLane background;
  std::vector<std::thread> workers;

  explicit Runtime(unsigned lane_count);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  std::vector<boost::asio::io_context*> lane_contexts();

  // Ends every lane in order: on its own thread, it closes the idle remote
  // connections it opened and stops; then its thread is joined.  Work still
  // queued is dropped when the runtime is destroyed.  Not for a lane's thread.
  void stop();
};

// A runtime with one lane per logical processor, or `lane_count` lanes.
Result<std::shared_ptr<Runtime>> start_runtime();
Result<std::shared_ptr<Runtime>> start_runtime(unsigned lane_count);

}  // namespace nivo
