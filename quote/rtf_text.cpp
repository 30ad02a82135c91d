#include "quote/rtf_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "quote/utf8.h"

namespace freshsig::quote {
namespace {

constexpr std::size_t none = std::string_view::npos;

// Groups that readers never show, even without the \* that marks newer ones.
constexpr std::array<std::string_view, 18> hidden_destinations = {
    "fonttbl",    "colortbl",          "stylesheet",        "info",         "pict",
    "fldinst",    "themedata",         "datastore",         "latentstyles", "listtable",
    "revtbl",     "rsidtbl",           "xmlnstbl",          "filetbl",      "generator",
    "nonshppict", "listoverridetable", "colorschememapping"};

// Control words that stand for a character.
constexpr std::array<std::pair<std::string_view, char32_t>, 11> character_words = {{
    {"tab", '\t'},
    {"emdash", 0x2014},
    {"endash", 0x2013},
    {"emspace", 0x2003},
    {"enspace", 0x2002},
    {"lquote", 0x2018},
    {"rquote", 0x2019},
    {"ldblquote", 0x201C},
    {"rdblquote", 0x201D},
    {"bullet", 0x2022},
    {"qmspace", 0x2005},
}};

// Control words that end a line or a cell: a marker never runs across them.
constexpr std::array<std::string_view, 8> break_words = {"par",  "line", "sect",     "page",
                                                         "cell", "row",  "nestcell", "nestrow"};

bool is_letter(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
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

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& words) noexcept {
    return std::find(words.begin(), words.end(), word) != words.end();
}

struct ControlWord {
    std::string_view name;
    std::optional<std::int32_t> parameter;
    std::size_t end = 0;  // after the word and the space that ends it
    bool spaced = false;  // ended by a space, which is part of the word
};

// The control word whose backslash is at pos (a letter follows it).
ControlWord read_word(std::string_view text, std::size_t pos) {
    ControlWord word;
    std::size_t p = pos + 1;
    while (p < text.size() && is_letter(text[p]) && p - pos <= 32) {
        ++p;
    }
    word.name = text.substr(pos + 1, p - pos - 1);
    const bool negative = p + 1 < text.size() && text[p] == '-' && is_digit(text[p + 1]);
    if (negative) {
        ++p;
    }
    if (p < text.size() && is_digit(text[p])) {
        std::int64_t value = 0;
        for (std::size_t digits = 0; p < text.size() && is_digit(text[p]); ++p, ++digits) {
            if (digits < 10) {
                value = value * 10 + (text[p] - '0');
            }
        }
        value = std::clamp<std::int64_t>(negative ? -value : value, INT32_MIN, INT32_MAX);
        word.parameter = static_cast<std::int32_t>(value);
    }
    word.spaced = p < text.size() && text[p] == ' ';
    word.end = word.spaced ? p + 1 : p;
    return word;
}

class RtfReader {
  public:
    explicit RtfReader(std::string_view text) : text_(text) {}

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
            ++pos_;  // not text, and not the end of a word's group start either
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

    // Outside a marker only a '<' can matter, so plain text goes by without being looked at.
    void skip_plain_text() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '\\' || c == '{' || c == '}') {
                return;
            }
            if (c == '<') {
                show('<', pos_, pos_ + 1);
                ++pos_;
                return;
            }
            ++pos_;
        }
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
        if (is_letter(next)) {
            const ControlWord word = read_word(text_, pos_);
            if (at_group_start && is_one_of(word.name, hidden_destinations)) {
                skip_group();
                return;
            }
            do_word(word);
            return;
        }
        if (next == '*' && at_group_start) {
            skip_group();
            return;
        }
        const std::size_t begin = pos_;
        if (next == '\'') {
            const int high = pos_ + 2 < text_.size() ? hex_value(text_[pos_ + 2]) : -1;
            const int low = pos_ + 3 < text_.size() ? hex_value(text_[pos_ + 3]) : -1;
            if (high < 0 || low < 0) {
                pos_ += 2;
                matcher_.reset();
                return;
            }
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

    void do_word(const ControlWord& word) {
        const std::size_t begin = pos_;
        pos_ = word.end;
        last_word_end_ = word.spaced ? none : word.end;
        if (word.name == "u" && word.parameter) {
            const auto unit = static_cast<std::uint16_t>(*word.parameter);
            show(unit, begin, pos_);
            skip_fallback();
            return;
        }
        if (word.name == "uc" && word.parameter) {
            set_unicode_skip(std::max(0, *word.parameter));
        } else if (word.name == "ansicpg" && word.parameter) {
            windows_1252_ = *word.parameter == 1252;
        } else if (word.name == "bin" && word.parameter) {
            pos_ += std::min<std::size_t>(static_cast<std::size_t>(std::max(0, *word.parameter)),
                                          text_.size() - pos_);
        } else if (is_one_of(word.name, break_words)) {
            matcher_.reset();
        } else {
            for (const auto& [name, character] : character_words) {
                if (word.name == name) {
                    show(character, begin, pos_);
                    return;
                }
            }
        }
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
                pos_ = std::min(pos_ + (text_[pos_ + 1] == '\'' ? 4 : 2), text_.size());
            }
            matcher_.extend({begin, pos_, false});
            --left;
        }
    }

    // Skips the group whose '{' was the last token, to just after its '}'.
    void skip_group() {
        std::size_t level = 1;
        while (pos_ < text_.size()) {
            const std::size_t special = text_.find_first_of("\\{}", pos_);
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
                if (word.name == "bin" && word.parameter && *word.parameter > 0) {
                    pos_ += std::min<std::size_t>(static_cast<std::size_t>(*word.parameter),
                                                  text_.size() - pos_);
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

    char32_t character_of(unsigned char byte) const noexcept {
        if (byte < 0x80) {
            return byte;
        }
        return windows_1252_ ? utf8::windows_1252(byte) : 0xFFFD;
    }

    void show(char32_t character, std::size_t begin, std::size_t end) {
        matcher_.feed(character, {begin, end, begin == last_word_end_});
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    bool group_start_ = false;
    bool windows_1252_ = true;  // \ansicpg says otherwise for other code pages
    std::size_t last_word_end_ = none;
    // (depth, count) where a group set \ucN; one entry per group that did, not per group.
    std::vector<std::pair<std::size_t, int>> unicode_skips_;
    MarkerMatcher matcher_;
};

}  // namespace

std::vector<MarkerPlace> find_rtf_markers(std::string_view text) {
    return RtfReader(text).markers();
}

}  // namespace freshsig::quote
