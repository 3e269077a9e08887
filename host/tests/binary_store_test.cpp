#include "core/binary_store.hpp"
#include "core/worker_pool.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

TEST(BinaryStore, HandsEachEntryOutOnceByItsToken)
{
    kolvex::BinaryStore store;
    auto token = store.put({ 1, 2, 3 });
    EXPECT_EQ(token.size(), 32u);
    EXPECT_FALSE(store.take("not-a-token"));
    EXPECT_EQ(store.take(token), (std::vector<std::uint8_t> { 1, 2, 3 }));
    EXPECT_FALSE(store.take(token));
}

TEST(BinaryStore, DropsTheOldestWhenThePageNeverFetches)
{
    kolvex::BinaryStore store(2);
    auto first = store.put({ 1 });
    auto second = store.put({ 2 });
    auto third = store.put({ 3 });
    EXPECT_EQ(store.size(), 2u);
    EXPECT_FALSE(store.take(first));
    EXPECT_TRUE(store.take(second));
    EXPECT_TRUE(store.take(third));
}

// Six large uploads the page never wrote once held 2.47 GB; the store now
// keeps within its byte budget, oldest out first, and tells the callers
// of dropped entries why their bytes are gone.
TEST(BinaryStore, KeepsWithinItsByteBudget)
{
    kolvex::BinaryStore store(32, 1000);
    std::vector<std::string> tokens;
    for (int i = 0; i < 6; ++i) {
        tokens.push_back(store.put(std::vector<std::uint8_t>(400, static_cast<std::uint8_t>(i))));
        EXPECT_LE(store.byte_count(), 1000u);
    }
    EXPECT_EQ(store.size(), 2u);
    EXPECT_TRUE(store.was_dropped(tokens[0]));
    EXPECT_FALSE(store.take(tokens[3]));
    EXPECT_FALSE(store.was_dropped("never-issued"));
    EXPECT_EQ(store.take(tokens[5]).value().front(), 5);
    EXPECT_EQ(store.byte_count(), 400u);
    // An entry larger than the whole budget still stays (its caller needs
    // it), alone.
    auto huge = store.put(std::vector<std::uint8_t>(1500));
    EXPECT_EQ(store.size(), 1u);
    EXPECT_EQ(store.take(huge).value().size(), 1500u);
    EXPECT_EQ(store.byte_count(), 0u);
}

TEST(BinaryStore, TokensDoNotRepeat)
{
    std::set<std::string> tokens;
    for (int i = 0; i < 1000; ++i)
        tokens.insert(kolvex::random_token());
    EXPECT_EQ(tokens.size(), 1000u);
}

TEST(WorkerPool, RunsTasksOffTheCallingThread)
{
    std::atomic<int> ran { 0 };
    std::atomic<bool> same_thread { false };
    auto const caller = std::this_thread::get_id();
    {
        kolvex::WorkerPool pool(2, std::chrono::milliseconds(50));
        for (int i = 0; i < 20; ++i) {
            pool.post([&](std::stop_token) {
                if (std::this_thread::get_id() == caller)
                    same_thread = true;
                ++ran;
            });
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (ran < 20 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(ran, 20);
    EXPECT_FALSE(same_thread);
}

TEST(WorkerPool, AsksRunningTasksToStopWhenDestroyed)
{
    std::atomic<bool> started { false };
    std::atomic<bool> saw_stop { false };
    {
        kolvex::WorkerPool pool(1);
        pool.post([&](std::stop_token stop) {
            started = true;
            while (!stop.stop_requested())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            saw_stop = true;
        });
        while (!started)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(saw_stop);
}

TEST(WorkerPool, DropsQueuedTasksWhenDestroyed)
{
    std::atomic<bool> started { false };
    std::atomic<bool> queued_ran { false };
    {
        kolvex::WorkerPool pool(1);
        pool.post([&](std::stop_token stop) {
            started = true;
            while (!stop.stop_requested())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        pool.post([&](std::stop_token) { queued_ran = true; });
        while (!started)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(queued_ran);
}

// A task stuck in a call that ignores its stop token (here a read of a pipe
// nobody writes to, standing in for a file on a hung share) must not keep
// the program from exiting: destruction gives up on it after the grace.
TEST(WorkerPool, LeavesATaskStuckInACallBehindInsteadOfHanging)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::atomic<bool> started { false };
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto destroyed = std::async(std::launch::async, [&] {
        kolvex::WorkerPool pool(2, std::chrono::milliseconds(50));
        pool.post([&, finished](std::stop_token) {
            started = true;
            char byte = 0;
            (void)::read(ends[0], &byte, 1);
            *finished = true;
        });
        while (!started)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // The limit only guards against the hang under test.
    auto const status = destroyed.wait_for(std::chrono::seconds(20));
    EXPECT_EQ(status, std::future_status::ready);
    EXPECT_FALSE(*finished);
    // Released later, the task ends on its own thread without the pool
    // (and a pool that hung is released so the test can end).
    char const byte = 1;
    ASSERT_EQ(::write(ends[1], &byte, 1), 1);
    destroyed.wait();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!*finished && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(*finished);
    ::close(ends[0]);
    ::close(ends[1]);
}

}
