// The encoding a page declares, found as the HTML standard's prescan finds it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "quote/code_page.h"

namespace freshsig::quote::html {

// The first 1024 bytes of a page, read for its first <meta> that names an encoding: a charset
// attribute, or http-equiv="content-type" with a content that says charset=. A UTF-8 mark
// comes first.
std::optional<CodePage> prescan(std::string_view page) noexcept;

// The same for one <meta> tag, [begin, end) from its '<' (a page whose first 1024 bytes
// declare nothing may still say it in its head).
std::optional<CodePage> meta_encoding(std::string_view page, std::size_t begin,
                                      std::size_t end) noexcept;

}  // namespace freshsig::quote::html
