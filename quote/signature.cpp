#include "quote/signature.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "quote/html_text.h"
#include "quote/marker.h"
#include "quote/plain_text_encoding.h"
#include "quote/rtf_text.h"
#include "quote/utf8.h"
#include "textfile/scan.h"

namespace freshsig::quote {
namespace {

// RTF readers drop whatever follows the document's closing brace, so the quote goes just
// before the last "}": the text before it keeps its line, the brace and its rest get one.
// Where the last paragraph is not ended, the quote starts one of its own.
bool put_before_last_brace(textfile::Document& document, const std::string& text) {
    const std::string_view all = document.text();
    const std::size_t brace = all.rfind('}');
    if (brace == std::string_view::npos) {
        return false;
    }
    const std::size_t line_start = all.find_last_of("\r\n", brace);
    const bool text_before =
        line_start == std::string_view::npos ? brace > 0 : line_start + 1 < brace;
    const std::string_view mark = rtf_paragraph_open(all, brace) ? "\\par " : "";
    textfile::Edits edits;
    edits.add({brace, brace, false, true});
    document.edit(std::move(edits),
                  (text_before ? "\r\n" : "") + std::string(mark) + text + "\r\n");
    return true;
}

// Each line that holds a marker becomes the quote. Every form of the marker has its letters as
// typed, so only lines that hold them are looked at.
textfile::Edits marker_lines(std::string_view all) {
    constexpr std::string_view letters = "QUOTE";
    textfile::Edits edits;
    for (std::size_t at = all.find(letters); at != std::string_view::npos;) {
        const std::size_t before = all.find_last_of("\r\n", at);
        const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
        const std::size_t stop = textfile::find_line_end(all, at);
        if (holds_marker(all.substr(start, stop - start))) {
            edits.add({start, stop, false, true});
        }
        at = all.find(letters, stop);
    }
    return edits;
}

}  // namespace

void put_quote_into_document(textfile::Document& document, DocumentKind kind,
                             std::string_view quote) {
    std::string text = escape_for(kind, quote);
    const bool unicode = document.encoding() != textfile::Encoding::bytes;
    if (kind == DocumentKind::plain_text && !unicode) {
        text = quote_in_encoding_of(document.text(), std::move(text));
    }
    if (unicode && !utf8::is_valid(text)) {
        // A Unicode document holds characters, not bytes: bytes that are no UTF-8 are read in
        // the machine's ANSI code page, as Notepad saved them, else in the one code page that
        // gives every byte a character.
        std::optional<std::string> ansi = platform::ansi_as_utf8(text);
        text = ansi ? std::move(*ansi) : utf8::from_windows_1252(text);
    }
    textfile::Edits edits;
    if (kind == DocumentKind::plain_text) {
        edits = marker_lines(document.text());
    } else if (kind == DocumentKind::web_page) {
        edits = find_html_markers(document.text(), unicode);
    } else if (unicode) {
        edits = find_rtf_markers(document.text());
    } else {
        // \binN's bytes are data: a NUL or a line end among them is no text's. Where a NUL
        // ends the text, the data is found in all that was read first.
        BinaryData data;
        if (document.text().size() < document.content().size()) {
            document.keep_as_data(rtf_binary_data(document.content()));
            edits = find_rtf_markers(document.text());
        } else {
            edits = find_rtf_markers(document.text(), &data);
            document.keep_as_data(std::move(data));
        }
    }
    if (!edits.empty()) {
        // The quote is kept once, however many markers it takes the place of. In a page, where
        // the bytes before a marker would take the quote's first character in, that character
        // is a reference.
        if (kind == DocumentKind::web_page) {
            std::string referenced = html_first_as_reference(text);
            document.edit(std::move(edits), std::move(text), std::move(referenced));
        } else {
            document.edit(std::move(edits), std::move(text));
        }
        return;
    }
    if (kind == DocumentKind::rich_text && put_before_last_brace(document, text)) {
        return;
    }
    document.append(std::move(text));
}

}  // namespace freshsig::quote
