#pragma once

#include "core/link_opening.hpp"

namespace kolvex::gtk {

// The default handler through GIO, never through a shell: the launch
// carries the display's launch context. Main thread only.
class GioLinkLauncher final : public LinkLauncher {
public:
    Result<void> check_uri(std::string const& uri) override;
    bool has_handler_for_scheme(std::string const& scheme) override;
    void launch(std::string const& uri, std::function<void(Result<bool>)> done) override;
};

}
