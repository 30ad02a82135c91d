// The job of freshsig: one quote drawn from a quotes file, put into the plain-text, rich-text
// and web-page documents of a basic signature, written as the result signature.
#pragma once

#include <string>

#include "quote/draw.h"

namespace freshsig::quote {

// Reads quotes_name, draws the quote with the clock read after the quotes are loaded, then
// rewrites basic_name + ".TXT", ".RTF", ".HTM" into result_name + the same, in that order.
// Raises the first error met; results written before it stay.
void write_result_signature(const std::string& quotes_name, const std::string& basic_name,
                            const std::string& result_name, Clock clock);

}  // namespace freshsig::quote
