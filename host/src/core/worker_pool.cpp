#include "core/worker_pool.hpp"

namespace kolvex {

WorkerPool::WorkerPool(std::size_t thread_count, std::chrono::milliseconds stop_grace)
    : m_shared(std::make_shared<Shared>())
    , m_stop_grace(stop_grace)
{
    m_shared->finished.assign(thread_count, false);
    m_shared->network_limit = thread_count / 2 > 0 ? thread_count / 2 : 1;
    m_threads.reserve(thread_count);
    for (std::size_t i = 0; i < thread_count; ++i) {
        // Each thread holds the shared state, so one left behind never
        // outlives what it waits on.
        m_threads.emplace_back([shared = m_shared, i](std::stop_token stop) { work(*shared, i, std::move(stop)); });
    }
}

WorkerPool::~WorkerPool()
{
    for (auto& thread : m_threads)
        thread.request_stop();
    std::unique_lock lock(m_shared->mutex);
    // Tasks never run are dropped here; their responders reject by themselves.
    m_shared->queue.clear();
    m_shared->network_queue.clear();
    m_shared->wake.notify_all();
    auto const& finished = m_shared->finished;
    m_shared->ended.wait_for(lock, m_stop_grace, [&] {
        for (bool done : finished) {
            if (!done)
                return false;
        }
        return true;
    });
    auto const done = finished;
    lock.unlock();
    for (std::size_t i = 0; i < m_threads.size(); ++i) {
        if (done[i])
            m_threads[i].join();
        else
            m_threads[i].detach();
    }
}

void WorkerPool::post(Task task, TaskQueue queue)
{
    {
        std::lock_guard lock(m_shared->mutex);
        if (queue == TaskQueue::Network)
            m_shared->network_queue.push_back(std::move(task));
        else
            m_shared->queue.push_back(std::move(task));
    }
    // Every waiter may not be able to take a network task, so all look.
    m_shared->wake.notify_all();
}

void WorkerPool::work(Shared& shared, std::size_t index, std::stop_token stop)
{
    while (true) {
        Task task;
        bool is_network = false;
        {
            std::unique_lock lock(shared.mutex);
            auto network_ready = [&] {
                return !shared.network_queue.empty() && shared.network_running < shared.network_limit;
            };
            shared.wake.wait(lock, stop, [&] { return !shared.queue.empty() || network_ready(); });
            // A stopping pool starts no further task, even one still queued.
            if (stop.stop_requested()) {
                shared.finished[index] = true;
                shared.ended.notify_all();
                return;
            }
            // Network tasks go first when their share allows, so a stream of
            // file work never starves a waiting download.
            if (network_ready()) {
                task = std::move(shared.network_queue.front());
                shared.network_queue.pop_front();
                ++shared.network_running;
                is_network = true;
            } else {
                task = std::move(shared.queue.front());
                shared.queue.pop_front();
            }
        }
        task(stop);
        if (is_network) {
            {
                std::lock_guard lock(shared.mutex);
                --shared.network_running;
            }
            shared.wake.notify_all();
        }
    }
}

}
