// Fuzz target: any bytes as a rich-text document or a web page (the first byte chooses), read
// for markers and given a quote.
//   Properties: every marker's spans lie in the text, in order and apart from every other
//   marker's, none holds a line end (so each edit stays on its line), and the first starts
//   with a byte a marker's '<' can be written with; putting the quote in never fails.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "quote/html_text.h"
#include "quote/rtf_text.h"
#include "quote/signature.h"
#include "textfile/line_list.h"

using namespace freshsig;

namespace {

void require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

void check_places(std::string_view text, const std::vector<quote::MarkerPlace>& places) {
    std::size_t after = 0;
    for (const quote::MarkerPlace& place : places) {
        require(!place.spans.empty());
        const quote::Span& first = place.spans.front();
        require(first.begin < first.end);
        const char lead = text[first.begin];
        require(lead == '<' || lead == '&' || lead == '\\');
        for (const quote::Span& span : place.spans) {
            require(span.begin >= after && span.begin <= span.end && span.end <= text.size());
            require(text.substr(span.begin, span.end - span.begin).find_first_of("\r\n") ==
                    std::string_view::npos);
            after = span.end;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool rich_text = data[0] % 2 == 0;
    const std::string document(reinterpret_cast<const char*>(data) + 1, size - 1);
    textfile::LineList lines = textfile::LineList::from_text(document);
    const std::string_view text = lines.text();
    check_places(text, rich_text ? quote::find_rtf_markers(text)
                                 : quote::find_html_markers(
                                       text, lines.encoding() != textfile::Encoding::bytes));
    quote::put_quote(lines, rich_text ? quote::Document::rich_text : quote::Document::web_page,
                     "Q{&}");
    return 0;
}
