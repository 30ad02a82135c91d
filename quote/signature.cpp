#include "quote/signature.h"

#include <string>
#include <vector>

#include "quote/html_text.h"
#include "quote/marker.h"
#include "quote/rtf_text.h"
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

// The quote takes the place of each marker's first character and the marker's other
// characters go; what lies between them (tags, control words, braces, line ends) stays. After
// an RTF control word without its space, a space ends the word before what comes instead.
std::vector<textfile::LineList::Edit> edits_for(const std::vector<MarkerPlace>& places,
                                                const std::string& text) {
    std::vector<textfile::LineList::Edit> edits;
    for (const MarkerPlace& place : places) {
        bool first = true;
        for (const Span& span : place.spans) {
            std::string with = span.after_word ? " " : "";
            if (first) {
                with += text;
                first = false;
            }
            edits.push_back({span.begin, span.end, std::move(with)});
        }
    }
    return edits;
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
    if (document == Document::plain_text) {
        const auto count = static_cast<std::ptrdiff_t>(lines.count());
        for (std::ptrdiff_t i = 0; i < count; ++i) {
            if (holds_marker(lines.view(i))) {
                lines.replace(i, text);
                marker_found = true;
            }
        }
    } else {
        const std::vector<MarkerPlace> places =
            document == Document::rich_text
                ? find_rtf_markers(lines.text())
                : find_html_markers(lines.text(), lines.encoding() != textfile::Encoding::bytes);
        marker_found = !places.empty();
        lines.apply(edits_for(places, text));
    }
    if (marker_found || (document == Document::rich_text && put_before_last_brace(lines, text))) {
        return;
    }
    lines.append(text);
}

}  // namespace freshsig::quote
