// Fuzz target: any bytes as a quote (the first line of them, as a quotes file would give it),
// escaped for each document and put into a signature.
//   Properties: the rich text opens no group but the ones it closes, each saying \uc1 before
//   the \uN inside it (so the brace depth never changes and any \ucN of the document reads it
//   right), and starts no control word but the ones escaping means (\tab, \uc1, \uN, \'hh);
//   the web page text holds no raw <, > or & and no entity but well-formed ones; neither holds
//   a line end; the marker is replaced where it stands.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quote/escape.h"
#include "quote/marker.h"
#include "quote/put_quote.h"
#include "tests/saved_text.h"
#include "textfile/document.h"

using namespace freshsig;

namespace {

void require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

void check_rtf(std::string_view out) {
    bool in_group = false;
    for (std::size_t i = 0; i < out.size();) {
        const auto c = static_cast<unsigned char>(out[i]);
        require(c >= 0x20 && c < 0x7F);  // plain ASCII, no line end
        if (c == '{') {
            require(!in_group && out.substr(i, 7) == "{\\uc1\\u");
            in_group = true;
            i += 5;
            continue;
        }
        if (c == '}') {
            require(in_group && i >= 4 && out.substr(i - 4, 4) == "\\'3f");
            in_group = false;
            ++i;
            continue;
        }
        if (c != '\\') {
            ++i;
            continue;
        }
        require(i + 1 < out.size());
        const char next = out[i + 1];
        if (next == '\\' || next == '{' || next == '}') {
            i += 2;
        } else if (next == '\'') {
            require(i + 3 < out.size() && std::isxdigit(static_cast<unsigned char>(out[i + 2])) &&
                    std::isxdigit(static_cast<unsigned char>(out[i + 3])));
            i += 4;
        } else {
            std::size_t end = i + 1;
            while (end < out.size() && is_letter(out[end])) {
                ++end;
            }
            const std::string_view word = out.substr(i + 1, end - i - 1);
            if (word == "tab") {
                require(end < out.size() && out[end] == ' ');  // the space ends the word
                i = end + 1;
            } else {
                require(word == "u" && in_group);
                std::size_t digits = end + (end < out.size() && out[end] == '-');
                const std::size_t first = digits;
                while (digits < out.size() && is_digit(out[digits])) {
                    ++digits;
                }
                require(digits > first && digits - first <= 5);
                const long value =
                    std::strtol(std::string(out.substr(end, digits - end)).c_str(), nullptr, 10);
                require(value >= -32768 && value <= 32767);
                // The fallback for readers without Unicode comes next, so no quote digit does.
                require(out.substr(digits, 4) == "\\'3f");
                i = digits;
            }
        }
    }
    require(!in_group);
}

void check_html(std::string_view out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        require(out[i] != '<' && out[i] != '>' && out[i] != '\r' && out[i] != '\n' &&
                out[i] != '\0');
        if (out[i] != '&') {
            continue;
        }
        std::size_t end = i + 1;
        if (end < out.size() && out[end] == '#') {
            ++end;
            while (end < out.size() && is_digit(out[end])) {
                ++end;
            }
            require(end > i + 2);
        } else {
            while (end < out.size() && is_letter(out[end])) {
                ++end;
            }
            require(end > i + 1);
        }
        require(end < out.size() && out[end] == ';');
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string quote(bytes.substr(0, bytes.find_first_of(std::string_view("\r\n\0", 3))));
    const quote::Quote drawn(quote);
    const std::string rtf = quote::escaped(quote::write_rtf, drawn);
    check_rtf(rtf);
    check_html(quote::escaped(quote::write_html, drawn));
    require(quote::escaped(quote::write_plain, drawn) == quote);

    // Into a signature: the quote takes the marker's place, the rest of its line stays.
    const std::string marker(quote::quote_marker);
    textfile::Document document =
        textfile::Document::from_text("{\\rtf1 Jo\\par\r\nsay " + marker + " now\r\n\\par}\r\n");
    quote::put_quote_into_document(document, quote::rich_text, drawn);
    require(test::saved_text(document) == "{\\rtf1 Jo\\par\r\nsay " + rtf + " now\r\n\\par}\r\n");
    return 0;
}
