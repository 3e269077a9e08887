#include "core/link_opening.hpp"

#include "core/url_parts.hpp"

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

}
