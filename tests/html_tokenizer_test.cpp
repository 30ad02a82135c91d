// The page tokenizer against html5lib-tests' tokenizer suite, and cases found in pages: what is
// text, what is a comment, and what each reference stands for.
#include "quote/html_tokenizer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "textfile/encoding.h"

namespace freshsig::quote::html {
namespace {

// Just enough JSON for the suite: strings as UTF-8 (an unpaired surrogate as its 3-byte form).
struct Json {
    // A default-made value holds null, the first alternative. The accessors below go through
    // std::get, so asking for the wrong kind throws std::bad_variant_access instead of giving an
    // empty value.
    std::variant<std::nullptr_t, bool, double, std::string, std::vector<Json>,
                 std::map<std::string, Json>>
        value;
    const std::string& string() const { return std::get<std::string>(value); }
    const std::vector<Json>& array() const { return std::get<std::vector<Json>>(value); }
    // A missing name gives nullptr, which is how the suite's optional members are told from those
    // present. The pointer leads into this object's own map, so it must not outlive the object.
    const Json* member(const std::string& name) const {
        const auto& object = std::get<std::map<std::string, Json>>(value);
        const auto found = object.find(name);
        return found == object.end() ? nullptr : &found->second;
    }
};

// A recursive-descent reader: read() picks the kind of value, and object() and array() call it
// again for what they hold. They all share pos_, and each leaves it just past what it took.
// Looking at a character goes through at() where the text may have ended, so a text cut short
// throws std::out_of_range.
class JsonReader {
  public:
    explicit JsonReader(std::string text) : text_(std::move(text)) {}

    // Reads one value, chosen by its first character, and leaves alone whatever follows it.
    Json read() {
        skip_space();
        const char c = text_.at(pos_);
        if (c == '{') {
            return object();
        }
        if (c == '[') {
            return array();
        }
        if (c == '"') {
            return {string()};
        }
        // compare() takes fewer characters near the end of the text, so a word cut short is simply
        // unequal and does not throw.
        if (text_.compare(pos_, 4, "null") == 0) {
            pos_ += 4;
            return {nullptr};
        }
        if (text_.compare(pos_, 4, "true") == 0) {
            pos_ += 4;
            return {true};
        }
        if (text_.compare(pos_, 5, "false") == 0) {
            pos_ += 5;
            return {false};
        }
        // What is left must be a number: std::stod throws std::invalid_argument if it finds none,
        // and otherwise tells in used how far to move on.
        std::size_t used = 0;
        const double number = std::stod(text_.substr(pos_), &used);
        pos_ += used;
        return {number};
    }

  private:
    void skip_space() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) {
            ++pos_;
        }
    }

    // Takes one required character, with white space allowed before it.
    void expect(char c) {
        skip_space();
        if (text_.at(pos_) != c) {
            throw std::runtime_error("bad JSON at " + std::to_string(pos_));
        }
        ++pos_;
    }

    Json object() {
        std::map<std::string, Json> members;
        expect('{');
        skip_space();
        // The empty object is settled before the loop, because the loop starts by demanding a
        // name. For the same reason a comma right before the closing brace throws.
        if (text_.at(pos_) == '}') {
            ++pos_;
            return {std::move(members)};
        }
        while (true) {
            skip_space();
            std::string name = string();
            expect(':');
            // std::move is only a cast here, so name is still whole while read() runs. If a name
            // comes twice, emplace keeps the first value.
            members.emplace(std::move(name), read());
            skip_space();
            if (text_.at(pos_) == '}') {
                ++pos_;
                return {std::move(members)};
            }
            expect(',');
        }
    }

    Json array() {
        std::vector<Json> items;
        expect('[');
        skip_space();
        // As for objects, the empty array has to be caught first: read() would try the bracket as
        // a number and throw.
        if (text_.at(pos_) == ']') {
            ++pos_;
            return {std::move(items)};
        }
        while (true) {
            items.push_back(read());
            skip_space();
            if (text_.at(pos_) == ']') {
                ++pos_;
                return {std::move(items)};
            }
            expect(',');
        }
    }

    unsigned hex4() {
        const unsigned value =
            static_cast<unsigned>(std::stoul(text_.substr(pos_, 4), nullptr, 16));
        pos_ += 4;
        return value;
    }

    // Reads a quoted string and resolves its escapes. Bytes outside escapes are copied as they
    // are, so UTF-8 in the file passes through, and so do raw control characters, which
    // unescape_again relies on.
    std::string string() {
        expect('"');
        std::string out;
        while (text_.at(pos_) != '"') {
            const char c = text_[pos_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            const char e = text_.at(pos_++);
            switch (e) {
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'u': {
                    char32_t code = hex4();
                    if (code >= 0xD800 && code < 0xDC00 && text_.compare(pos_, 2, "\\u") == 0) {
                        const std::size_t back = pos_;
                        pos_ += 2;
                        const unsigned low = hex4();
                        if (low >= 0xDC00 && low < 0xE000) {
                            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                        } else {
                            pos_ = back;
                        }
                    }
                    textfile::append_utf8(out, code);
                    break;
                }
                // The quote, the backslash and the slash stand for themselves after a backslash.
                default:
                    out += e;
            }
        }
        ++pos_;
        return out;
    }

    std::string text_;
    std::size_t pos_ = 0;
};

// The suite's second round of unescaping: \uHHHH as the character.
std::string unescape_again(const std::string& s) {
    std::string json = "\"";
    for (const char c : s) {
        if (c == '"') {
            json += "\\\"";
        } else if (c == '\\') {
            json += "\\";  // its \uHHHH are escapes now
        } else {
            json += c;
        }
    }
    json += '"';
    return JsonReader(json).read().string();
}

// The input stream: CR LF and CR as LF.
std::string preprocessed(const std::string& input) {
    std::string out;
    for (std::size_t k = 0; k < input.size(); ++k) {
        if (input[k] == '\r') {
            out += '\n';
            // The LF of a CR LF is skipped, so the pair counts as one line end: a CR LF b CR c
            // becomes a LF b LF c.
            if (k + 1 < input.size() && input[k + 1] == '\n') {
                ++k;
            }
        } else {
            out += input[k];
        }
    }
    return out;
}

// The sink is given positions in the page, so a NUL inside a name or a comment is still there when
// the bytes are cut out. The expected tokens have U+FFFD in its place, written here as UTF-8.
std::string with_nul_replaced(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        if (c == '\0') {
            out += "\xEF\xBF\xBD";
        } else {
            out += c;
        }
    }
    return out;
}

// Changes A to Z alone, whatever the locale, so the bytes of UTF-8 characters stay as they are.
std::string lower_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

// Tokens as "Character ...", "Comment ...", "StartTag name", "EndTag name", "DOCTYPE",
// adjacent characters as one.
class Tokens : public Sink {
  public:
    // Keeps a view, not a copy: the text must outlive this object and be the same one the
    // tokenizer reads, because the positions it reports are used to cut pieces from it.
    explicit Tokens(std::string_view text) : text_(text) {}
    std::vector<std::string> tokens;

    // Text may arrive in several pieces, as ranges and as single characters. Joining them makes
    // the result independent of where the tokenizer splits it.
    void add_characters(std::string_view s) {
        if (tokens.empty() || !tokens.back().starts_with("Character ")) {
            tokens.emplace_back("Character ");
        }
        tokens.back().append(s);
    }
    void text(std::size_t begin, std::size_t end) override {
        add_characters(text_.substr(begin, end - begin));
    }
    void character(char32_t c, std::size_t, std::size_t) override {
        std::string s;
        textfile::append_utf8(s, c);
        add_characters(s);
    }
    void comment(const Comment& c) override {
        tokens.push_back("Comment " +
                         with_nul_replaced(text_.substr(c.data_begin, c.data_end - c.data_begin)));
    }
    // Attributes are not recorded, here or in expected_tokens, so the comparison does not cover
    // them.
    void start_tag(const Tag& t) override {
        tokens.push_back("StartTag " + name_of(t) + (t.self_closing ? " /" : ""));
    }
    void end_tag(const Tag& t) override { tokens.push_back("EndTag " + name_of(t)); }
    void doctype(std::size_t, std::size_t) override { tokens.emplace_back("DOCTYPE"); }

  private:
    std::string name_of(const Tag& t) const {
        return lower_ascii(
            with_nul_replaced(text_.substr(t.name_begin, t.name_end - t.name_begin)));
    }
    std::string_view text_;
};

// Brings the suite's output into the form Tokens records, so that the two lists can be compared as
// strings. A token there is an array with its kind first and its name or text second.
std::vector<std::string> expected_tokens(const Json& output, bool double_escaped) {
    std::vector<std::string> tokens;
    const auto text = [&](const Json& j) {
        return double_escaped ? unescape_again(j.string()) : j.string();
    };
    for (const Json& token : output.array()) {
        const std::string& kind = token.array().at(0).string();
        if (kind == "Character") {
            // Neighbouring character tokens are joined just as add_characters joins them;
            // otherwise a mere difference in splitting would fail the test.
            if (!tokens.empty() && tokens.back().starts_with("Character ")) {
                tokens.back() += text(token.array().at(1));
            } else {
                tokens.push_back("Character " + text(token.array().at(1)));
            }
        } else if (kind == "Comment") {
            tokens.push_back("Comment " + text(token.array().at(1)));
        } else if (kind == "StartTag" || kind == "EndTag") {
            // A start tag has a fourth entry, after its attributes, when it closes itself; a
            // shorter array means it does not.
            const bool self_closing =
                token.array().size() > 3 && std::get<bool>(token.array()[3].value);
            tokens.push_back(kind + " " + text(token.array().at(1)) + (self_closing ? " /" : ""));
        } else {
            // Just the presence of a doctype is compared, not its name or identifiers, as Tokens
            // records no more.
            tokens.emplace_back("DOCTYPE");
        }
    }
    return tokens;
}

State state_named(const std::string& name) {
    static const std::map<std::string, State> states = {
        {"Data state", State::data},
        {"PLAINTEXT state", State::plaintext},
        {"RCDATA state", State::rcdata},
        {"RAWTEXT state", State::rawtext},
        {"Script data state", State::script_data},
        {"CDATA section state", State::cdata_section},
    };
    // A state name not listed above throws std::out_of_range, so a test is never run in the wrong
    // state unnoticed.
    return states.at(name);
}

// A file that cannot be opened gives an empty text, on which the reader throws.
Json read_suite_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return JsonReader(all.str()).read();
}

TEST(HtmlTokenizerTest, Html5libTokenizerSuite) {
    const std::filesystem::path dir = FRESHSIG_SOURCE_DIR "/tests/html5lib";
    std::size_t runs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".test") {
            continue;
        }
        const Json suite = read_suite_file(entry.path());
        for (const Json& test : suite.member("tests")->array()) {
            const Json* escaped = test.member("doubleEscaped");
            const bool double_escaped = escaped && std::get<bool>(escaped->value);
            std::string input = test.member("input")->string();
            if (double_escaped) {
                input = unescape_again(input);
            }
            input = preprocessed(input);
            const std::vector<std::string> expected =
                expected_tokens(*test.member("output"), double_escaped);
            // A test without initialStates runs once, in the data state; otherwise it runs once
            // for each state it lists.
            std::vector<std::string> states = {"Data state"};
            if (const Json* initial = test.member("initialStates")) {
                states.clear();
                for (const Json& s : initial->array()) {
                    states.push_back(s.string());
                }
            }
            for (const std::string& state : states) {
                SCOPED_TRACE(entry.path().filename().string() + ": " +
                             test.member("description")->string() + " (" + state + ")");
                // Both are made anew for every run, so no state or token carries over from the one
                // before.
                Tokens tokens(input);
                Tokenizer tokenizer(input, tokens);
                tokenizer.set_state(state_named(state));
                // In RCDATA, RAWTEXT and script data, an end tag counts only if its name matches
                // the last start tag. These runs begin in the middle of such text, so the name has
                // to be set before run().
                if (const Json* last = test.member("lastStartTag")) {
                    tokenizer.set_last_start_tag(last->string());
                }
                tokenizer.run();
                EXPECT_EQ(tokens.tokens, expected) << "input: " << input;
                ++runs;
            }
        }
    }
    // Counts runs, not tests: one listing three states adds three. Without this check, a folder
    // holding no .test files would pass.
    EXPECT_GT(runs, 6000u);  // every file was read
}

// What editors and mail clients write into pages, read as the standard reads it.
TEST(HtmlTokenizerTest, CasesFoundInPages) {
    using Expected = std::vector<std::string>;
    // The expected tokens are written as Tokens records them. In the references case, &notit; has
    // not as its longest fitting name, so it gives the not sign and leaves "it;" as text.
    const struct {
        std::string page;
        Expected tokens;
    } cases[] = {
        // The marker, and the marker typed as text in an editor: only the first is a comment.
        {"<p><!-- QUOTE HERE --></p>", {"StartTag p", "Comment  QUOTE HERE ", "EndTag p"}},
        {"<p>&lt;!-- QUOTE HERE --&gt;</p>",
         {"StartTag p", "Character <!-- QUOTE HERE -->", "EndTag p"}},
        // Word: settings in a conditional comment, list bullets in downlevel-revealed ones,
        // namespaced tags.
        {"<!--[if gte mso 9]><xml><o:OfficeDocumentSettings></xml><![endif]-->",
         {"Comment [if gte mso 9]><xml><o:OfficeDocumentSettings></xml><![endif]"}},
        {"<![if !supportLists]>1.<![endif]>",
         {"Comment [if !supportLists]", "Character 1.", "Comment [endif]"}},
        {"<o:p>&nbsp;</o:p>", {"StartTag o:p", "Character \xC2\xA0", "EndTag o:p"}},
        // References: numeric (Word's quotes), without their semicolon where the standard allows
        // it, and the longest name that fits.
        {"It&#8217;s &amp &copy 2024 &notit; &ampx",
         {"Character It\xE2\x80\x99s & \xC2\xA9 2024 \xC2\xACit; &x"}},
        // Comments ended the odd ways, and one the page ends in.
        {"<!----><!-- a --!>b<!-- QUOTE HERE",
         {"Comment ", "Comment  a ", "Character b", "Comment  QUOTE HERE"}},
    };
    // No state is set, so this also checks that a new tokenizer starts out reading ordinary page
    // data. The pages hold no CR and need no preprocessing.
    for (const auto& c : cases) {
        Tokens tokens(c.page);
        Tokenizer tokenizer(c.page, tokens);
        tokenizer.run();
        EXPECT_EQ(tokens.tokens, c.tokens) << c.page;
    }
}

}  // namespace
}  // namespace freshsig::quote::html
