#include "quote/rtf_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "quote/code_page.h"
#include "quote/next_byte.h"
#include "quote/utf8.h"

namespace freshsig::quote {
namespace {

constexpr std::size_t none = std::string_view::npos;

// What a control word means to the reader; most mean nothing (formatting).
enum class Meaning { none, unicode, unicode_skip, code_page, binary, breaks, character, hidden };

struct KnownWord {
    std::string_view name;
    Meaning meaning;
    char32_t character = 0;
};

// By length, so that the many formatting words are told apart in a compare or two. Hidden:
// groups that readers never show, even without the \* that marks newer ones. Breaks: a
// marker never runs across the end of a line or a cell.
constexpr KnownWord known_words_1[] = {{"u", Meaning::unicode}};
constexpr KnownWord known_words_2[] = {{"uc", Meaning::unicode_skip}};
constexpr KnownWord known_words_3[] = {{"par", Meaning::breaks},
                                       {"row", Meaning::breaks},
                                       {"bin", Meaning::binary},
                                       {"tab", Meaning::character, '\t'}};
constexpr KnownWord known_words_4[] = {{"line", Meaning::breaks}, {"sect", Meaning::breaks},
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

// Whether the control word at pos (a letter follows the backslash) changes how what follows it
// is read: \bin, \u, \uc and \ansicpg.
bool changes_reading(std::string_view text, std::size_t pos) noexcept {
    const char first = text[pos + 1];
    if (first != 'u' && first != 'b' && first != 'a') {
        return false;
    }
    const std::string_view name = text.substr(pos + 1, 8);
    const auto then_number = [&](std::size_t length) {
        return name.size() > length && (is_digit(name[length]) || name[length] == '-');
    };
    return (name.starts_with("u") && then_number(1)) ||
           (name.starts_with("uc") && then_number(2)) ||
           (name.starts_with("bin") && then_number(3)) || name.starts_with("ansicpg");
}

// Whether the byte at pos follows a control word straight (no space ends the word).
bool follows_word(std::string_view text, std::size_t pos) noexcept {
    std::size_t p = pos;
    while (p > 0 && is_digit(text[p - 1])) {
        --p;
    }
    if (p < pos && p > 0 && text[p - 1] == '-') {
        --p;
    }
    const std::size_t letters_end = p;
    while (p > 0 && is_letter(text[p - 1])) {
        --p;
    }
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

class RtfReader {
  public:
    RtfReader(std::string_view text, BinaryData* data) : text_(text), data_(data) {}

    std::vector<MarkerPlace> markers() {
        while (pos_ < text_.size()) {
            step();
        }
        return matcher_.take();
    }

  private:
    void step() {
        const char c = text_[pos_];
        if (c == '{') {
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
            close_group();
            ++pos_;
        } else if (c == '\\') {
            control(at_group_start);
        } else if (!matcher_.in_marker()) {
            skip_plain_text();
        } else {
            show(character_of(static_cast<unsigned char>(c)), pos_, pos_ + 1);
            ++pos_;
        }
    }

    // Outside a marker only a '<' can matter, and of the control words only those that change
    // how later text is read: the letters and digits of the others hold nothing to look at, so
    // they go by with the text.
    void skip_plain_text() {
        pos_ = next_stop(pos_);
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
            return at + 1 < size && is_letter(data[at + 1]) && !changes_reading(text_, at);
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

    void close_group() {
        if (!unicode_skips_.empty() && unicode_skips_.back().first == depth_) {
            unicode_skips_.pop_back();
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
        if (is_letter(next) && !at_group_start && !matcher_.in_marker() &&
            !changes_reading(text_, pos_)) {
            ++pos_;
            skip_plain_text();
            return;
        }
        if (is_letter(next)) {
            const ControlWord word = read_word(text_, pos_);
            const KnownWord known = meaning_of(word.name);
            if (at_group_start && known.meaning == Meaning::hidden) {
                skip_group();
                return;
            }
            do_word(word, known);
            return;
        }
        if (next == '*' && at_group_start) {
            skip_group();
            return;
        }
        const std::size_t begin = pos_;
        if (next == '\'') {
            if (!is_hex_escape(pos_)) {
                pos_ += 2;
                matcher_.reset();
                return;
            }
            const int high = hex_value(text_[pos_ + 2]);
            const int low = hex_value(text_[pos_ + 3]);
            pos_ += 4;
            show(character_of(static_cast<unsigned char>(high << 4 | low)), begin, pos_);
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
                set_unicode_skip(std::max(0, parameter));
                break;
            case Meaning::code_page:
                code_page_ = CodePage::from_number(parameter);
                break;
            case Meaning::binary:
                skip_data(parameter);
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

    // \binN's bytes, which are not read.
    void skip_data(std::int32_t count) {
        if (count <= 0) {
            return;
        }
        const std::size_t end =
            pos_ + std::min<std::size_t>(static_cast<std::size_t>(count), text_.size() - pos_);
        if (data_ != nullptr) {
            data_->emplace_back(pos_, end);
        }
        pos_ = end;
    }

    // The characters that readers without Unicode show instead of a \uN: they belong to it.
    void skip_fallback() {
        for (int left = unicode_skip(); left > 0 && pos_ < text_.size();) {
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
                pos_ = read_word(text_, pos_).end;
            } else {
                pos_ += is_hex_escape(pos_) ? 4 : 2;  // as the text itself reads it
            }
            matcher_.extend({begin, pos_, false});
            --left;
        }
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
                break;
            }
            pos_ = special;
            const char c = text_[pos_];
            if (c == '{') {
                ++level;
                ++pos_;
            } else if (c == '}') {
                ++pos_;
                --level;
                if (level == 0) {
                    break;
                }
            } else if (pos_ + 1 < text_.size() && is_letter(text_[pos_ + 1])) {
                const ControlWord word = read_word(text_, pos_);
                pos_ = word.end;
                if (word.name == "bin") {
                    skip_data(word.parameter.value_or(0));
                }
            } else {
                pos_ = std::min(pos_ + 2, text_.size());
            }
        }
        close_group();
    }

    int unicode_skip() const noexcept {
        return unicode_skips_.empty() ? 1 : unicode_skips_.back().second;
    }

    void set_unicode_skip(int count) {
        if (!unicode_skips_.empty() && unicode_skips_.back().first == depth_) {
            unicode_skips_.back().second = count;
        } else {
            unicode_skips_.emplace_back(depth_, count);
        }
    }

    // A byte as the document's code page reads it (a double-byte one's lead and trail bytes
    // stand for no marker's characters).
    char32_t character_of(unsigned char byte) const noexcept { return code_page_.byte(byte); }

    void show(char32_t character, std::size_t begin, std::size_t end) {
        matcher_.feed(character, {begin, end, follows_word(text_, begin)});
    }

    std::string_view text_;
    BinaryData* data_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    bool group_start_ = false;
    CodePage code_page_ = CodePage::from_number(1252);  // until \ansicpg says another
    // (depth, count) where a group set \ucN; one entry per group that did, not per group.
    std::vector<std::pair<std::size_t, int>> unicode_skips_;
    MarkerMatcher matcher_;
    NextByte backslash_{'\\'};
    NextByte open_{'{'};
    NextByte close_{'}'};
};

// From inside a group (after its '{' and first word) to just after its '}', or to.
std::size_t skip_to_group_end(std::string_view text, std::size_t p, std::size_t to) noexcept {
    std::size_t level = 1;
    while (p < to) {
        const char c = text[p];
        if (c == '\\') {
            if (p + 1 < to && is_letter(text[p + 1])) {
                const ControlWord word = read_word(text, p);
                p = word.end;
                if (word.name == "bin" && word.parameter && *word.parameter > 0) {
                    p += std::min<std::size_t>(static_cast<std::size_t>(*word.parameter),
                                               to - std::min(to, p));
                }
            } else {
                p += 2;
            }
        } else {
            ++p;
            if (c == '{') {
                ++level;
            } else if (c == '}') {
                --level;
                if (level == 0) {
                    return p;
                }
            }
        }
    }
    return to;
}

// Whether the backslash at pos starts a control word or symbol (is not itself escaped).
bool is_control(std::string_view text, std::size_t pos) noexcept {
    std::size_t backslashes = 0;
    while (pos > backslashes && text[pos - backslashes - 1] == '\\') {
        ++backslashes;
    }
    return backslashes % 2 == 0;
}

// Where the last paragraph mark before end ends (0 for none).
std::size_t after_last_paragraph(std::string_view text, std::size_t end) noexcept {
    for (std::size_t at = text.rfind('\\', end); at != none && at < end;
         at = at == 0 ? none : text.rfind('\\', at - 1)) {
        if (!is_control(text, at) || at + 1 >= text.size()) {
            continue;
        }
        if (text[at + 1] == '\r' || text[at + 1] == '\n') {
            return at + 2;
        }
        if (!is_letter(text[at + 1])) {
            continue;
        }
        const ControlWord word = read_word(text, at);
        if (word.end <= end && (word.name == "par" || word.name == "row" || word.name == "sect")) {
            return word.end;
        }
    }
    return 0;
}

// Whether text[from, to) shows a character, read as a reader reads it from a paragraph's
// start: hidden groups skipped, control words not text but those that stand for characters.
bool shows_text(std::string_view text, std::size_t from, std::size_t to) noexcept {
    std::size_t p = from;
    bool group_start = false;
    while (p < to) {
        const char c = text[p];
        const bool at_group_start = std::exchange(group_start, false);
        if (c == '{') {
            group_start = true;
            ++p;
        } else if (c == '}' || c == '\r' || c == '\n') {
            ++p;
        } else if (c != '\\') {
            return true;
        } else if (p + 1 >= to) {
            return false;
        } else if (is_letter(text[p + 1])) {
            const ControlWord word = read_word(text, p);
            const KnownWord known = meaning_of(word.name);
            if (at_group_start && known.meaning == Meaning::hidden) {
                p = skip_to_group_end(text, word.end, to);
            } else if (known.meaning == Meaning::character || known.meaning == Meaning::unicode) {
                return true;
            } else if (known.meaning == Meaning::binary) {
                p = word.end + std::min<std::size_t>(static_cast<std::size_t>(
                                                         std::max(0, word.parameter.value_or(0))),
                                                     to - std::min(to, word.end));
            } else {
                p = word.end;
            }
        } else if (text[p + 1] == '*' && at_group_start) {
            p = skip_to_group_end(text, p + 2, to);
        } else {
            // \' \~ \_ \{ \} \\ stand for characters; \* elsewhere, \- and others do not.
            const char symbol = text[p + 1];
            if (symbol == '\'' || symbol == '~' || symbol == '_' || symbol == '{' ||
                symbol == '}' || symbol == '\\') {
                return true;
            }
            p += 2;
        }
    }
    return false;
}

}  // namespace

std::vector<MarkerPlace> find_rtf_markers(std::string_view text, BinaryData* data) {
    return RtfReader(text, data).markers();
}

BinaryData rtf_binary_data(std::string_view content) {
    BinaryData data;
    for (std::size_t p = content.find('\\'); p != none; p = content.find('\\', p)) {
        if (p + 1 >= content.size() || !is_letter(content[p + 1])) {
            p += 2;  // a control symbol, "\\" among them
            continue;
        }
        const ControlWord word = read_word(content, p);
        p = word.end;
        if (word.name == "bin" && word.parameter && *word.parameter > 0) {
            const std::size_t end =
                p + std::min<std::size_t>(static_cast<std::size_t>(*word.parameter),
                                          content.size() - p);
            data.emplace_back(p, end);
            p = end;
        }
    }
    return data;
}

bool rtf_paragraph_open(std::string_view text, std::size_t brace) {
    return shows_text(text, after_last_paragraph(text, brace), brace);
}

}  // namespace freshsig::quote
