#include "quote/document_kinds.h"

#include <string>
#include <utility>

#include "quote/html_text.h"
#include "quote/marker.h"
#include "quote/plain_text_encoding.h"
#include "quote/rtf_text.h"
#include "textfile/scan.h"

namespace freshsig::quote {
namespace {

// Each line that holds a marker becomes the quote. Every reading of the marker holds its
// letters as typed, so only lines that hold them are looked at.
textfile::Edits marker_lines(textfile::Document& document) {
    const std::string_view all = document.text();
    textfile::Edits edits;
    for (std::size_t at = all.find(marker_letters); at != std::string_view::npos;) {
        const std::size_t before = all.find_last_of("\r\n", at);
        const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
        const std::size_t stop = textfile::find_line_end(all, at);
        if (holds_marker(all.substr(start, stop - start))) {
            edits.add({.begin = start, .end = stop, .inserts = true});
        }
        at = all.find(marker_letters, stop);
    }
    return edits;
}

textfile::Edits rtf_markers(textfile::Document& document) {
    if (document.encoding() != textfile::Encoding::bytes) {
        return find_rtf_markers(document.text());
    }
    // \binN's bytes are data: a line end among them is no text's.
    BinaryData data;
    textfile::Edits edits = find_rtf_markers(document.text(), &data);
    document.keep_as_data(std::move(data));
    return edits;
}

textfile::Edits html_markers(textfile::Document& document) {
    return find_html_markers(document.text(), document.encoding() != textfile::Encoding::bytes);
}

// A quote of other characters than ASCII in the encoding of the plain text it goes into; none
// (so that a long quote is not copied for nothing) where that changes nothing.
std::optional<std::string> in_plain_text_encoding(std::string_view document, const Quote& quote) {
    if (text_encoding_of(quote.text) == TextEncoding::ascii) {
        return std::nullopt;
    }
    std::string converted = quote_in_encoding_of(document, std::string(quote.text));
    if (converted == quote.text) {
        return std::nullopt;
    }
    return converted;
}

void as_last_line(textfile::Document& document, textfile::Insert quote) {
    document.append(std::move(quote));
}

// RTF readers drop whatever follows the document's closing brace, so the quote goes just
// before the last "}": the text before it keeps its line, the brace and its rest get one.
// Where the last paragraph is not ended, the quote starts one of its own. A document without a
// brace gets it as its last line.
void before_last_brace(textfile::Document& document, textfile::Insert quote) {
    const std::string_view all = document.text();
    const std::size_t brace = all.rfind('}');
    if (brace == std::string_view::npos) {
        document.append(std::move(quote));
        return;
    }
    const std::size_t line_start = all.find_last_of("\r\n", brace);
    const bool text_before =
        line_start == std::string_view::npos ? brace > 0 : line_start + 1 < brace;
    const std::string_view mark = rtf_paragraph_open(all, brace) ? "\\par " : "";
    textfile::Edits edits;
    edits.add({.begin = brace, .end = brace, .inserts = true});
    document.edit(std::move(edits), std::move(quote).between(
                                        (text_before ? "\r\n" : "") + std::string(mark), "\r\n"));
}

}  // namespace

const DocumentKind plain_text{".TXT",       write_plain,           marker_lines,
                              as_last_line, "after the last line", in_plain_text_encoding};
const DocumentKind rich_text{".RTF", write_rtf, rtf_markers, before_last_brace,
                             "before the closing brace"};
const DocumentKind web_page{".HTM", write_html, html_markers, as_last_line, "after the last line"};

}  // namespace freshsig::quote
