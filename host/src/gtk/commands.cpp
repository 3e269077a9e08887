#include "gtk/commands.hpp"

#include "gtk/app.hpp"
#include "gtk/dialogs.hpp"
#include "gtk/file_access.hpp"
#include "gtk/file_drops.hpp"
#include "gtk/network_commands.hpp"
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
}

void save_size_on_close(Window& window)
{
    save_size_on_close(window, window_size_store(window.app()));
}

}
