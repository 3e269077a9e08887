#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace kolvex {

// Which queue a task waits in. Network calls can stall for their whole
// time-out, so only half the threads may run them; the others stay free for
// file work, and a network task that finds its share taken waits in its own
// queue without holding a thread.
enum class TaskQueue {
    General,
    Network,
};

// A few worker threads that run queued tasks. Destruction asks running tasks
// to stop (through their stop token), drops the tasks still queued and joins
// every thread that ends within `stop_grace`. A task stuck in a call that
// never returns (a file on a hung network share) is left behind instead, so
// the program can still exit: its thread is detached and keeps the pool's
// shared state alive until it ends, and it runs no further task.
class WorkerPool {
public:
    using Task = std::function<void(std::stop_token)>;
    static constexpr std::chrono::milliseconds DEFAULT_STOP_GRACE { 2000 };

    explicit WorkerPool(std::size_t thread_count, std::chrono::milliseconds stop_grace = DEFAULT_STOP_GRACE);
    ~WorkerPool();
    WorkerPool(WorkerPool const&) = delete;
    WorkerPool& operator=(WorkerPool const&) = delete;

    void post(Task task, TaskQueue queue = TaskQueue::General);

    // How many network tasks may run at once: half the threads, at least one.
    std::size_t network_limit() const { return m_shared->network_limit; }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::condition_variable ended;
        std::deque<Task> queue;
        std::deque<Task> network_queue;
        std::size_t network_limit { 1 };
        std::size_t network_running { 0 };
        // One flag per thread, set when its loop has returned.
        std::vector<bool> finished;
    };

    static void work(Shared& shared, std::size_t index, std::stop_token stop);

    std::shared_ptr<Shared> m_shared;
    std::chrono::milliseconds m_stop_grace;
    std::vector<std::jthread> m_threads;
};

}
