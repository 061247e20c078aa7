/*
 * Lets a plain test function call a coroutine like a blocking function: deliver awaits the task on
 * the context and passes its value back through a promise.
 */
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <future>

namespace nivo::test {

template <class T>
boost::asio::awaitable<void> deliver(boost::asio::awaitable<T> task, std::promise<T>* promise) {
  promise->set_value(co_await std::move(task));
}

// Void needs its own overload, because set_value() of a void promise takes no argument.
inline boost::asio::awaitable<void> deliver(boost::asio::awaitable<void> task,
                                            std::promise<void>* promise) {
  co_await std::move(task);
  promise->set_value();
}

// Runs a task on `context` (served by another thread) and waits for its value.
template <class T>
T run_task(boost::asio::io_context& context, boost::asio::awaitable<T> task) {
  // Stays alive on this stack while get() waits for deliver to set it.
  std::promise<T> promise;
  auto future = promise.get_future();
  boost::asio::co_spawn(context, deliver(std::move(task), &promise), boost::asio::detached);
  return future.get();
}

}  // namespace nivo::test
