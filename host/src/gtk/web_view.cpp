#include "gtk/web_view.hpp"

#include "core/app_url.hpp"
#include "core/callback_guard.hpp"
#include "core/graphics_device.hpp"
#include "core/link_opening.hpp"
#include "core/machine_memory.hpp"
#include "gtk/app.hpp"
#include "gtk/dialogs.hpp"
#include "gtk/bridge.hpp"
#include "gtk/file_drops.hpp"
#include "gtk/link_launcher.hpp"
#include "gtk/title_bar.hpp"
#include "gtk/window.hpp"

#include <exception>
#include <string>

namespace kolvex::gtk {

namespace {

std::string resource_text(App& app, std::string_view path)
{
    auto bytes = app.resources().read(path);
    if (bytes.is_error())
        return {};
    return { bytes.value().begin(), bytes.value().end() };
}

void add_script(WebKitUserContentManager* content, std::string const& source, WebKitUserScriptInjectionTime when)
{
    // Our origin only and the top frame only: no other page gets the channel.
    static char const* const allow[] = { "kolvex://app/*", nullptr };
    WebKitUserScriptPtr script(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, allow, nullptr));
    webkit_user_content_manager_add_script(content, script.get());
}

// A new browsing context asked for by a page: only the About link to the
// product site, clicked on our own page, goes to the default handler; the
// web view itself never opens one.
void decide_new_window(App& app, WebKitWebView* view, WebKitPolicyDecision* decision)
{
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    auto const* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto const* page = webkit_web_view_get_uri(view);
    bool const is_site_link = target && page
        && is_site_link_request(page, target, webkit_navigation_action_is_user_gesture(action), app.network_settings().site_root);
    webkit_policy_decision_ignore(decision);
    if (!is_site_link)
        return;
    GioLinkLauncher launcher;
    open_link(launcher, target, [](Result<void> opened) {
        if (opened.is_error())
            g_warning("site link: %s", opened.error().c_str());
    });
}

gboolean decide_policy(App& app, WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type)
{
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        auto const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // A dropped file or a stray link must never take the board page away.
        if (uri && is_app_url(uri))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        decide_new_window(app, view, decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    // A failure leaves the decision to WebKit's default, which still runs
    // our navigation rule's callers no further.
    return guarded("decide-policy", FALSE, [&] { return decide_policy(*static_cast<App*>(data), view, decision, type); });
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer)
{
    auto const* uri = webkit_web_view_get_uri(view);
    // The page reads pictures from the clipboard; nothing else is granted.
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) && uri && is_app_url(uri))
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer)
{
    // The page draws its own menus; the native one (Back, Reload) could
    // throw the board away. Text fields keep cut, copy and paste.
    return webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;
}

}

WebViewParts create_web_view(App& app, Window& window, WindowOptions const& options)
{
    WebViewParts parts;
    parts.content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    auto* content = parts.content.get();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, CHANNEL_HANDLER_NAME, nullptr);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + CHANNEL_HANDLER_NAME).c_str(),
        G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data)
                -> gboolean {
            // A reply left unanswered rejects the page's promise by itself.
            guarded("page message", [&] { handle_script_message(*static_cast<Window*>(data), message, reply); });
            return TRUE;
        }),
        &window);
    add_script(content, resource_text(app, "/host_channel.js"), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
    if (auto memory = machine_memory_script(machine_memory_bytes()); !memory.empty())
        add_script(content, memory, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
    if (!options.decorations)
        add_script(content, title_bar_script(app), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);

    auto settings_ref = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    auto* settings = settings_ref.get();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, app.is_test_build());
    // Without a GPU the page paints on the CPU rather than composite through
    // a software GL, which starts slower and draws no faster.
    static bool const gpu = has_gpu_render_node();
    if (!gpu)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(),
        "user-content-manager", content, "settings", settings, nullptr));
    parts.view = GObjectPtr<WebKitWebView>::ref_sink(view);

    if (options.background) {
        auto const& c = *options.background;
        GdkRGBA rgba { c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0 };
        webkit_web_view_set_background_color(view, &rgba);
    }
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &app);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    connect_script_dialogs(view);
    connect_file_drops(view, window);
    // window.open and target=_blank make no windows; the page uses the
    // framework's window creation, which only takes our own addresses.
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
        return nullptr;
    }),
        nullptr);
    g_signal_connect(view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
            guarded("web-process-terminated", [&] { static_cast<Window*>(data)->on_web_process_terminated(); });
        }),
        &window);
    return parts;
}

}
