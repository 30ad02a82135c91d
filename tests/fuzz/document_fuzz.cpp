// Fuzz target: any bytes as a rich-text document or a web page (the first byte chooses), read
// for markers and given a quote. Built as document_grown_fuzz (FRESHSIG_GROWN), it grows the
// rest into a document of about 1 MiB: the bytes before the first 0x01 once, those up to the
// next 0x01 again and again, then the rest once, so that a cost growing faster than the input
// (many markers on one line, one marker cut into many pieces) shows as a time-out.
//   Properties: every edit lies in the text, in order and apart from every other, and each that
//   puts the quote in starts with a byte a marker's '<' can be written with; putting the quote
//   in never fails.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quote/html_text.h"
#include "quote/marker.h"
#include "quote/put_quote.h"
#include "quote/rtf_text.h"
#include "textfile/document.h"

using namespace freshsig;

namespace {

void require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

void check_edits(std::string_view text, const textfile::Edits& edits) {
    std::size_t after = 0;
    textfile::Edits::Reader reader(edits);
    for (textfile::Edits::Edit edit; reader.next(edit);) {
        require(edit.begin >= after && edit.begin <= edit.end && edit.end <= text.size());
        if (edit.inserts) {
            require(edit.begin < edit.end);
            const char lead = text[edit.begin];
            // The marker's first character, as written or as a reference or an escape.
            require(lead == quote::marker_first || lead == '&' || lead == '\\');
        }
        after = edit.end;
    }
}

[[maybe_unused]] std::string grown(std::string_view bytes) {
    constexpr std::size_t size = std::size_t{1} << 20;
    const std::size_t first = bytes.find('\x01');
    const std::size_t second =
        first == std::string_view::npos ? first : bytes.find('\x01', first + 1);
    std::string_view head;
    std::string_view unit = bytes;
    std::string_view tail;
    if (second != std::string_view::npos) {
        head = bytes.substr(0, first);
        unit = bytes.substr(first + 1, second - first - 1);
        tail = bytes.substr(second + 1);
    }
    std::string document(head);
    while (!unit.empty() && document.size() + unit.size() <= size) {
        document += unit;
    }
    return document.append(tail);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool rich_text = data[0] % 2 == 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
#ifdef FRESHSIG_GROWN
    const std::string text = grown(bytes);
#else
    const std::string text(bytes);
#endif
    textfile::Document document = textfile::Document::from_text(text);
    const std::string_view read = document.text();
    check_edits(read, rich_text ? quote::find_rtf_markers(read)
                                : quote::find_html_markers(
                                      read, document.encoding() != textfile::Encoding::bytes));
    quote::put_quote_into_document(document, rich_text ? quote::rich_text : quote::web_page,
                                   quote::Quote("Q{&}"));
    textfile::Document::Output(document).size();
    return 0;
}
