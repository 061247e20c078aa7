#include "shell/runtime.h"

#include <system_error>

namespace nivo {

namespace {

std::vector<std::unique_ptr<RuntimeLane>> make_lanes(unsigned count) {
  std::vector<std::unique_ptr<RuntimeLane>> lanes;
  for (unsigned i = 0; i < count; ++i)
    lanes.push_back(std::make_unique<RuntimeLane>());
  return lanes;
}

}  // namespace

Runtime::Runtime(unsigned lane_count) : lanes(make_lanes(lane_count)), context(lanes[0]->context) {}

std::vector<boost::asio::io_context*> Runtime::lane_contexts() {
  std::vector<boost::asio::io_context*> contexts;
  for (auto& lane : lanes)
    contexts.push_back(&lane->context);
  return contexts;
}

Result<std::shared_ptr<Runtime>> start_runtime() {
  auto runtime = std::make_shared<Runtime>(std::max(1u, std::thread::hardware_concurrency()));
  try {
    for (auto* context : runtime->lane_contexts()) {
      runtime->workers.emplace_back([context] { context->run(); });
    }
    runtime->workers.emplace_back([lane = &runtime->background] { lane->context.run(); });
  } catch (const std::system_error& error) {
    return fail(error.what());
  }
  return runtime;
}

}  // namespace nivo
