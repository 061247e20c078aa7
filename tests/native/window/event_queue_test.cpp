#include "shell/event_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace nivo {
namespace {

std::uint32_t percent_of(const ShellEvent& event) {
  return std::get<shell_event::Progress>(event).percent;
}

TEST(EventQueue, WakesOncePerBatchAndKeepsPostingOrder) {
  int wakes = 0;
  EventQueue queue([&] { ++wakes; });
  queue.push(shell_event::Progress{1});
  queue.push(shell_event::Progress{2});
  queue.push(shell_event::Reload{});
  EXPECT_EQ(wakes, 1);
  auto batch = queue.take_all();
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_EQ(percent_of(batch[0]), 1u);
  EXPECT_EQ(percent_of(batch[1]), 2u);
  EXPECT_TRUE(std::holds_alternative<shell_event::Reload>(batch[2]));

  // An event posted while the loop handles a batch wakes it again.
  queue.push(shell_event::Progress{3});
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(queue.take_all().size(), 1u);
  EXPECT_TRUE(queue.take_all().empty());
}

TEST(EventQueue, EachThreadsEventsArriveInItsOrder) {
  std::atomic<int> wakes{0};
  EventQueue queue([&] { ++wakes; });
  constexpr int kThreads = 4;
  constexpr std::uint32_t kPerThread = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&queue, t] {
      for (std::uint32_t i = 0; i < kPerThread; ++i) {
        queue.push(shell_event::Progress{static_cast<std::uint32_t>(t) * kPerThread + i});
      }
    });
  }
  std::vector<ShellEvent> received;
  while (received.size() < kThreads * kPerThread) {
    for (auto& event : queue.take_all())
      received.push_back(std::move(event));
  }
  for (auto& thread : threads)
    thread.join();
  std::vector<std::uint32_t> next(kThreads, 0);
  for (const auto& event : received) {
    std::uint32_t value = percent_of(event);
    std::uint32_t thread = value / kPerThread;
    EXPECT_EQ(value % kPerThread, next[thread]++);
  }
  EXPECT_GE(wakes.load(), 1);
  EXPECT_LE(wakes.load(), static_cast<int>(kThreads * kPerThread));
}

}  // namespace
}  // namespace nivo
