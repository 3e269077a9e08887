/*
 * Tracks the writes in progress in a map from random token to shared entry, guarded by a table
 * mutex, while each entry has its own mutex around its writer. Each operation finds its entry
 * under the table lock, releases that lock, and only then locks the entry, so a slow append does
 * not hold up other writes. An entry whose writer is empty has ended, and a caller that found it
 * before it ended reports an unknown write. A token under another owner answers exactly like an
 * unknown token.
 */
#include "core/pending_writes.hpp"

#include "core/binary_store.hpp"

#include <vector>

namespace kolvex {

namespace {

Error unknown_write()
{
    return Error { "no file is being written under this token" };
}

}

std::string PendingWrites::begin(AtomicFileWriter writer, std::string owner)
{
    auto entry = std::make_shared<Entry>();
    entry->writer.emplace(std::move(writer));
    entry->owner = std::move(owner);
    auto token = random_token();
    std::lock_guard lock(m_mutex);
    m_entries.emplace(token, std::move(entry));
    return token;
}

// Hands out shared ownership, so the entry outlives its removal from the map while a caller still
// works on it.
std::shared_ptr<PendingWrites::Entry> PendingWrites::find(std::string const& token, std::string_view owner) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(token);
    if (it == m_entries.end() || it->second->owner != owner)
        return nullptr;
    return it->second;
}

// Only one caller can take a given entry, so commit, abandon and a failed append cannot end the
// same write twice.
std::shared_ptr<PendingWrites::Entry> PendingWrites::take(std::string const& token, std::string_view owner)
{
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(token);
    if (it == m_entries.end() || it->second->owner != owner)
        return nullptr;
    auto entry = std::move(it->second);
    m_entries.erase(it);
    return entry;
}

Result<void> PendingWrites::append(std::string const& token, std::string_view owner, std::span<std::uint8_t const> bytes)
{
    auto entry = find(token, owner);
    if (!entry)
        return unknown_write();
    std::lock_guard lock(entry->mutex);
    // Abandoned while this append waited for the entry.
    if (!entry->writer)
        return unknown_write();
    auto appended = entry->writer->append(bytes);
    if (appended.is_error()) {
        entry->writer.reset();
        // Here the table lock is taken while the entry lock is held. That is why no code waits for
        // an entry lock while holding the table lock.
        take(token, owner);
    }
    return appended;
}

Result<FileDescriptor> PendingWrites::share(std::string const& token, std::string_view owner)
{
    auto entry = find(token, owner);
    if (!entry)
        return unknown_write();
    std::lock_guard lock(entry->mutex);
    if (!entry->writer)
        return unknown_write();
    if (entry->is_sealed)
        return Error { "this write is ending and is shared no more" };
    return entry->writer->share();
}

bool PendingWrites::seal(std::string const& token, std::string_view owner)
{
    auto entry = find(token, owner);
    if (!entry)
        return false;
    std::lock_guard lock(entry->mutex);
    if (!entry->writer)
        return false;
    entry->is_sealed = true;
    return true;
}

Result<void> PendingWrites::commit(std::string const& token, std::string_view owner)
{
    // Taking the entry first stops new finds. An append that found it earlier waits on the entry
    // lock and then sees the writer gone.
    auto entry = take(token, owner);
    if (!entry)
        return unknown_write();
    std::lock_guard lock(entry->mutex);
    if (!entry->writer)
        return unknown_write();
    auto committed = entry->writer->commit();
    // The writer is let go whether the commit succeeded or failed.
    entry->writer.reset();
    return committed;
}

void PendingWrites::abandon(std::string const& token, std::string_view owner)
{
    if (auto entry = take(token, owner)) {
        std::lock_guard lock(entry->mutex);
        entry->writer.reset();
    }
}

void PendingWrites::abandon_all_of(std::string_view owner)
{
    std::vector<std::shared_ptr<Entry>> owned;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (it->second->owner == owner) {
                owned.push_back(std::move(it->second));
                it = m_entries.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The writers are destroyed outside the table's lock: one may be busy
    // appending, and its entry lock waits for that.
    for (auto& entry : owned) {
        std::lock_guard lock(entry->mutex);
        entry->writer.reset();
    }
}

std::size_t PendingWrites::size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

}
