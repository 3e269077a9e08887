/*
 * Keeps each window's last size in one JSON file keyed by window label, reading the file afresh on
 * every call. Saves go through write_entry, which merges one label's entry into whatever document
 * is on disk and writes it back atomically. saved reads an entry and falls back to the older root
 * layout for "main". saved_maximized requires saved to succeed before it looks for the maximized
 * flag.
 */
#include "core/window_size_store.hpp"

#include "core/file_io.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>

namespace kolvex {

std::optional<std::string> window_size_path(std::optional<std::string> const& app_data_dir)
{
    // Without a data directory there is no path, and every store call then fails or reports
    // nothing.
    if (!app_data_dir)
        return std::nullopt;
    return *app_data_dir + "/" + WINDOW_SIZE_FILE_NAME;
}

static std::optional<nlohmann::json> read_document(std::string const& path)
{
    auto bytes = read_file(path);
    if (bytes.is_error())
        return std::nullopt;
    // Parsing with exceptions off marks bad JSON as discarded instead of throwing, so a corrupt
    // file reads the same as a missing one.
    auto document = nlohmann::json::parse(bytes.value().begin(), bytes.value().end(), nullptr, false);
    if (document.is_discarded())
        return std::nullopt;
    return document;
}

static Result<void> write_entry(std::optional<std::string> const& path, std::string const& label,
    std::function<nlohmann::json(nlohmann::json const* old_entry)> const& make_entry)
{
    if (!path)
        return Error { "app data directory unavailable" };
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(*path).parent_path(), error);
    if (error)
        return Error { os_error_text(error.value()) };

    // A missing, unreadable or non-object file is replaced by a fresh object, and its old contents
    // are dropped.
    auto document = read_document(*path).value_or(nlohmann::json::object());
    if (!document.is_object())
        document = nlohmann::json::object();
    // The older layout's root size is dropped, since once "windows" exists saved never reads it.
    document.erase("width");
    document.erase("height");
    if (!document.contains("windows") || !document["windows"].is_object())
        document["windows"] = nlohmann::json::object();
    auto& windows = document["windows"];
    auto const old_entry = windows.find(label);
    // nlohmann::json keeps object members in std::map order, which is the
    // byte order of the keys that the file's form asks for.
    windows[label] = make_entry(old_entry == windows.end() ? nullptr : &*old_entry);

    std::string text;
    try {
        text = document.dump();
    } catch (nlohmann::json::exception const& e) {
        return Error { e.what() };
    }
    auto const* begin = reinterpret_cast<std::uint8_t const*>(text.data());
    return write_file_atomically(*path, { begin, text.size() });
}

Result<void> WindowSizeStore::save(std::string const& label, std::uint32_t width, std::uint32_t height) const
{
    // The new entry replaces the old one whole and has no "maximized" member, so saving a size
    // here clears any earlier maximized flag.
    width = std::max(width, MIN_WINDOW_WIDTH);
    height = std::max(height, MIN_WINDOW_HEIGHT);
    return write_entry(m_path, label, [&](nlohmann::json const*) {
        return nlohmann::json { { "height", height }, { "width", width } };
    });
}

Result<void> WindowSizeStore::save_maximized(std::string const& label, SavedSize fallback) const
{
    return write_entry(m_path, label, [&](nlohmann::json const* old_entry) {
        auto size = fallback;
        if (old_entry) {
            // An old entry that does not read as a size leaves fallback in place, and either size
            // is raised to the minimums.
            if (auto kept = read_saved_size(*old_entry); !kept.is_error())
                size = kept.value();
        }
        return nlohmann::json { { "height", std::max(size.height, MIN_WINDOW_HEIGHT) }, { "maximized", true },
            { "width", std::max(size.width, MIN_WINDOW_WIDTH) } };
    });
}

std::optional<SavedSize> WindowSizeStore::saved(std::string const& label) const
{
    if (!m_path)
        return std::nullopt;
    auto document = read_document(*m_path);
    if (!document)
        return std::nullopt;
    // Once a windows member exists, a label missing from it gives nothing, even for "main".
    if (document->is_object() && document->contains("windows")) {
        auto const& windows = (*document)["windows"];
        if (!windows.is_object())
            return std::nullopt;
        auto const entry = windows.find(label);
        if (entry == windows.end())
            return std::nullopt;
        auto size = read_saved_size(*entry);
        return size.is_error() ? std::nullopt : std::optional(size.value());
    }
    // The older layout held the main window's size at the root.
    if (label != "main")
        return std::nullopt;
    auto size = read_saved_size(*document);
    return size.is_error() ? std::nullopt : std::optional(size.value());
}

bool WindowSizeStore::saved_maximized(std::string const& label) const
{
    // Only an entry that reads as a size counts.
    if (!m_path || !saved(label))
        return false;
    auto const document = read_document(*m_path);
    if (!document || !document->is_object())
        return false;
    auto const windows = document->find("windows");
    if (windows == document->end() || !windows->is_object())
        return false;
    auto const entry = windows->find(label);
    if (entry == windows->end() || !entry->is_object())
        return false;
    auto const maximized = entry->find("maximized");
    // Only a stored true counts; a missing flag, as save leaves it, reads as not maximized.
    return maximized != entry->end() && *maximized == true;
}

}
