#pragma once

#include "core/file_io.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kolvex {

// Files the page writes in several uploads, so no file has to fit in one
// upload or in host memory: each write is begun (after the grant check),
// its pieces appended in order as they arrive, then committed or abandoned.
// A write belongs to the window whose page began it; when that page goes
// away (reload, close, web process gone) its writes are abandoned, which
// leaves the old file as it was and removes the temporary file.
// Thread-safe.
class PendingWrites {
public:
    // Answers the write's random token.
    std::string begin(AtomicFileWriter writer, std::string owner);
    // A failed append abandons the write.
    Result<void> append(std::string const& token, std::string_view owner, std::span<std::uint8_t const> bytes);
    // The unfinished file for the owner's page to append to itself (see
    // PendingFile::share).
    Result<FileDescriptor> share(std::string const& token, std::string_view owner);
    // Ends the write either way: the file is in place, or nothing changed.
    Result<void> commit(std::string const& token, std::string_view owner);
    void abandon(std::string const& token, std::string_view owner);
    void abandon_all_of(std::string_view owner);
    // Marks the owner's write as ending: it is shared no more, so a page
    // that gave its file back cannot take it again before the end. False
    // when no such write is under way.
    bool seal(std::string const& token, std::string_view owner);
    std::size_t size() const;

private:
    struct Entry {
        std::mutex mutex;
        std::optional<AtomicFileWriter> writer;
        std::string owner;
        bool is_sealed { false };
    };

    std::shared_ptr<Entry> find(std::string const& token, std::string_view owner) const;
    std::shared_ptr<Entry> take(std::string const& token, std::string_view owner);

    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Entry>> m_entries;
};

}
