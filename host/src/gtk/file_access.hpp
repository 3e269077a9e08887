#pragma once

#include "core/file_grants.hpp"
#include "core/pending_writes.hpp"

namespace kolvex::gtk {

class App;

// What the user chose in this run's dialogs; one for the process.
FileGrants& file_grants();

// The files pages are writing in pieces; one for the process.
PendingWrites& pending_writes();

// The page's file commands ("fs.*", see core/file_commands.hpp) in the
// framework's table, limited to what the user chose in this run's dialogs.
// A test build also offers "test.grantPath" {path, kind: "file" | "folder"}
// to grant a path as if it had been chosen.
void install_file_commands(App& app, FileGrants& grants);

}
