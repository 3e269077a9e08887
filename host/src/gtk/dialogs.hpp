#pragma once

#include "core/file_grants.hpp"

namespace kolvex::gtk {

class App;

// The page's native dialogs: "dialog.message", "dialog.open" and
// "dialog.save". Paths the user chooses are granted to the page for this
// run (see FileGrants); nothing else is.
void install_dialog_commands(App& app, FileGrants& grants);

}
