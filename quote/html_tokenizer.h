// The HTML standard's tokenizer, over the bytes of a page (any ASCII-compatible encoding): what
// is text, what are tags and comments, and what each character reference stands for. The tree
// builder's part, which states follow which start tags, is the caller's (set_state). One pass;
// it keeps a few positions and one short name, whatever the page.
#pragma once

#include <cstddef>
#include <string_view>

#include "quote/next_byte.h"

namespace freshsig::quote::html {

enum class State { data, rcdata, rawtext, script_data, plaintext, cdata_section };

struct Tag {
    std::size_t begin = 0;  // the '<'
    std::size_t end = 0;    // after the '>'
    std::size_t name_begin = 0;
    std::size_t name_end = 0;
    std::string_view name;  // lower case, cut after 32 bytes (long is then true)
    bool long_name = false;
    bool self_closing = false;
};

struct Comment {
    std::size_t begin = 0;  // the '<'
    std::size_t end = 0;    // after the '>', or the end of the text
    std::size_t data_begin = 0;
    std::size_t data_end = 0;  // the comment's data is the bytes between (a NUL as U+FFFD)
};

class Sink {
  public:
    virtual ~Sink() = default;
    // Bytes [begin, end) are characters as written.
    virtual void text(std::size_t begin, std::size_t end) = 0;
    // Bytes [begin, end) stand for this character: a reference, or a NUL. A reference to two
    // characters gives the second with an empty span after the first.
    virtual void character(char32_t c, std::size_t begin, std::size_t end) = 0;
    virtual void comment(const Comment& comment) = 0;
    virtual void start_tag(const Tag& tag) = 0;
    virtual void end_tag(const Tag& tag) = 0;
    virtual void doctype(std::size_t begin, std::size_t end) = 0;
};

// A character reference at amp (its '&'), read as the standard reads it in text or in an
// attribute's value. found false: the '&' is text.
struct Reference {
    bool found = false;
    std::size_t end = 0;
    char32_t first = 0;
    char32_t second = 0;
};
Reference read_reference(std::string_view text, std::size_t amp, bool in_attribute) noexcept;

class Tokenizer {
  public:
    Tokenizer(std::string_view text, Sink& sink, std::size_t from = 0) noexcept
        : text_(text), sink_(sink), pos_(from) {}

    // Reads to the end of the text; the sink may change the state at each token.
    void run();
    void stop() noexcept { stopped_ = true; }

    void set_state(State state) noexcept { state_ = state; }
    State state() const noexcept { return state_; }
    // Whether CDATA sections are read as such (the tree builder's current node is in SVG or
    // MathML) or as bogus comments.
    void set_foreign(bool foreign) noexcept { foreign_ = foreign; }
    // The start tag an end tag must match to end RCDATA, RAWTEXT or script data (lower case).
    void set_last_start_tag(std::string_view name) noexcept;

    // The first '<' at or after pos (npos for none), as the tokenizer looks for it: the
    // search is shared with it, so that a page's text is searched once.
    std::size_t next_less_than(std::size_t pos) noexcept { return less_.at_or_after(text_, pos); }

  private:
    void data();
    void rcdata_or_rawtext(bool references);
    void script_data();
    void plaintext();
    void cdata_section();
    void tag_open();
    bool appropriate_end_tag(std::size_t lt) const noexcept;
    void end_script(std::size_t run, std::size_t lt);
    void markup_declaration(std::size_t lt);
    void comment(std::size_t lt);
    void bogus_comment(std::size_t lt, std::size_t data_begin);
    // Reads a tag from its name on; one that the text ends in is dropped.
    void tag(std::size_t lt, std::size_t name_begin, bool end_tag);
    void reference();
    bool less_than_is_text(std::size_t lt) const noexcept;
    bool may_be_reference(std::size_t amp) noexcept;
    void text_with_nul(std::size_t begin, std::size_t end, char32_t nul);

    std::string_view text_;
    Sink& sink_;
    std::size_t pos_;
    State state_ = State::data;
    bool foreign_ = false;
    bool stopped_ = false;
    char last_start_[32] = {};
    std::size_t last_start_size_ = 0;  // 0: none (or one too long to end anything)
    char name_[32] = {};
    NextByte less_{'<'};
    NextByte ampersand_{'&'};
    NextByte nul_{'\0'};
    NextByte dash_{'-'};
    NextByte greater_{'>'};
    NextByte bracket_{']'};
};

}  // namespace freshsig::quote::html
