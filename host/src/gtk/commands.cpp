#include "gtk/commands.hpp"

#include "gtk/app.hpp"
#include "gtk/dialogs.hpp"
#include "gtk/file_access.hpp"
#include "gtk/file_drops.hpp"
#include "gtk/network_commands.hpp"
#include "gtk/hotkey.hpp"
#include "gtk/tray.hpp"
#include "gtk/window.hpp"
#include "gtk/window_commands.hpp"

namespace kolvex::gtk {

void register_host_commands(App& app)
{
    install_window_commands(app, shell_state(), window_size_store(app));
    install_dialog_commands(app, file_grants());
    install_file_commands(app, file_grants());
    install_drop_operations(app);
    install_network_commands(app, app.network_settings());
    // TODO: Register the tray and hotkey commands here as each facility lands.
    install_tray_commands(app);
    install_hotkey_commands(app);
    // TODO: Register the download, link and update commands here as each
    // facility lands.
}

void end_click_through_of(App& app, std::string const& label)
{
    hide_tray_of(label);
    release_hotkey_of(label);
    auto const style = shell_state().style(label);
    if (!style || !style->click_through)
        return;
    auto const changed = shell_state().update_style(label, [](WindowStyle& entry) { entry.click_through = false; });
    if (auto* window = app.find_window(label))
        (void)apply_window_style(*window, changed);
}

void save_size_on_close(Window& window)
{
    save_size_on_close(window, window_size_store(window.app()));
}

}
