/*
 * Turns a page's dialog options into checked values for the open, save and message dialogs. Filter
 * lists are read from JSON, and each extension is validated by building its case-insensitive glob.
 * Save paths are completed with the expected extension and flagged when the completed name already
 * exists. Message button sets are checked against three allowed shapes. The button list keeps the
 * order the buttons are shown in, and default_role and answer both rely on that order: the last
 * entry is the default, and a closed dialog falls back to Cancel or to the first button.
 */
#include "core/dialog_logic.hpp"

#include <algorithm>
#include <cctype>

namespace kolvex {

// Only ASCII letters change, so the bytes of a UTF-8 sequence pass through untouched whatever the
// locale.
static char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Example: "Jp2" gives "*.[jJ][pP]2", because digits and other non-letters are copied as they are.
Result<std::string> case_insensitive_pattern(std::string_view extension)
{
    if (extension.empty())
        return Error { "a filter extension must not be empty" };
    std::string pattern = "*.";
    for (char c : extension) {
        // This check runs on the original character before lowering, so every byte is examined,
        // and none of these can widen the pattern or name a folder.
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\' || c == '/' || c == '\0')
            return Error { "invalid filter extension “" + std::string(extension) + "”" };
        char const lower = ascii_lower(c);
        if (lower >= 'a' && lower <= 'z') {
            // Each letter becomes a lower-then-upper pair: 'G' lowers to 'g' and yields "[gG]".
            pattern += '[';
            pattern += lower;
            pattern += static_cast<char>(lower - 'a' + 'A');
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

Result<std::vector<FileFilter>> read_file_filters(nlohmann::json const& value)
{
    if (!value.is_array())
        return Error { "expected a list of filters" };
    std::vector<FileFilter> filters;
    for (auto const& item : value) {
        if (!item.is_object() || !item.contains("name") || !item["name"].is_string() || !item.contains("extensions")
            || !item["extensions"].is_array())
            return Error { "expected a filter {name, extensions}" };
        FileFilter filter { item["name"].get<std::string>(), {} };
        for (auto const& extension : item["extensions"]) {
            if (!extension.is_string())
                return Error { "expected filter extensions as text" };
            auto text = extension.get<std::string>();
            // The pattern is built here only to validate the extension. The text stored is the
            // extension as the page sent it, so any user of the filter builds the pattern again.
            if (auto pattern = case_insensitive_pattern(text); pattern.is_error())
                return Error { pattern.error() };
            filter.extensions.push_back(std::move(text));
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

bool has_extension(std::string_view path, std::string_view extension)
{
    // The path needs room for the dot plus the extension: "a.png" with "png" has 5 characters
    // against the 4 needed. A bare ".png" also passes and counts as having it.
    if (path.size() < extension.size() + 1)
        return false;
    auto const tail = path.substr(path.size() - extension.size() - 1);
    if (tail.front() != '.')
        return false;
    // The comparison ignores case on both sides, so "SHOT.PNG" matches "png".
    return std::equal(extension.begin(), extension.end(), tail.begin() + 1,
        [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

SaveTarget decide_save_target(std::string const& chosen_path, std::string_view extension,
    std::function<bool(std::string const&)> const& file_exists)
{
    // The path is kept as chosen and nothing is asked, because the dialog's own question already
    // covered the typed name.
    if (extension.empty() || has_extension(chosen_path, extension))
        return { chosen_path, false };
    // "b" with "kolvex" becomes "b.kolvex", and only this completed name is passed to file_exists.
    std::string completed = chosen_path + "." + std::string(extension);
    bool const exists = file_exists(completed);
    return { std::move(completed), exists };
}

ReplaceQuestion replace_question_for(std::string const& path)
{
    // Example: "/home/u/b.kolvex" gives the name "b.kolvex", the folder "/home/u" and the folder
    // name "u".
    auto const slash = path.find_last_of('/');
    std::string const name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A path with no slash, or whose only slash is the first character such as "/b.kolvex",
    // reports its folder as "/".
    std::string const folder = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
    auto const folder_slash = folder.find_last_of('/');
    std::string const folder_name = folder == "/" || folder_slash == std::string::npos ? folder : folder.substr(folder_slash + 1);
    return {
        "A file named “" + name + "” already exists. Do you want to replace it?",
        "The file already exists in “" + folder_name + "”. Replacing it will overwrite its contents.",
        "Cancel",
        "Replace",
    };
}

Result<MessageKind> message_kind_from_name(std::string_view name)
{
    if (name == "info")
        return MessageKind::Info;
    if (name == "warning")
        return MessageKind::Warning;
    if (name == "error")
        return MessageKind::Error;
    return Error { "unknown message kind “" + std::string(name) + "”; expected info, warning or error" };
}

Result<MessageButtons> MessageButtons::create(std::optional<std::string> ok, std::optional<std::string> cancel,
    std::optional<std::string> yes, std::optional<std::string> no)
{
    // With no labels at all, the dialog gets a single button labelled "OK".
    if (!ok && !cancel && !yes && !no)
        return MessageButtons({ { ButtonRole::Ok, "OK" } });
    // Cancel is placed before OK, so OK stays last and is the default.
    if (ok && !yes && !no) {
        if (!cancel)
            return MessageButtons({ { ButtonRole::Ok, *ok } });
        return MessageButtons({ { ButtonRole::Cancel, *cancel }, { ButtonRole::Ok, *ok } });
    }
    // All three of yes, no and cancel are required, with no ok. Any other mix, such as yes without
    // no, falls through to the error.
    if (yes && no && cancel && !ok)
        return MessageButtons({ { ButtonRole::Cancel, *cancel }, { ButtonRole::No, *no }, { ButtonRole::Yes, *yes } });
    return Error { "buttons must be {ok}, {ok, cancel} or {yes, no, cancel}" };
}

ButtonRole MessageButtons::default_role() const
{
    // create never builds an empty list, so there is always a last button.
    return m_buttons.back().role;
}

// A pressed role that is not in the set, such as Yes on an OK-only dialog, is answered like a
// closed dialog. With only {Ok} and no Cancel, a closed dialog answers the OK label through
// front().
std::string MessageButtons::answer(std::optional<ButtonRole> pressed) const
{
    auto const find = [&](ButtonRole role) {
        return std::find_if(m_buttons.begin(), m_buttons.end(), [&](auto const& b) { return b.role == role; });
    };
    if (pressed) {
        if (auto it = find(*pressed); it != m_buttons.end())
            return it->label;
    }
    if (auto it = find(ButtonRole::Cancel); it != m_buttons.end())
        return it->label;
    return m_buttons.front().label;
}

}
