#pragma once

#include <string>

namespace kolvex {

// "404 Not Found": the number, a space and its reason phrase, or
// "<unknown status code>" for a number the table does not hold.
std::string status_text(long status);

}
