#include "quote/escape.h"

#include <array>
#include <charconv>
#include <cstdint>

#include "quote/utf8.h"
#include "textfile/encoding.h"

namespace freshsig::quote {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// A short escape built in place, handed out before it goes.
class Piece {
  public:
    Piece& add(std::string_view text) noexcept {
        for (const char c : text) {
            bytes_[size_++] = c;
        }
        return *this;
    }
    Piece& add(char c) noexcept {
        bytes_[size_++] = c;
        return *this;
    }
    Piece& number(long long n) noexcept {
        size_ = static_cast<std::size_t>(
            std::to_chars(bytes_.data() + size_, bytes_.data() + bytes_.size(), n).ptr -
            bytes_.data());
        return *this;
    }
    std::string_view view() const noexcept { return {bytes_.data(), size_}; }

  private:
    std::array<char, 48> bytes_{};
    std::size_t size_ = 0;
};

void put_rtf_hex(Piece& out, unsigned char byte) noexcept {
    out.add("\\'").add(hex_digits[byte >> 4]).add(hex_digits[byte & 0x0F]);
}

// The escape of an ASCII byte in RTF, or nothing for one that stands for itself.
bool rtf_ascii(Piece& out, unsigned char byte) noexcept {
    switch (byte) {
        case '\\':
        case '{':
        case '}':
            out.add('\\').add(static_cast<char>(byte));
            return true;
        case '\t':
            out.add("\\tab ");
            return true;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                put_rtf_hex(out, byte);
                return true;
            }
    }
    return false;
}

// \uN takes a signed 16-bit number; \'3f is the "?" that readers without Unicode show.
void put_rtf_unit(Piece& out, char32_t unit) noexcept {
    out.add("\\u").number(static_cast<std::int16_t>(static_cast<std::uint16_t>(unit))).add("\\'3f");
}

std::string_view html_reference(char byte) noexcept {
    switch (byte) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return "&quot;";
        case '\'':
            return "&#39;";
        default:
            return {};
    }
}

// Which bytes stand for themselves, by kind.
using ByteSet = std::array<unsigned char, 256>;  // 1 for each byte of the set

template <class Plain>
constexpr ByteSet byte_set(Plain plain) {
    ByteSet set{};
    for (unsigned b = 0; b < 256; ++b) {
        set[b] = plain(static_cast<unsigned char>(b)) ? 1 : 0;
    }
    return set;
}

constexpr ByteSet rtf_plain = byte_set([](unsigned char byte) {
    return byte >= 0x20 && byte < 0x7F && byte != '\\' && byte != '{' && byte != '}';
});
constexpr ByteSet html_plain_bytes = byte_set([](unsigned char byte) {
    return byte != '&' && byte != '<' && byte != '>' && byte != '"' && byte != '\'';
});
constexpr ByteSet no_bytes{};
constexpr ByteSet html_plain_utf8 =
    byte_set([](unsigned char byte) { return html_plain_bytes[byte] && byte < 0x80; });

// Writes text a run at a time: the bytes that stand for themselves as views of it, each other
// one as escape(piece, at) makes it (moving at past what it took).
// Where the run of bytes of the set from at ends: eight at a time while all are, so that a
// long quote goes by at memory's pace.
std::size_t run_end(const ByteSet& set, std::string_view text, std::size_t at) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    while (at + 8 <= size && (set[p[at]] & set[p[at + 1]] & set[p[at + 2]] & set[p[at + 3]] &
                              set[p[at + 4]] & set[p[at + 5]] & set[p[at + 6]] & set[p[at + 7]])) {
        at += 8;
    }
    while (at < size && set[p[at]]) {
        ++at;
    }
    return at;
}

// plain() gives the set of bytes that stand for themselves where the text has got to.
template <class Plain, class Escape>
void write_runs(std::string_view text, std::size_t from, const Put& put, Plain plain,
                Escape escape) {
    std::size_t run = from;
    for (std::size_t at = from; at < text.size();) {
        const ByteSet& set = plain();
        if (set[static_cast<unsigned char>(text[at])]) {
            at = run_end(set, text, at);
            continue;
        }
        if (at > run) {
            put(text.substr(run, at - run));
        }
        Piece piece;
        escape(piece, at);
        put(piece.view());
        run = at;
    }
    if (text.size() > run) {
        put(text.substr(run));
    }
}

char lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether text at pos starts with what closes the raw text (case as the tokenizer reads it:
// "</xmp" in any case, "]]>"), or with a part of it that the page's next bytes could finish.
bool closes_raw(std::string_view text, std::size_t pos, std::string_view closing,
                bool any_case) noexcept {
    for (std::size_t k = 0; k < closing.size(); ++k) {
        if (pos + k >= text.size()) {
            return k > 0;  // cut short at the quote's end: what follows may finish it
        }
        const char c = any_case ? lower(text[pos + k]) : text[pos + k];
        if (c != closing[k]) {
            return false;
        }
    }
    return true;
}

// The quote in raw text: its bytes as they are, but for what would close the text or, in a
// page not read as UTF-8, a character from 0x80: each written where the raw text is closed and
// opened again, as a reference.
void write_html_raw(const Quote& quote, std::uint8_t form, const Put& put) {
    const std::string_view text = quote.text;
    const std::uint8_t where = form & 3;
    if (where == html_form::plaintext) {
        put(text);  // nothing ends it: every byte shows as it is
        return;
    }
    const bool cdata = where == html_form::cdata;
    const std::string_view closing = cdata ? "]]>" : "</xmp";
    const std::string_view close = cdata ? "]]>" : "</xmp>";
    const std::string_view open = cdata ? "<![CDATA[" : "<xmp>";
    const bool raw_high = quote.utf8 ? (form & html_form::page_utf8) != 0 : true;
    const auto plain = [&](unsigned char byte) {
        return byte != static_cast<unsigned char>(closing[0]) && (byte < 0x80 || raw_high);
    };
    std::size_t run = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (plain(byte) || (byte < 0x80 && !closes_raw(text, at, closing, !cdata))) {
            ++at;
            continue;
        }
        if (at > run) {
            put(text.substr(run, at - run));
        }
        put(close);
        Piece piece;
        const std::string_view reference = html_reference(text[at]);
        if (byte < 0x80) {
            piece.add(reference.empty() ? std::string_view(&text[at], 1) : reference);
            ++at;
        } else {
            piece.add("&#").number(textfile::decode_utf8(text, at)).add(';');
        }
        put(piece.view());
        put(open);
        run = at;
    }
    if (text.size() > run) {
        put(text.substr(run));
    }
}

}  // namespace

Quote::Quote(std::string_view quote) : text(quote), utf8(utf8::is_valid(quote)) {}

void write_plain(const Quote& quote, bool apart, std::uint8_t, const Put& put) {
    if (apart) {
        put(" ");
    }
    put(quote.text);
}

void write_rtf(const Quote& quote, bool apart, std::uint8_t, const Put& put) {
    if (apart) {
        put(" ");
    }
    const std::string_view text = quote.text;
    const auto plain = []() -> const ByteSet& { return rtf_plain; };
    if (!quote.utf8) {
        write_runs(text, 0, put, plain, [&](Piece& out, std::size_t& at) {
            const auto byte = static_cast<unsigned char>(text[at++]);
            if (!rtf_ascii(out, byte)) {
                put_rtf_hex(out, byte);
            }
        });
        return;
    }
    // Non-ASCII characters go in a group of their own that says \uc1, so that each \uN is
    // followed by exactly the one fallback that the group's \uc1 tells readers to skip, whatever
    // \ucN the document has in force; the group's end gives that setting back.
    bool in_group = false;
    write_runs(
        text, 0, put, [&]() -> const ByteSet& { return in_group ? no_bytes : rtf_plain; },
        [&](Piece& out, std::size_t& at) {
            const char32_t code = textfile::decode_utf8(text, at);
            if (code < 0x80 && in_group) {
                out.add('}');
                in_group = false;
            } else if (code >= 0x80 && !in_group) {
                out.add("{\\uc1");
                in_group = true;
            }
            if (code < 0x80) {
                if (!rtf_ascii(out, static_cast<unsigned char>(code))) {
                    out.add(static_cast<char>(code));
                }
            } else if (code <= 0xFFFF) {
                put_rtf_unit(out, code);
            } else {
                const char32_t offset = code - 0x10000;
                put_rtf_unit(out, 0xD800 + (offset >> 10));
                put_rtf_unit(out, 0xDC00 + (offset & 0x3FF));
            }
        });
    if (in_group) {
        put("}");
    }
}

void write_html(const Quote& quote, bool apart, std::uint8_t form, const Put& put) {
    const std::string_view text = quote.text;
    if ((form & 3) != html_form::text) {
        write_html_raw(quote, form, put);
        return;
    }
    std::size_t from = 0;
    if (apart && !text.empty() && html_reference(text[0]).empty() &&
        static_cast<unsigned char>(text[0]) < 0x80) {
        // A reference already, or a character from 0x80, cannot join what stands before.
        Piece first;
        first.add("&#").number(static_cast<unsigned char>(text[0])).add(';');
        put(first.view());
        from = 1;
    }
    const ByteSet& plain_bytes = quote.utf8 ? html_plain_utf8 : html_plain_bytes;
    const auto plain = [&plain_bytes]() -> const ByteSet& { return plain_bytes; };
    write_runs(text, from, put, plain, [&](Piece& out, std::size_t& at) {
        const std::string_view reference = html_reference(text[at]);
        if (!reference.empty()) {
            out.add(reference);
            ++at;
            return;
        }
        out.add("&#").number(textfile::decode_utf8(text, at)).add(';');
    });
}

std::string escaped(Escaper escaper, const Quote& quote, bool apart, std::uint8_t form) {
    std::string out;
    out.reserve(quote.text.size() + quote.text.size() / 4);
    escaper(quote, apart, form, [&out](std::string_view piece) { out.append(piece); });
    return out;
}

}  // namespace freshsig::quote
