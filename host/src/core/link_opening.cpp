/*
 * Opens addresses through a LinkLauncher: it checks that the URI is valid, then that its scheme
 * has a handler, then launches it, and reports every outcome through a single call of `done`.
 */
#include "core/link_opening.hpp"

#include "core/app_url.hpp"
#include "core/uri_scheme.hpp"

namespace kolvex {

void open_link(LinkLauncher& launcher, std::string const& uri, std::function<void(Result<void>)> done)
{
    if (auto valid = launcher.check_uri(uri); valid.is_error())
        return done(make_error(valid.error()));
    auto const scheme = uri_scheme(uri);
    if (!scheme || !launcher.has_handler_for_scheme(*scheme))
        return done(make_error(NO_LINK_HANDLER_MESSAGE));
    launcher.launch(uri, [done = std::move(done)](Result<bool> opened) {
        if (opened.is_error())
            return done(make_error(opened.error()));
        if (!opened.value())
            return done(make_error(LINK_NOT_OPENED_MESSAGE));
        done({});
    });
}

bool is_site_link_request(std::string_view page_url, std::string_view target_url, bool is_user_gesture, std::string_view site_root) noexcept
{
    // All four conditions must hold. An empty site root refuses every request, so it never matches
    // an empty target.
    return is_user_gesture && !site_root.empty() && is_app_url(page_url) && target_url == site_root;
}

}
