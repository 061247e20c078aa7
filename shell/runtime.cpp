#include "shell/runtime.h"

#include <system_error>

namespace nivo {

Result<std::shared_ptr<Runtime>> start_runtime() {
  auto runtime = std::make_shared<Runtime>();
  unsigned count = std::max(1u, std::thread::hardware_concurrency());
  try {
    for (unsigned i = 0; i < count; ++i) {
      runtime->workers.emplace_back([context = &runtime->context] { context->run(); });
    }
  } catch (const std::system_error& error) {
    return fail(error.what());
  }
  return runtime;
}

}  // namespace nivo
