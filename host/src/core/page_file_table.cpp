/*
 * Owns one page's descriptors by token. Every path that drops an entry closes its descriptor, and
 * the count of read entries is kept in step so that add can cap them.
 */
#include "core/page_file_table.hpp"

#include <unistd.h>
#include <utility>

namespace kolvex {

PageFileTable::~PageFileTable() { clear(); }

// The source is left empty with a zero count, so its destructor closes nothing that this table now
// owns.
PageFileTable::PageFileTable(PageFileTable&& other) noexcept
    : m_files(std::exchange(other.m_files, {}))
    , m_reads(std::exchange(other.m_reads, 0))
{
}

std::optional<std::string> PageFileTable::add(std::string const& token, Use use, int fd)
{
    // Removing first frees the token's old descriptor and read slot, so a retaken token never
    // counts twice. The old file is closed even when the new one is refused.
    remove(token);
    if (use == Use::Read && m_reads >= MAX_OPEN_READS) {
        ::close(fd);
        return std::string(TOO_MANY_READS_MESSAGE);
    }
    m_files.emplace(token, Entry { fd, use });
    if (use == Use::Read)
        ++m_reads;
    return std::nullopt;
}

int PageFileTable::find(std::string_view token, Use use) const
{
    auto const found = m_files.find(token);
    return found != m_files.end() && found->second.use == use ? found->second.fd : -1;
}

void PageFileTable::remove(std::string_view token)
{
    auto const found = m_files.find(token);
    if (found == m_files.end())
        return;
    if (found->second.use == Use::Read)
        --m_reads;
    ::close(found->second.fd);
    m_files.erase(found);
}

void PageFileTable::clear()
{
    for (auto const& [token, entry] : m_files)
        ::close(entry.fd);
    m_files.clear();
    m_reads = 0;
}

}
