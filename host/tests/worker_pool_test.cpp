#include "core/worker_pool.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <latch>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using kolvex::TaskQueue;
using kolvex::WorkerPool;

// Waits for a condition, with a limit against hangs.
template<typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 5000ms)
{
    auto const until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Stalled network calls take at most half the threads; file work still
// runs at once, and a waiting network task starts when a slot frees up.
TEST(WorkerPool, RunsNetworkTasksOnAtMostHalfTheThreads)
{
    WorkerPool pool(8);
    EXPECT_EQ(pool.network_limit(), 4u);
    std::atomic<int> network_running { 0 };
    std::atomic<int> network_peak { 0 };
    std::atomic<int> network_done { 0 };
    std::promise<void> release_promise;
    std::shared_future<void> release = release_promise.get_future().share();
    for (int i = 0; i < 8; ++i) {
        pool.post(
            [&, release](std::stop_token) {
                int const now = ++network_running;
                int peak = network_peak.load();
                while (now > peak && !network_peak.compare_exchange_weak(peak, now)) { }
                release.wait();
                --network_running;
                ++network_done;
            },
            TaskQueue::Network);
    }
    ASSERT_TRUE(eventually([&] { return network_running.load() == 4; }));

    // Four threads are free for file work while four downloads stall.
    std::latch files_ran(4);
    for (int i = 0; i < 4; ++i)
        pool.post([&](std::stop_token) { files_ran.count_down(); });
    auto const files_done = std::async(std::launch::async, [&] { files_ran.wait(); });
    EXPECT_EQ(files_done.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(network_running.load(), 4);

    release_promise.set_value();
    ASSERT_TRUE(eventually([&] { return network_done.load() == 8; }));
    EXPECT_EQ(network_peak.load(), 4);
}

// A single thread still runs network work.
TEST(WorkerPool, LetsOneThreadRunNetworkTasks)
{
    WorkerPool pool(1);
    EXPECT_EQ(pool.network_limit(), 1u);
    std::atomic<bool> ran { false };
    pool.post([&](std::stop_token) { ran = true; }, TaskQueue::Network);
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

// A stopping pool asks running network tasks to stop and drops the queued
// ones; it does not wait for a task that watches its token.
TEST(WorkerPool, StopsRunningNetworkTasksAndDropsQueuedOnes)
{
    std::atomic<int> started { 0 };
    std::atomic<int> stopped { 0 };
    auto const begin = std::chrono::steady_clock::now();
    {
        WorkerPool pool(2, 2000ms);
        for (int i = 0; i < 3; ++i) {
            pool.post(
                [&](std::stop_token stop) {
                    ++started;
                    while (!stop.stop_requested())
                        std::this_thread::sleep_for(1ms);
                    ++stopped;
                },
                TaskQueue::Network);
        }
        ASSERT_TRUE(eventually([&] { return started.load() == 1; }));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1900ms);
    EXPECT_EQ(started.load(), 1);
    EXPECT_EQ(stopped.load(), 1);
}

}
