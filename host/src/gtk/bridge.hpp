#pragma once

#include "core/result.hpp"

#include <string>
#include <webkit2/webkit2.h>

namespace kolvex::gtk {

class App;
class Window;

// One message from a page: {"kind": "command" | "framework", "name", "args"}.
// Commands go to the host's table (an unknown name is "Command … not found"),
// framework operations to the framework's. The reply is always a JSON string,
// the envelope {"ok": value} | {"bytes": token} | {"error": message}: object
// replies would otherwise come back with their keys reordered, and bytes are
// fetched from /__host/bytes/<token> because a reply carries no ArrayBuffer.
// Messages from anything but our own pages are refused.
void handle_script_message(Window& caller, JSCValue* message, WebKitScriptMessageReply* reply);

// Takes a file the host handed over back from the page's process of the
// window `label`: answers once that process closed it, or holds no page
// that could. Called from a worker thread; waits for the main loop.
Result<void> revoke_page_file(App& app, std::string const& label, std::string const& token);

// The window and event operations of the framework the page calls.
void register_framework_operations(App& app);

}
