/*
 * Keeps one file-grant table and one set of pending writes for the process, and registers the
 * page's file commands against them. install_file_commands passes add_file_commands the app's
 * framework and binaries, the pending writes, a free-memory probe, and a revoke callback that goes
 * through revoke_page_file. A test build may fix the probe's answer from an environment variable
 * and adds "test.grantPath".
 */
#include "gtk/file_access.hpp"

#include "core/command_args.hpp"
#include "core/file_commands.hpp"
#include "core/machine_memory.hpp"
#include "gtk/app.hpp"
#include "gtk/bridge.hpp"

#include <cstdlib>
#include <utility>

namespace kolvex::gtk {

FileGrants& file_grants()
{
    // Built on first call and shared by every later caller.
    static FileGrants grants;
    return grants;
}

PendingWrites& pending_writes()
{
    static PendingWrites writes;
    return writes;
}

void install_file_commands(App& app, FileGrants& grants)
{
    AvailableMemory available_memory = available_memory_bytes;
#ifdef KOLVEX_TEST_BUILD
    // The end-to-end tests play a machine with little free memory.
    if (char const* bytes = std::getenv("KOLVEX_TEST_AVAILABLE_MEMORY"))
        available_memory = [value = std::strtoull(bytes, nullptr, 10)] { return std::optional<std::uint64_t>(value); };
#endif
    add_file_commands(
        app.framework(), grants, app.binaries(), pending_writes(),
        [&app](std::string const& window, std::string const& token) { return revoke_page_file(app, window, token); },
        std::move(available_memory));

#ifdef KOLVEX_TEST_BUILD
    app.framework().add("test.grantPath", CommandMode::MainThread, CallingWindow::NotUsed, [&grants](Invocation& invocation) {
        ArgReader const args(invocation.name, invocation.args);
        auto path = args.text("path");
        if (path.is_error())
            return invocation.responder.reject(path.error());
        auto kind = args.text("kind");
        if (kind.is_error())
            return invocation.responder.reject(kind.error());
        if (kind.value() == "file")
            return invocation.responder.settle(grants.grant_file(path.value()));
        if (kind.value() == "folder")
            return invocation.responder.settle(grants.grant_folder(path.value()));
        // Any kind other than exactly "file" or "folder" reaches this rejection.
        invocation.responder.reject(args.invalid("kind", "expected \"file\" or \"folder\""));
    });
#endif
}

}
