#include "gtk/file_access.hpp"

#include "core/command_args.hpp"
#include "core/file_commands.hpp"
#include "gtk/app.hpp"

namespace kolvex::gtk {

FileGrants& file_grants()
{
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
    add_file_commands(app.framework(), grants, app.binaries(), pending_writes());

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
        invocation.responder.reject(args.invalid("kind", "expected \"file\" or \"folder\""));
    });
#endif
}

}
