#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <thread>
#include <vector>

#include "common/result.h"

namespace nivo {

// The asynchronous runtime: one io_context served by one thread per logical
// processor, alive until the process ends.
struct Runtime {
  boost::asio::io_context context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_running{
      context.get_executor()};
  std::vector<std::thread> workers;
};

Result<std::shared_ptr<Runtime>> start_runtime();

}  // namespace nivo
