#pragma once

#include "core/product_info.hpp"

#include <string>

namespace kolvex {

// What the network commands need from the program's configuration. A
// release build uses the product's own values; the test build may point
// them at a local server.
struct NetworkSettings {
    // The product web site's root, ending in "/".
    std::string site_root { SITE_ROOT };
    // A certificate bundle to trust instead of the system's (empty: the system's).
    std::string ca_file;
    // Whether a dropped link may reach this computer or its local network.
    bool admits_local_downloads { false };
};

}
