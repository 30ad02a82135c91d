#include "quote/signature.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "quote/html_text.h"
#include "quote/marker.h"
#include "quote/rtf_text.h"
#include "quote/utf8.h"
#include "textfile/scan.h"

namespace freshsig::quote {
namespace {

// RTF readers drop whatever follows the document's closing brace, so the quote goes just
// before the last "}": the text before it keeps its line, the brace and its rest get one.
// Where the last paragraph is not ended, the quote starts one of its own.
bool put_before_last_brace(textfile::LineList& lines, const std::string& text) {
    const std::string_view all = lines.text();
    const std::size_t brace = all.rfind('}');
    if (brace == std::string_view::npos) {
        return false;
    }
    const std::size_t line_start = all.find_last_of("\r\n", brace);
    const bool text_before =
        line_start == std::string_view::npos ? brace > 0 : line_start + 1 < brace;
    const std::string_view mark = rtf_paragraph_open(all, brace) ? "\\par " : "";
    lines.apply({{brace, brace, (text_before ? "\r\n" : "") + std::string(mark) + text + "\r\n"}});
    return true;
}

// Each line that holds a marker becomes the quote. Every form of the marker has its letters as
// typed, so only lines that hold them are looked at.
std::vector<textfile::LineList::Edit> marker_lines(std::string_view all, const std::string& text) {
    constexpr std::string_view letters = "QUOTE";
    std::vector<textfile::LineList::Edit> edits;
    for (std::size_t at = all.find(letters); at != std::string_view::npos;) {
        const std::size_t before = all.find_last_of("\r\n", at);
        const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
        const std::size_t stop = textfile::find_line_end(all, at);
        if (holds_marker(all.substr(start, stop - start))) {
            edits.push_back({start, stop, text});
        }
        at = all.find(letters, stop);
    }
    return edits;
}

// The quote takes the place of each marker's first character and the marker's other
// characters go; what lies between them (tags, control words, braces, line ends) stays. After
// an RTF control word without its space, a space ends the word before what comes instead; in
// a page, where the bytes before would take the quote's first character in, it is a reference.
std::vector<textfile::LineList::Edit> edits_for(const std::vector<MarkerPlace>& places,
                                                const std::string& text, Document document) {
    std::vector<textfile::LineList::Edit> edits;
    for (const MarkerPlace& place : places) {
        bool first = true;
        for (const Span& span : place.spans) {
            const bool in_page = document == Document::web_page;
            std::string with = span.after_word && !in_page ? " " : "";
            if (first) {
                with += span.after_word && in_page ? html_first_as_reference(text) : text;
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
    if (lines.encoding() != textfile::Encoding::bytes && !utf8::is_valid(text)) {
        // A Unicode document holds characters, not bytes: bytes that are no UTF-8 are read in
        // the machine's ANSI code page, as Notepad saved them, else in the one code page that
        // gives every byte a character.
        std::optional<std::string> ansi = platform::ansi_as_utf8(text);
        text = ansi ? std::move(*ansi) : utf8::from_windows_1252(text);
    }
    std::vector<textfile::LineList::Edit> edits;
    if (document == Document::plain_text) {
        edits = marker_lines(lines.text(), text);
    } else if (document == Document::web_page) {
        edits = edits_for(
            find_html_markers(lines.text(), lines.encoding() != textfile::Encoding::bytes), text,
            document);
    } else if (lines.encoding() != textfile::Encoding::bytes) {
        edits = edits_for(find_rtf_markers(lines.text()), text, document);
    } else {
        // \binN's bytes are data: a NUL or a line end among them is no text's. Where a NUL
        // ends the text, the data is found in all that was read first.
        BinaryData data;
        if (lines.text().size() < lines.content().size()) {
            lines.keep_as_data(rtf_binary_data(lines.content()));
            edits = edits_for(find_rtf_markers(lines.text()), text, document);
        } else {
            edits = edits_for(find_rtf_markers(lines.text(), &data), text, document);
            lines.keep_as_data(std::move(data));
        }
    }
    const bool marker_found = !edits.empty();
    lines.apply(std::move(edits));
    if (marker_found || (document == Document::rich_text && put_before_last_brace(lines, text))) {
        return;
    }
    lines.append(text);
}

}  // namespace freshsig::quote
