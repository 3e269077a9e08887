#pragma once

#include "core/window_options.hpp"
#include "gtk/c_wrappers.hpp"

#include <webkit2/webkit2.h>

namespace kolvex::gtk {

class App;
class Window;

struct WebViewParts {
    GObjectPtr<WebKitWebView> view;
    GObjectPtr<WebKitUserContentManager> content;
};

// The name of the page-to-host message handler.
inline constexpr char const* CHANNEL_HANDLER_NAME = "kolvexHost";

// A web view for one window, with the page channel, the title-bar component
// (frameless windows only) and the navigation rules: only our own pages load,
// nothing opens new windows, nothing downloads.
WebViewParts create_web_view(App& app, Window& window, WindowOptions const& options);

}
