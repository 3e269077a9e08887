#pragma once

#include "core/shell_state.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kolvex {

// The page's combination text ("ctrl+alt+i") as an X key grabber's
// accelerator ("<Ctrl><Alt>i"). Parts are split at "+", trimmed and read
// without regard to case; all but the last are modifiers ("ctrl"/"control",
// "alt"/"option", "shift", "super"/"cmd"/"command"). Null when the text does
// not parse ("return" and "plus" are no key names here), and when it holds
// none of Ctrl, Alt or Super: a grab of a bare or shifted key would take that
// key from every program on the desktop.
std::optional<std::string> hotkey_accelerator(std::string_view combo);

// The desktop's global key grabs.
class HotkeyRegistrar {
public:
    virtual ~HotkeyRegistrar() = default;
    // False when the grab is refused (another client holds the keys).
    virtual bool grab(std::string const& accelerator) = 0;
    virtual void release(std::string const& accelerator) = 0;
};

// The process's one hotkey slot and the grab behind it. The grabber answers
// true for a second grab of keys this process already holds, so only the
// slot says what is held: at most one grab exists after any sequence of
// calls. Main thread only (each grab is an X round trip on the main
// connection); the binding itself lives in the shell state, where the press
// handler reads it.
class HotkeySlot {
public:
    HotkeySlot(ShellState& state, HotkeyRegistrar& registrar)
        : m_state(state)
        , m_registrar(registrar)
    {
    }

    // Whether grabs can be made at all (an X display); false makes every
    // registration answer false.
    void set_supported(bool supported) { m_supported = supported; }

    // True when `label` now owns the slot with `combo`. An owner registering
    // again first releases its previous grab.
    bool register_combo(std::string const& label, std::string const& combo);
    // Acts only when the slot holds exactly this combination (byte for byte)
    // for this label.
    void unregister_combo(std::string const& label, std::string const& combo);
    // Frees the slot when `label` holds it (its page is gone); answers
    // whether it did.
    bool release_owner(std::string const& label);
    // The label a press goes to, if any.
    std::optional<std::string> owner() const;

private:
    void release_held();

    ShellState& m_state;
    HotkeyRegistrar& m_registrar;
    bool m_supported = true;
    // The accelerator grabbed for the slot's binding.
    std::optional<std::string> m_grabbed;
};

}
