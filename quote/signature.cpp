#include "quote/signature.h"

#include <string>

#include "quote/utf8.h"

namespace freshsig::quote {
namespace {

// RTF readers drop whatever follows the document's closing brace, so the quote goes just
// before the last "}": the text before it keeps its line, the brace and its rest get one.
bool put_before_last_brace(textfile::LineList& lines, const std::string& text) {
    for (auto i = static_cast<std::ptrdiff_t>(lines.count()) - 1; i >= 0; --i) {
        const std::string_view line = lines.view(i);
        const auto brace = line.rfind('}');
        if (brace == std::string_view::npos) {
            continue;
        }
        std::string before(line.substr(0, brace));
        lines.replace(i, std::string(line.substr(brace)));
        lines.insert(i, text);
        if (!before.empty()) {
            lines.insert(i, std::move(before));
        }
        return true;
    }
    return false;
}

}  // namespace

void put_quote(textfile::LineList& lines, Document document, std::string_view quote) {
    std::string text = escape_for(document, quote);
    if (lines.encoding() != textfile::Encoding::bytes) {
        // A Unicode document holds characters, not bytes: bytes that are no UTF-8 are read in
        // the one code page that gives every byte a character.
        text = utf8::as_utf8(text);
    }
    bool marker_found = false;
    const auto count = static_cast<std::ptrdiff_t>(lines.count());
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        if (lines.view(i).find(quote_marker) != std::string_view::npos) {
            lines.replace(i, text);
            marker_found = true;
        }
    }
    if (marker_found || (document == Document::rich_text && put_before_last_brace(lines, text))) {
        return;
    }
    lines.append(text);
}

}  // namespace freshsig::quote
