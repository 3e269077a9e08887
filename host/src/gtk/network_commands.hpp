#pragma once

#include "core/network_settings.hpp"

namespace kolvex::gtk {

class App;

// The dropped-picture download, the update check and link opening.
void install_network_commands(App& app, NetworkSettings settings);

}
