#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kolvex {

// The files one page's process holds for it, by token: files the host handed
// over to read, and unfinished files of writes the page appends to. Plain
// descriptors so the web extension can hold it without the rest of the core.
// Not thread-safe: the extension touches it on its main thread only.
class PageFileTable {
public:
    enum class Use { Read, Write };

    // How many files to read one page may hold at once. A page that never
    // closes what it read would otherwise run its process out of
    // descriptors; the board's own work keeps a handful open at most.
    static constexpr std::size_t MAX_OPEN_READS = 256;
    static constexpr char const* TOO_MANY_READS_MESSAGE
        = "Too many files are open in this window: close some before opening more";

    PageFileTable() = default;
    ~PageFileTable();
    PageFileTable(PageFileTable&& other) noexcept;
    PageFileTable& operator=(PageFileTable&&) = delete;
    PageFileTable(PageFileTable const&) = delete;
    PageFileTable& operator=(PageFileTable const&) = delete;

    // Takes `fd` under `token` (a token taken again first lets go of its
    // old file). Answers the refusal, with `fd` closed, when the page holds
    // MAX_OPEN_READS files to read already.
    std::optional<std::string> add(std::string const& token, Use use, int fd);
    // The descriptor under the token for that use, or −1.
    int find(std::string_view token, Use use) const;
    // Closes the token's file; nothing when it holds none.
    void remove(std::string_view token);
    void clear();
    std::size_t open_reads() const { return m_reads; }
    std::size_t size() const { return m_files.size(); }

private:
    struct Entry {
        int fd;
        Use use;
    };
    std::map<std::string, Entry, std::less<>> m_files;
    std::size_t m_reads { 0 };
};

}
