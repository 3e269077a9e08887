#pragma once

#include "core/result.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace kolvex {

inline constexpr char const* NO_LINK_HANDLER_MESSAGE = "The system has no handler for this link.";
inline constexpr char const* LINK_NOT_OPENED_MESSAGE = "The system could not open the link.";

// The system's default-handler service, as link opening uses it. The GTK
// build answers through GIO; tests pass a recording fake.
class LinkLauncher {
public:
    virtual ~LinkLauncher() = default;
    // The failure names why the address is no valid URI.
    virtual Result<void> check_uri(std::string const& uri) = 0;
    virtual bool has_handler_for_scheme(std::string const& scheme) = 0;
    // Opens the address with its default handler and reports once: true
    // when it opened, false when the handler said it did not, or the
    // failure's message.
    virtual void launch(std::string const& uri, std::function<void(Result<bool>)> done) = 0;
};

// Opens an address with the default handler for its scheme; nothing is
// launched when the URI is invalid or no handler exists. `done` runs once.
void open_link(LinkLauncher& launcher, std::string const& uri, std::function<void(Result<void>)> done);

// Whether a page's request for a new browsing context may go to the default
// handler: it comes from one of our own pages, a real user gesture started
// it (a click, not a script), and it asks for exactly the product site's
// root. Everything else stays refused, so no remote page ever opens inside
// our web views, where it would reach the host channel.
bool is_site_link_request(std::string_view page_url, std::string_view target_url, bool is_user_gesture, std::string_view site_root) noexcept;

}
