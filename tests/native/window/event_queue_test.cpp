#include "shell/event_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
  int batches = 0;
  // Bounded, so that a lost event fails the test instead of hanging it.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (received.size() < kThreads * kPerThread && std::chrono::steady_clock::now() < give_up) {
    auto batch = queue.take_all();
    if (batch.empty()) continue;
    ++batches;
    for (auto& event : batch)
      received.push_back(std::move(event));
  }
  for (auto& thread : threads)
    thread.join();
  ASSERT_EQ(received.size(), kThreads * kPerThread);
  std::vector<std::uint32_t> next(kThreads, 0);
  for (const auto& event : received) {
    std::uint32_t value = percent_of(event);
    std::uint32_t thread = value / kPerThread;
    EXPECT_EQ(value % kPerThread, next[thread]++);
  }
  // One wake for each time the loop found events waiting, never one per event.
  EXPECT_EQ(wakes.load(), batches);
}

}  // namespace
}  // namespace nivo
