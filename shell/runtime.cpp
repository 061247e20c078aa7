/*
 * Creates the io_context lanes, starts one thread for each and one for the background lane, and
 * shuts them down again. Work guards keep idle lanes running, so stop has to end each one
 * explicitly before joining.
 */
#include "shell/runtime.h"

#include <boost/asio/post.hpp>
#include <system_error>

#include "relay/http_client.h"

namespace nivo {

namespace {

std::vector<std::unique_ptr<RuntimeLane>> make_lanes(unsigned count) {
  std::vector<std::unique_ptr<RuntimeLane>> lanes;
  for (unsigned i = 0; i < count; ++i)
    lanes.push_back(std::make_unique<RuntimeLane>());
  return lanes;
}

void end_lane(RuntimeLane& lane) {
  // Posted rather than called, so the idle connections are closed on the thread that runs the
  // lane.
  boost::asio::post(lane.context, [&lane] {
    close_idle_connections(lane.context);
    lane.context.stop();
  });
}

}  // namespace

// Needs at least one lane, because context refers to the first; start_runtime raises a count of 0
// to 1.
Runtime::Runtime(unsigned lane_count) : lanes(make_lanes(lane_count)), context(lanes[0]->context) {}

Runtime::~Runtime() {
  stop();
}

std::vector<boost::asio::io_context*> Runtime::lane_contexts() {
  std::vector<boost::asio::io_context*> contexts;
  for (auto& lane : lanes)
    contexts.push_back(&lane->context);
  return contexts;
}

void Runtime::stop() {
  for (auto& lane : lanes)
    end_lane(*lane);
  end_lane(background);
  for (auto& worker : workers) {
    if (worker.joinable()) worker.join();
  }
}

Result<std::shared_ptr<Runtime>> start_runtime() {
  return start_runtime(std::max(1u, std::thread::hardware_concurrency()));
}

Result<std::shared_ptr<Runtime>> start_runtime(unsigned lane_count) {
  auto runtime = std::make_shared<Runtime>(std::max(1u, lane_count));
  try {
    for (auto* context : runtime->lane_contexts()) {
      runtime->workers.emplace_back([context] { context->run(); });
    }
    runtime->workers.emplace_back([lane = &runtime->background] { lane->context.run(); });
  } catch (const std::system_error& error) {
    // Returning drops the only reference, and the destructor stops and joins the threads already
    // started.
    return fail(error.what());
  }
  return runtime;
}

}  // namespace nivo
