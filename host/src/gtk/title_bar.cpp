/*
 * Builds the frameless window's title-bar page script: the embedded /title_bar.js wrapped in a
 * call that passes the title-bar sizes and page attribute names as a config object.
 */
#include "gtk/title_bar.hpp"

#include "gtk/app.hpp"

#include <nlohmann/json.hpp>

namespace kolvex::gtk {

std::string title_bar_script(App& app)
{
    auto bytes = app.resources().read("/title_bar.js");
    // Without the resource, the script is empty.
    if (bytes.is_error())
        return {};
    nlohmann::json config = {
        { "height", TITLE_BAR_HEIGHT },
        { "buttonWidth", CAPTION_BUTTON_WIDTH },
        { "slotAttribute", WINDOW_CONTROLS_ATTRIBUTE },
        { "dragAttribute", DRAG_REGION_ATTRIBUTE },
        { "widthVariable", CONTROLS_WIDTH_VARIABLE },
    };
    std::string body(bytes.value().begin(), bytes.value().end());
    // For body B the result is "((config) => {\nB\n})({...});", so the script reads its settings
    // from the config argument.
    return "((config) => {\n" + body + "\n})(" + config.dump() + ");";
}

}
