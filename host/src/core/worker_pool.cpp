#include "core/worker_pool.hpp"

namespace kolvex {

WorkerPool::WorkerPool(std::size_t thread_count)
{
    m_threads.reserve(thread_count);
    for (std::size_t i = 0; i < thread_count; ++i)
        m_threads.emplace_back([this](std::stop_token stop) { work(stop); });
}

WorkerPool::~WorkerPool()
{
    for (auto& thread : m_threads)
        thread.request_stop();
    m_wake.notify_all();
    m_threads.clear();
    // Tasks never run are dropped here; their responders reject by themselves.
    m_queue.clear();
}

void WorkerPool::post(Task task)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void WorkerPool::work(std::stop_token stop)
{
    while (true) {
        Task task;
        {
            std::unique_lock lock(m_mutex);
            if (!m_wake.wait(lock, stop, [this] { return !m_queue.empty(); }))
                return;
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        task(stop);
    }
}

}
