/*
 * Cuts a path down to a view that borrows the caller's bytes.
 */
#include "platform/platform.h"

namespace freshsig::platform {

std::string_view last_component(std::string_view path, std::string_view separators) noexcept {
    const auto last = path.find_last_of(separators);
    // With separator "/", "a/" gives substr(2): empty, still within range.
    return last == std::string_view::npos ? path : path.substr(last + 1);
}

}  // namespace freshsig::platform
