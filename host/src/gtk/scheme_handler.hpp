#pragma once

#include <string_view>

namespace kolvex::gtk {

class App;

// The content-security policy of every page: scripts only from our own
// origin (the host's injected scripts are not page scripts); pictures and
// fetches may also use blob: and data: addresses.
inline constexpr std::string_view PAGE_CSP = "default-src 'self'; script-src 'self'; "
                                             "style-src 'self' 'unsafe-inline'; img-src 'self' blob: data:; "
                                             "media-src 'self' blob: data:; font-src 'self' data:; "
                                             "connect-src 'self' blob: data:; worker-src 'self' blob:; "
                                             "object-src 'none'; base-uri 'none'; form-action 'none'; "
                                             "frame-src 'none'";

// Serves kolvex://app/: the embedded page files from memory (exact path
// lookup, 404 otherwise, never a file path built from a URL), and the raw
// byte routes of the page channel, for our own pages only:
//   GET  /__host/bytes/<token>  bytes a command answered (taken once)
//   POST /__host/upload         parks the body, answers {"token": ...}
void install_scheme_handler(App& app);

}
