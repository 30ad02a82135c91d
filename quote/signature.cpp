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

// An editor that closes a group on the marker's line (the italics around a typed marker, say)
// must keep its braces there, or the document no longer opens: the unescaped braces before the
// marker go before the quote, the ones after it after.
std::string with_line_braces(std::string_view line, const std::string& text) {
    std::string before;
    std::string after;
    bool past_marker = false;
    for (std::size_t i = 0; i < line.size();) {
        if (line.substr(i).starts_with(quote_marker)) {
            past_marker = true;
            i += quote_marker.size();
        } else if (line[i] == '\\' && !line.substr(i + 1).starts_with(quote_marker)) {
            i += 2;  // an escaped brace, an escaped backslash, or the start of a control word
        } else {
            if (line[i] == '{' || line[i] == '}') {
                (past_marker ? after : before) += line[i];
            }
            ++i;
        }
    }
    return before + text + after;
}

// Each typed marker of the line becomes the quote, the rest of the line staying as it is.
std::string with_typed_markers_replaced(std::string_view line, const std::string& text) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = line.find(typed_html_marker); at != std::string_view::npos;
         at = line.find(typed_html_marker, from)) {
        out.append(line.substr(from, at - from)).append(text);
        from = at + typed_html_marker.size();
    }
    return out.append(line.substr(from));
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
        const std::string_view line = lines.view(i);
        if (line.find(quote_marker) != std::string_view::npos) {
            lines.replace(i, document == Document::rich_text ? with_line_braces(line, text) : text);
            marker_found = true;
        } else if (document == Document::web_page &&
                   line.find(typed_html_marker) != std::string_view::npos) {
            lines.replace(i, with_typed_markers_replaced(line, text));
            marker_found = true;
        }
    }
    if (marker_found || (document == Document::rich_text && put_before_last_brace(lines, text))) {
        return;
    }
    lines.append(text);
}

}  // namespace freshsig::quote
