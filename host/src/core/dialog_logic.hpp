#pragma once

#include "core/result.hpp"

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvex {

// A file filter of the open and save dialogs: a name and extensions
// without their dot.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// Reads [{"name": text, "extensions": [text, ...]}, ...]; each extension
// must make a valid pattern (see below).
Result<std::vector<FileFilter>> read_file_filters(nlohmann::json const& value);

// The glob that matches names ending in "." + the extension in any letter
// case ("png" gives "*.[pP][nN][gG]"): the dialog's own patterns are case
// sensitive, and "SHOT.PNG" is a picture all the same. Extensions holding
// glob characters or a "/" are refused.
Result<std::string> case_insensitive_pattern(std::string_view extension);

// Whether the path ends with "." + the extension, ignoring ASCII case.
bool has_extension(std::string_view path, std::string_view extension);

// Where a save lands and whether the user must first agree to replace it.
struct SaveTarget {
    std::string path;
    bool needs_replace_question { false };
};

// The save dialog's own overwrite question only saw the name the user typed.
// When the extension is added here, the completed name may be an existing
// file the user never saw: "b" must not silently replace "b.kolvex".
SaveTarget decide_save_target(std::string const& chosen_path, std::string_view extension,
    std::function<bool(std::string const&)> const& file_exists);

// The question asked before such a replacement, and its buttons.
struct ReplaceQuestion {
    std::string title;
    std::string detail;
    std::string cancel_label;
    std::string replace_label;
};
ReplaceQuestion replace_question_for(std::string const& path);

enum class MessageKind {
    Info,
    Warning,
    Error,
};
Result<MessageKind> message_kind_from_name(std::string_view name);

enum class ButtonRole {
    Ok,
    Cancel,
    Yes,
    No,
};

struct MessageButton {
    ButtonRole role;
    std::string label;
};

// The buttons of a message dialog: one OK button, OK and Cancel, or Yes, No
// and Cancel, each with its own label. The dialog answers the pressed
// button's label; closing it (Escape, the window's close) answers the
// Cancel label where there is one, else the only button's.
class MessageButtons {
public:
    static Result<MessageButtons> create(std::optional<std::string> ok, std::optional<std::string> cancel,
        std::optional<std::string> yes, std::optional<std::string> no);

    // In the order they are shown, the default (affirmative) button last.
    std::vector<MessageButton> const& buttons() const { return m_buttons; }
    ButtonRole default_role() const;
    // The answer for a pressed button, or for a closed dialog (no role).
    std::string answer(std::optional<ButtonRole> pressed) const;

private:
    explicit MessageButtons(std::vector<MessageButton> buttons)
        : m_buttons(std::move(buttons))
    {
    }
    std::vector<MessageButton> m_buttons;
};

}
