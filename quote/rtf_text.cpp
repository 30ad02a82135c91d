#include "quote/rtf_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "quote/code_page.h"
#include "quote/marker.h"
#include "quote/next_byte.h"
#include "quote/utf8.h"

namespace freshsig::quote {
namespace {

constexpr std::size_t none = std::string_view::npos;

// What a control word means to the reader; most mean nothing (formatting). A paragraph mark
// breaks as well.
enum class Meaning {
    none,
    unicode,
    unicode_skip,
    code_page,
    binary,
    breaks,
    paragraph,
    character,
    hidden
};

struct KnownWord {
    std::string_view name;
    Meaning meaning;
    char32_t character = 0;
};

// By length, so that the many formatting words are told apart in a compare or two. Hidden:
// groups that readers never show, even without the \* that marks newer ones (a shape's
// properties among them). Breaks: a marker never runs across the end of a line or a cell.
constexpr KnownWord known_words_1[] = {{"u", Meaning::unicode}};
constexpr KnownWord known_words_2[] = {{"uc", Meaning::unicode_skip}, {"sp", Meaning::hidden}};
constexpr KnownWord known_words_3[] = {{"par", Meaning::paragraph},
                                       {"row", Meaning::paragraph},
                                       {"bin", Meaning::binary},
                                       {"tab", Meaning::character, '\t'}};
constexpr KnownWord known_words_4[] = {{"line", Meaning::breaks}, {"sect", Meaning::paragraph},
                                       {"page", Meaning::breaks}, {"cell", Meaning::breaks},
                                       {"info", Meaning::hidden}, {"pict", Meaning::hidden}};
constexpr KnownWord known_words_6[] = {
    {"emdash", Meaning::character, 0x2014}, {"endash", Meaning::character, 0x2013},
    {"lquote", Meaning::character, 0x2018}, {"rquote", Meaning::character, 0x2019},
    {"bullet", Meaning::character, 0x2022}, {"revtbl", Meaning::hidden}};
constexpr KnownWord known_words_7[] = {{"ansicpg", Meaning::code_page},
                                       {"emspace", Meaning::character, 0x2003},
                                       {"enspace", Meaning::character, 0x2002},
                                       {"qmspace", Meaning::character, 0x2005},
                                       {"nestrow", Meaning::breaks},
                                       {"fonttbl", Meaning::hidden},
                                       {"fldinst", Meaning::hidden},
                                       {"rsidtbl", Meaning::hidden},
                                       {"filetbl", Meaning::hidden}};
constexpr KnownWord known_words_8[] = {
    {"nestcell", Meaning::breaks}, {"colortbl", Meaning::hidden}, {"xmlnstbl", Meaning::hidden}};
constexpr KnownWord known_words_9[] = {{"ldblquote", Meaning::character, 0x201C},
                                       {"rdblquote", Meaning::character, 0x201D},
                                       {"themedata", Meaning::hidden},
                                       {"datastore", Meaning::hidden},
                                       {"listtable", Meaning::hidden},
                                       {"generator", Meaning::hidden}};
constexpr KnownWord known_words_10[] = {{"stylesheet", Meaning::hidden},
                                        {"nonshppict", Meaning::hidden}};
constexpr KnownWord known_words_long[] = {{"latentstyles", Meaning::hidden},
                                          {"listoverridetable", Meaning::hidden},
                                          {"colorschememapping", Meaning::hidden}};

template <std::size_t N>
KnownWord look_up(std::string_view name, const KnownWord (&words)[N]) noexcept {
    for (const KnownWord& word : words) {
        if (word.name[0] == name[0] && word.name == name) {
            return word;
        }
    }
    return {name, Meaning::none};
}

KnownWord meaning_of(std::string_view name) noexcept {
    switch (name.size()) {
        case 1:
            return look_up(name, known_words_1);
        case 2:
            return look_up(name, known_words_2);
        case 3:
            return look_up(name, known_words_3);
        case 4:
            return look_up(name, known_words_4);
        case 5:
            return {name, Meaning::none};
        case 6:
            return look_up(name, known_words_6);
        case 7:
            return look_up(name, known_words_7);
        case 8:
            return look_up(name, known_words_8);
        case 9:
            return look_up(name, known_words_9);
        case 10:
            return look_up(name, known_words_10);
        default:
            return look_up(name, known_words_long);
    }
}

bool is_letter(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// The high bit of every byte of w that equals byte.
constexpr std::uint64_t ones = 0x0101010101010101u;
constexpr std::uint64_t flags_of(std::uint64_t w, unsigned char byte) noexcept {
    const std::uint64_t x = w ^ (ones * byte);
    const std::uint64_t low7 = ones * 0x7F;
    return ~(((x & low7) + low7) | x | low7);
}

int hex_value(char c) noexcept {
    if (is_digit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

struct ControlWord {
    std::string_view name;
    std::optional<std::int32_t> parameter;
    std::size_t end = 0;  // after the word and the space that ends it
    bool spaced = false;  // ended by a space, which is part of the word
};

// The control word whose backslash is at pos (a letter follows it).
ControlWord read_word(std::string_view text, std::size_t pos) noexcept {
    ControlWord word;
    const std::size_t size = text.size();
    std::size_t p = pos + 1;
    const std::size_t name_limit = std::min(size, pos + 33);
    while (p < name_limit && is_letter(text[p])) {
        ++p;
    }
    word.name = text.substr(pos + 1, p - pos - 1);
    const bool negative = p + 1 < size && text[p] == '-' && is_digit(text[p + 1]);
    if (negative) {
        ++p;
    }
    if (p < size && is_digit(text[p])) {
        std::int64_t value = 0;
        const std::size_t digits_limit = std::min(size, p + 10);
        while (p < digits_limit && is_digit(text[p])) {
            value = value * 10 + (text[p] - '0');
            ++p;
        }
        while (p < size && is_digit(text[p])) {
            ++p;  // past what a parameter can hold
        }
        value = std::clamp<std::int64_t>(negative ? -value : value, INT32_MIN, INT32_MAX);
        word.parameter = static_cast<std::int32_t>(value);
    }
    word.spaced = p < size && text[p] == ' ';
    word.end = word.spaced ? p + 1 : p;
    return word;
}

// Whether a control word of this meaning matters to a reader that is in no marker: it changes
// how what follows is read, or ends a paragraph.
constexpr bool matters(Meaning meaning) noexcept {
    return meaning == Meaning::unicode || meaning == Meaning::unicode_skip ||
           meaning == Meaning::code_page || meaning == Meaning::binary ||
           meaning == Meaning::paragraph;
}

// The first letters of the words that matter, so that the others are told apart at a look.
constexpr std::array<bool, 128> first_letters_that_matter = [] {
    std::array<bool, 128> letters{};
    const auto mark = [&](const auto& words) {
        for (const KnownWord& word : words) {
            if (matters(word.meaning)) {
                letters[static_cast<unsigned char>(word.name[0])] = true;
            }
        }
    };
    mark(known_words_1);
    mark(known_words_2);
    mark(known_words_3);
    mark(known_words_4);
    mark(known_words_6);
    mark(known_words_7);
    mark(known_words_8);
    mark(known_words_9);
    mark(known_words_10);
    mark(known_words_long);
    return letters;
}();

// Whether the control word at pos (a letter follows the backslash) matters. \u, \uc and \bin
// without a number are none.
bool matters(const ControlWord& word, Meaning meaning) noexcept {
    if (meaning == Meaning::unicode || meaning == Meaning::unicode_skip ||
        meaning == Meaning::binary) {
        return word.parameter.has_value();
    }
    return matters(meaning);
}

bool matters(std::string_view text, std::size_t pos) noexcept {
    if (!first_letters_that_matter[static_cast<unsigned char>(text[pos + 1]) & 0x7F]) {
        return false;
    }
    const ControlWord word = read_word(text, pos);
    return matters(word, meaning_of(word.name).meaning);
}

// Whether bytes [from, to) hold a line end or a NUL, which the text rule would change.
bool holds_line_end_or_nul(std::string_view text, std::size_t from, std::size_t to) noexcept {
    return std::any_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                       text.begin() + static_cast<std::ptrdiff_t>(to),
                       [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// The \ucN in force, for every open group that set one other than its parent's: each entry one
// byte or so (the groups between it and the one below, and the count), kept so that it can be
// read back from its end. A document of nested groups costs a small part of its size.
class SkipStack {
  public:
    int top() const noexcept { return top_count_; }

    void set(std::size_t depth, int count) {
        if (entries_ > 0 && top_depth_ == depth) {
            pop();
        }
        if (count == top_count_) {
            return;  // as the group's parent has it
        }
        const std::size_t gap = depth - top_depth_;
        const std::uint64_t head =
            static_cast<std::uint64_t>(count) << 3 | std::min<std::size_t>(gap, 7);
        if (gap >= 7) {
            put(gap - 7);
        }
        put(head);
        top_depth_ = depth;
        top_count_ = count;
        ++entries_;
    }

    // The group at depth closes.
    void close(std::size_t depth) {
        if (entries_ > 0 && top_depth_ == depth) {
            pop();
        }
    }

  private:
    // A number written high bits first, the first byte's top bit clear and the others' set, so
    // that it is read back from its last byte.
    void put(std::uint64_t n) {
        char bytes[10];
        std::size_t length = 0;
        do {
            bytes[length++] = static_cast<char>(0x80 | (n & 0x7F));
            n >>= 7;
        } while (n != 0);
        bytes[length - 1] = static_cast<char>(bytes[length - 1] & 0x7F);
        for (std::size_t k = length; k > 0; --k) {
            bytes_ += bytes[k - 1];
        }
    }

    // The number that ends at end, which moves to its start.
    std::uint64_t read_back(std::size_t& end) const noexcept {
        std::uint64_t n = 0;
        unsigned shift = 0;
        while (static_cast<unsigned char>(bytes_[end - 1]) & 0x80) {
            n |= std::uint64_t{static_cast<unsigned char>(bytes_[end - 1]) & 0x7Fu} << shift;
            shift += 7;
            --end;
        }
        n |= std::uint64_t{static_cast<unsigned char>(bytes_[end - 1])} << shift;
        --end;
        return n;
    }

    // Takes the top entry off; the one below it gives the count in force again.
    void pop() {
        std::size_t end = bytes_.size();
        const std::uint64_t head = read_back(end);
        std::size_t gap = head & 7;
        if (gap == 7) {
            gap += read_back(end);
        }
        bytes_.resize(end);
        top_depth_ -= gap;
        --entries_;
        if (entries_ == 0) {
            top_count_ = 1;
            top_depth_ = 0;
            return;
        }
        top_count_ = static_cast<int>(read_back(end) >> 3);
    }

    std::string bytes_;
    std::size_t entries_ = 0;
    std::size_t top_depth_ = 0;
    int top_count_ = 1;  // a reader's default
};

// The run of letters found last: a word shown a letter at a time is then read back once, not
// once for each of its letters.
struct LetterRun {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Whether the byte at pos follows a control word straight (no space ends the word).
bool follows_word(std::string_view text, std::size_t pos, LetterRun& last) noexcept {
    std::size_t p = pos;
    while (p > 0 && is_digit(text[p - 1])) {
        --p;
    }
    if (p < pos && p > 0 && text[p - 1] == '-') {
        --p;
    }
    const std::size_t letters_end = p;
    while (p > 0 && is_letter(text[p - 1])) {
        if (p == last.end) {
            p = last.begin;
            break;
        }
        --p;
    }
    last = {p, letters_end};
    if (p == letters_end || p == 0 || text[p - 1] != '\\') {
        return false;
    }
    // A backslash escaped by another is text, and the letters after it are no word.
    std::size_t backslashes = 0;
    while (p > 0 && text[p - 1] == '\\') {
        --p;
        ++backslashes;
    }
    return backslashes % 2 == 1;
}

// Bytes that are not text as they stand.
constexpr MarkerMatcher::StopBytes text_stops = MarkerMatcher::stop_bytes("\\{}\r\n");

class RtfReader {
  public:
    explicit RtfReader(std::string_view text) : text_(text) {}

    RtfReading read() {
        while (pos_ < text_.size()) {
            step();
        }
        reading_.markers = matcher_.take();
        return std::move(reading_);
    }

  private:
    void step() {
        const char c = text_[pos_];
        if (c == '{') {
            if (depth_ == 0 && !in_document_ && text_.substr(pos_ + 1, 4) == "\\rtf") {
                in_document_ = true;
            }
            ++depth_;
            ++pos_;
            group_start_ = true;
            return;
        }
        if (c == '\r' || c == '\n') {
            ++pos_;  // not text: a group's first word may still follow
            return;
        }
        const bool at_group_start = std::exchange(group_start_, false);
        if (c == '}') {
            close_group(pos_);
            ++pos_;
        } else if (c == '\\') {
            control(at_group_start);
        } else if (!matcher_.in_marker()) {
            skip_plain_text(pos_);
        } else {
            show(character_of(static_cast<unsigned char>(c)), pos_, pos_ + 1);
            pos_ = matcher_.feed_run(text_, pos_ + 1, text_stops);
        }
    }

    // Outside a marker only a '<' can matter, and of the control words only those that change
    // how later text is read or end a paragraph: the letters and digits of the others hold
    // nothing to look at, so they go by with the text (from from on).
    void skip_plain_text(std::size_t from) {
        pos_ = next_stop(pos_);
        if (!shown_) {
            shown_ = shows_text(from, pos_);
        }
        if (pos_ < text_.size() && text_[pos_] == '<') {
            show('<', pos_, pos_ + 1);
            ++pos_;
        }
    }

    // Where plain text stops: a brace, a '<', or a backslash that starts no formatting word.
    // Eight bytes at a time, since most of a document is words and runs of text.
    std::size_t next_stop(std::size_t p) const noexcept {
        const char* const data = text_.data();
        const std::size_t size = text_.size();
        const auto word_goes_by = [&](std::size_t at) {
            return at + 1 < size && is_letter(data[at + 1]) && !matters(text_, at);
        };
        if constexpr (std::endian::native == std::endian::little) {
            for (; p + 8 <= size; p += 8) {
                std::uint64_t w = 0;
                std::memcpy(&w, data + p, 8);
                std::uint64_t stops = flags_of(w, '{') | flags_of(w, '}') | flags_of(w, '<');
                for (std::uint64_t words = flags_of(w, '\\'); words != 0; words &= words - 1) {
                    const int bit = std::countr_zero(words);
                    if (!word_goes_by(p + static_cast<std::size_t>(bit / 8))) {
                        stops |= std::uint64_t{1} << bit;
                    }
                }
                if (stops != 0) {
                    return p + static_cast<std::size_t>(std::countr_zero(stops) / 8);
                }
            }
        }
        for (; p < size; ++p) {
            const char c = data[p];
            if (c == '{' || c == '}' || c == '<' || (c == '\\' && !word_goes_by(p))) {
                return p;
            }
        }
        return size;
    }

    // Whether plain text [from, to), formatting words and text, holds a character a reader
    // shows: a byte of text or a word that stands for a character.
    bool shows_text(std::size_t from, std::size_t to) const noexcept {
        for (std::size_t p = from; p < to;) {
            const char c = text_[p];
            if (c == '\\' && p + 1 < to && is_letter(text_[p + 1])) {
                const ControlWord word = read_word(text_, p);
                const Meaning meaning = meaning_of(word.name).meaning;
                if (meaning == Meaning::character || meaning == Meaning::unicode) {
                    return true;
                }
                p = word.end;
            } else if (c == '\r' || c == '\n') {
                ++p;
            } else {
                return true;
            }
        }
        return false;
    }

    void close_group(std::size_t brace) {
        unicode_skips_.close(depth_);
        if (depth_ == 1 && in_document_ && reading_.end_brace == none) {
            reading_.end_brace = brace;
            reading_.paragraph_open = shown_;
        }
        if (depth_ > 0) {
            --depth_;
        }
    }

    void control(bool at_group_start) {
        if (pos_ + 1 >= text_.size()) {
            ++pos_;
            return;
        }
        const char next = text_[pos_ + 1];
        if (is_letter(next)) {
            const ControlWord word = read_word(text_, pos_);
            const KnownWord known = meaning_of(word.name);
            if (!at_group_start && !matcher_.in_marker() && !matters(word, known.meaning)) {
                const std::size_t from = pos_;
                ++pos_;
                skip_plain_text(from);
                return;
            }
            if (at_group_start && known.meaning == Meaning::hidden) {
                // A picture's data is not text, but the picture is shown in its paragraph.
                shown_ = shown_ || word.name == "pict";
                skip_group();
                return;
            }
            do_word(word, known);
            return;
        }
        if (next == '*' && at_group_start) {
            // A text box's shape is shown, its text among it; other such groups are not, but a
            // shape's picture shows in its paragraph.
            if (starts_word(pos_ + 2, "shpinst")) {
                pos_ += 2;
                return;
            }
            shown_ = shown_ || starts_word(pos_ + 2, "shppict");
            skip_group();
            return;
        }
        const std::size_t begin = pos_;
        if (next == '\'') {
            if (!is_hex_escape(pos_)) {
                pos_ += 2;
                matcher_.reset();
                shown_ = true;
                return;
            }
            const int high = hex_value(text_[pos_ + 2]);
            const int low = hex_value(text_[pos_ + 3]);
            pos_ += 4;
            show(character_of(static_cast<unsigned char>(high << 4 | low)), begin, pos_);
            return;
        }
        if ((next == '\\' || next == '{' || next == '}') && !matcher_.in_marker()) {
            skip_escaped_run();
            return;
        }
        pos_ += 2;
        if (next == '\\' || next == '{' || next == '}') {
            show(static_cast<unsigned char>(next), begin, pos_);
        } else if (next == '~') {
            show(0xA0, begin, pos_);
        } else if (next == '_') {
            show(0x2011, begin, pos_);
        } else if (next == '\r' || next == '\n') {
            matcher_.reset();  // a paragraph mark
            shown_ = false;
        }
    }

    // A run of \\, \{ and \} outside a marker: text, none of it a marker's start, so no
    // character of it needs to be fed.
    void skip_escaped_run() {
        shown_ = true;
        while (pos_ + 1 < text_.size() && text_[pos_] == '\\' &&
               (text_[pos_ + 1] == '\\' || text_[pos_ + 1] == '{' || text_[pos_ + 1] == '}')) {
            pos_ += 2;
        }
    }

    void do_word(const ControlWord& word, const KnownWord& known) {
        const std::size_t begin = pos_;
        pos_ = word.end;
        const int parameter = word.parameter.value_or(0);
        switch (known.meaning) {
            case Meaning::unicode:
                show(static_cast<std::uint16_t>(parameter), begin, pos_);
                skip_fallback();
                break;
            case Meaning::unicode_skip:
                unicode_skips_.set(depth_, std::max(0, parameter));
                break;
            case Meaning::code_page:
                code_page_ = CodePage::from_number(parameter);
                break;
            case Meaning::binary:
                skip_data(parameter);
                break;
            case Meaning::paragraph:
                shown_ = false;
                matcher_.reset();
                break;
            case Meaning::breaks:
                matcher_.reset();
                break;
            case Meaning::character:
                show(known.character, begin, pos_);
                break;
            case Meaning::none:
            case Meaning::hidden:
                break;
        }
    }

    // Past the control word at pos_ (a letter follows the backslash), and past the data of a
    // \binN: the one place outside do_word that reads \bin.
    void skip_word() {
        const ControlWord word = read_word(text_, pos_);
        pos_ = word.end;
        if (word.name == "bin") {
            skip_data(word.parameter.value_or(0));
        }
    }

    // \binN's bytes, which are not read. Only those that hold a line end or a NUL are data to
    // the text rule (others come out the same as text), and one range takes in the next where
    // no line end or NUL stands between them: a document of many short \bin keeps few.
    void skip_data(std::int32_t count) {
        if (count <= 0) {
            return;
        }
        const std::size_t end =
            pos_ + std::min<std::size_t>(static_cast<std::size_t>(count), text_.size() - pos_);
        textfile::Edits& data = reading_.data;
        if (holds_line_end_or_nul(text_, pos_, end)) {
            if (!data.empty() && !holds_line_end_or_nul(text_, data.last_end(), pos_)) {
                data.extend_last(end);
            } else {
                data.add({pos_, end, false, false});
            }
        }
        pos_ = end;
    }

    // The characters that readers without Unicode show instead of a \uN: they belong to it.
    void skip_fallback() {
        for (int left = unicode_skips_.top(); left > 0 && pos_ < text_.size();) {
            const char c = text_[pos_];
            if (c == '{' || c == '}') {
                return;
            }
            if (c == '\r' || c == '\n') {
                ++pos_;
                continue;
            }
            if (c == '\\' && pos_ + 1 < text_.size() &&
                (text_[pos_ + 1] == '\r' || text_[pos_ + 1] == '\n')) {
                return;  // a paragraph mark is no fallback
            }
            const std::size_t begin = pos_;
            if (c != '\\' || pos_ + 1 >= text_.size()) {
                ++pos_;
            } else if (is_letter(text_[pos_ + 1])) {
                skip_word();
            } else {
                pos_ += is_hex_escape(pos_) ? 4 : 2;  // as the text itself reads it
            }
            matcher_.extend({begin, pos_, false});
            --left;
        }
    }

    // Whether the control word name, and no longer one, starts at pos.
    bool starts_word(std::size_t pos, std::string_view name) const noexcept {
        const std::size_t end = pos + 1 + name.size();
        return text_.substr(pos, 1) == "\\" && text_.substr(pos + 1, name.size()) == name &&
               (end >= text_.size() || !is_letter(text_[end]));
    }

    // Whether a \' at pos has its two hex digits.
    bool is_hex_escape(std::size_t pos) const noexcept {
        return text_[pos + 1] == '\'' && pos + 3 < text_.size() && hex_value(text_[pos + 2]) >= 0 &&
               hex_value(text_[pos + 3]) >= 0;
    }

    // Skips the group whose '{' was the last token, to just after its '}'.
    void skip_group() {
        std::size_t level = 1;
        while (pos_ < text_.size()) {
            const std::size_t special = first_of(text_, pos_, backslash_, open_, close_);
            if (special == none) {
                pos_ = text_.size();
                return;
            }
            pos_ = special;
            const char c = text_[pos_];
            if (c == '{') {
                ++level;
                ++pos_;
            } else if (c == '}') {
                --level;
                if (level == 0) {
                    close_group(pos_);
                    ++pos_;
                    return;
                }
                ++pos_;
            } else if (pos_ + 1 < text_.size() && is_letter(text_[pos_ + 1])) {
                skip_word();
            } else {
                pos_ = std::min(pos_ + 2, text_.size());
            }
        }
    }

    // A byte as the document's code page reads it (a double-byte one's lead and trail bytes
    // stand for no marker's characters).
    char32_t character_of(unsigned char byte) const noexcept { return code_page_.byte(byte); }

    void show(char32_t character, std::size_t begin, std::size_t end) {
        shown_ = true;
        matcher_.feed(character, {begin, end, follows_word(text_, begin, letters_)});
    }

    std::string_view text_;
    RtfReading reading_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    bool group_start_ = false;
    bool in_document_ = false;  // the first group, which says \rtf, is open or was
    bool shown_ = false;        // text shown since the last paragraph mark
    CodePage code_page_ = CodePage::from_number(1252);  // until \ansicpg says another
    SkipStack unicode_skips_;
    MarkerMatcher matcher_;
    LetterRun letters_;
    NextByte backslash_{'\\'};
    NextByte open_{'{'};
    NextByte close_{'}'};
};

}  // namespace

RtfReading read_rtf(std::string_view text) {
    return RtfReader(text).read();
}

textfile::Edits find_rtf_markers(std::string_view text) {
    return read_rtf(text).markers;
}

}  // namespace freshsig::quote
