/*
 * Implements LinkLauncher over GIO: a URI check, a lookup of the default application for a scheme,
 * and an asynchronous launch of the default handler that reports through a callback.
 */
#include "gtk/link_launcher.hpp"

#include "core/start_environment.hpp"
#include "gtk/c_wrappers.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <memory>

namespace kolvex::gtk {

Result<void> GioLinkLauncher::check_uri(std::string const& uri)
{
    GError* raw = nullptr;
    if (!g_uri_is_valid(uri.c_str(), G_URI_FLAGS_NONE, &raw)) {
        GErrorPtr error(raw);
        // Falls back to a fixed message when GLib gives no error details.
        return make_error(error ? error->message : "The link is not a valid address.");
    }
    return {};
}

bool GioLinkLauncher::has_handler_for_scheme(std::string const& scheme)
{
    // Only whether a default exists matters; the adopted app info is released on return.
    auto handler = GObjectPtr<GAppInfo>::adopt(g_app_info_get_default_for_uri_scheme(scheme.c_str()));
    return static_cast<bool>(handler);
}

void GioLinkLauncher::launch(std::string const& uri, std::function<void(Result<bool>)> done)
{
    auto context = GObjectPtr<GdkAppLaunchContext>::adopt(
        gdk_display_get_app_launch_context(gdk_display_get_default()));
    // The handler starts with the user's environment, not with what this
    // program set for its own start.
    for (auto const& name : own_variables())
        g_app_launch_context_unsetenv(G_APP_LAUNCH_CONTEXT(context.get()), name.c_str());
    // The callback owns the report until GIO answers.
    auto pending = std::make_unique<std::function<void(Result<bool>)>>(std::move(done));
    // The report's heap copy travels as user_data; the callback wraps it again in a unique_ptr, so
    // it is freed once the callback has used it.
    g_app_info_launch_default_for_uri_async(uri.c_str(), G_APP_LAUNCH_CONTEXT(context.get()), nullptr,
        [](GObject*, GAsyncResult* result, gpointer user_data) {
            std::unique_ptr<std::function<void(Result<bool>)>> report(static_cast<std::function<void(Result<bool>)>*>(user_data));
            try {
                GError* raw = nullptr;
                bool const opened = g_app_info_launch_default_for_uri_finish(result, &raw);
                GErrorPtr error(raw);
                // An error wins: the report gets its message, otherwise whether GIO says the
                // handler was opened.
                if (error)
                    (*report)(make_error(error->message));
                else
                    (*report)(opened);
            } catch (...) {
                // Exceptions never cross into GIO; the responder rejects by itself.
            }
        },
        pending.release());
}

}
