#pragma once

#include "core/file_grants.hpp"

#include <webkit2/webkit2.h>

namespace kolvex::gtk {

class App;

// The page's native dialogs: "dialog.message", "dialog.open" and
// "dialog.save". Paths the user chooses are granted to the page for this
// run (see FileGrants); nothing else is.
void install_dialog_commands(App& app, FileGrants& grants);

// Shows the page's alert and confirm as native message dialogs (OK, or OK
// and Cancel; confirm is true for OK only). Prompts keep WebKit's own.
void connect_script_dialogs(WebKitWebView* view);

}
