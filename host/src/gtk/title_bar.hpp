#pragma once

#include <string>

namespace kolvex::gtk {

class App;

inline constexpr int TITLE_BAR_HEIGHT = 36;
inline constexpr int CAPTION_BUTTON_WIDTH = 38;
// The page's empty element the buttons go into.
inline constexpr char const* WINDOW_CONTROLS_ATTRIBUTE = "data-window-controls";
// Elements carrying it move the window when dragged.
inline constexpr char const* DRAG_REGION_ATTRIBUTE = "data-drag-region";
// The buttons' total width, for the header's right padding.
inline constexpr char const* CONTROLS_WIDTH_VARIABLE = "--window-controls-width";

// The component's page script with its settings, for frameless windows.
std::string title_bar_script(App& app);

}
