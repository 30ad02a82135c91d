// How a document's bytes from 0x80 are read, as far as the marker needs: the marker's
// characters beyond ASCII (no-break space, en dash, em dash) are told apart from all others.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace freshsig::quote {

class CodePage {
  public:
    // UTF-8 where the bytes are well-formed UTF-8, else Windows-1252: a page that declares
    // nothing, an RTF document without \ansicpg.
    static CodePage undeclared() noexcept { return CodePage(Kind::undeclared, 0); }
    static CodePage utf8() noexcept { return CodePage(Kind::utf8, 0); }
    // An encoding by one of its labels (as a page names it, case and surrounding spaces
    // ignored); none for a label the Encoding standard does not know.
    static std::optional<CodePage> from_label(std::string_view label) noexcept;
    // A Windows code page by number (RTF's \ansicpg); one unknown reads ASCII alone.
    static CodePage from_number(int number) noexcept;

    bool is_utf8() const noexcept { return kind_ == Kind::utf8; }
    bool operator==(const CodePage&) const = default;

    // The character at pos, moving pos past it.
    char32_t next(std::string_view text, std::size_t& pos) const noexcept;
    // One byte alone (RTF's \'hh); in a multi-byte encoding a byte from 0x80 is no marker's.
    char32_t byte(unsigned char b) const noexcept;

  private:
    enum class Kind { undeclared, utf8, single_byte, other };
    CodePage(Kind kind, int encoding) noexcept : kind_(kind), encoding_(encoding) {}
    static CodePage of_encoding(int encoding) noexcept;

    Kind kind_;
    int encoding_;  // into tables::all_encodings(), for a single-byte one
};

}  // namespace freshsig::quote
