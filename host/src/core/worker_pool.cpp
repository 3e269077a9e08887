#include "core/worker_pool.hpp"

namespace kolvex {

WorkerPool::WorkerPool(std::size_t thread_count, std::chrono::milliseconds stop_grace)
    : m_shared(std::make_shared<Shared>())
    , m_stop_grace(stop_grace)
{
    m_shared->finished.assign(thread_count, false);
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

void WorkerPool::post(Task task)
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->queue.push_back(std::move(task));
    }
    m_shared->wake.notify_one();
}

void WorkerPool::work(Shared& shared, std::size_t index, std::stop_token stop)
{
    while (true) {
        Task task;
        {
            std::unique_lock lock(shared.mutex);
            shared.wake.wait(lock, stop, [&] { return !shared.queue.empty(); });
            // A stopping pool starts no further task, even one still queued.
            if (stop.stop_requested()) {
                shared.finished[index] = true;
                shared.ended.notify_all();
                return;
            }
            task = std::move(shared.queue.front());
            shared.queue.pop_front();
        }
        task(stop);
    }
}

}
