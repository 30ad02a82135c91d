#include "app/setup_check.h"

#include <algorithm>
#include <map>
#include <utility>

#include "quote/html_text.h"
#include "quote/marker.h"
#include "quote/plain_text_encoding.h"
#include "quote/rtf_text.h"
#include "quote/utf8.h"

namespace freshsig::app {
namespace {

constexpr std::size_t max_columns = 80;  // what mail readers show without wrapping
constexpr std::size_t custom_lines = 4;  // a signature's length by the old custom (RFC 3676's "--")
constexpr std::string_view utf8_mark = "\xEF\xBB\xBF";

// The lines of a document's text by the one reading rule: CR LF, CR and LF each end one.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        end = end == std::string_view::npos ? text.size() : end;
        lines.push_back(text.substr(pos, end - pos));
        pos = end;
        if (pos < text.size() && text[pos] == '\r') {
            ++pos;
        }
        if (pos < text.size() && text[pos] == '\n') {
            ++pos;
        }
    }
    return lines;
}

// Columns as a mail reader shows them: one a character (UTF-8 where the line is, else one a
// byte), a tab to the next multiple of 8.
std::size_t columns(std::string_view line) {
    const bool utf8 = quote::utf8::is_valid(line);
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < line.size();) {
        const char32_t c =
            utf8 ? quote::utf8::next_char(line, pos, quote::utf8::Fallback::replacement)
                 : static_cast<unsigned char>(line[pos++]);
        count = c == '\t' ? (count / 8 + 1) * 8 : count + 1;
    }
    return count;
}

bool is_blank(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

std::string encoding_name(const textfile::Document& document) {
    switch (document.encoding()) {
        case textfile::Encoding::utf16le:
            return "UTF-16LE (\"Unicode\")";
        case textfile::Encoding::utf16be:
            return "UTF-16BE";
        case textfile::Encoding::utf32le:
            return "UTF-32LE";
        case textfile::Encoding::utf32be:
            return "UTF-32BE";
        case textfile::Encoding::bytes:
            break;
    }
    const std::string_view text = document.text();
    switch (quote::text_encoding_of(text)) {
        case quote::TextEncoding::ascii:
            return "ASCII";
        case quote::TextEncoding::utf8:
            return text.starts_with(utf8_mark) ? "UTF-8 with its mark" : "UTF-8";
        case quote::TextEncoding::code_page:
            break;
    }
    return "ANSI (a code page, not UTF-8)";
}

std::string line_list(const std::vector<std::size_t>& numbers) {
    std::string text = numbers.size() == 1 ? "line " : "lines ";
    for (std::size_t k = 0; k < numbers.size(); ++k) {
        text += (k == 0 ? "" : ", ") + std::to_string(numbers[k]);
    }
    return text;
}

std::string where(const std::string& name, std::size_t line_number) {
    return name + ":" + std::to_string(line_number) + ": ";
}

}  // namespace

void SetUpCheck::say(std::string text) {
    lines_.push_back({false, std::move(text)});
}

void SetUpCheck::warn(std::string text) {
    lines_.push_back({true, std::move(text)});
    ++attention_;
}

void SetUpCheck::unreadable(const std::string& name, std::string_view why, bool is_quotes_file) {
    warn(name + ": cannot be read (" + std::string(why) + "): freshsig stops " +
         (is_quotes_file ? "before it writes anything" : "at it"));
}

void SetUpCheck::quotes(const std::string& name, const textfile::Document& quotes) {
    quotes_read_ = true;
    quotes_encoding_ = encoding_name(quotes);
    std::string_view text = quotes.text();
    if (quotes.encoding() == textfile::Encoding::bytes && text.starts_with(utf8_mark)) {
        text.remove_prefix(utf8_mark.size());  // the mark is no part of the first quote
    }
    for (const std::string_view line : split_lines(text)) {
        quotes_.emplace_back(line);
    }
    const std::size_t count = quotes_.size();
    if (count == 0) {
        warn(name + ": no quotes: freshsig stops with \"List index out of bounds (0)\" and " +
             "writes nothing");
        return;
    }
    const std::string odds =
        count == 1 ? "every run draws it" : "a run draws each 1 in " + std::to_string(count);
    say(name + ": " + std::to_string(count) + (count == 1 ? " quote, " : " quotes, ") +
        quotes_encoding_ + ": " + odds);
    std::map<std::string_view, std::vector<std::size_t>> seen;
    for (std::size_t i = 0; i < count; ++i) {
        seen[quotes_[i]].push_back(i + 1);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view line = quotes_[i];
        if (is_blank(line)) {
            warn(where(name, i + 1) + "empty line: drawn like a quote, it leaves the quote's " +
                 "place empty");
        }
        const std::vector<std::size_t>& same = seen[line];
        if (same.size() > 1 && same.front() != i + 1) {
            warn(where(name, i + 1) + "the same as line " + std::to_string(same.front()) +
                 ": that quote is drawn " + std::to_string(same.size()) + " in " +
                 std::to_string(count));
        }
        const std::size_t width = columns(line);
        if (width > max_columns) {
            warn(where(name, i + 1) + std::to_string(width) + " columns, over " +
                 std::to_string(max_columns) + ": mail readers wrap it, or it runs off the " +
                 "screen");
        }
    }
}

void SetUpCheck::document(const std::string& name, const quote::DocumentKind& kind,
                          textfile::Document document) {
    say(name + ": " + encoding_name(document));
    if (&kind == &quote::plain_text) {
        plain_text(name, document);  // its lines and encoding are looked at more closely
        return;
    }
    const bool marked = !kind.find_markers(document).empty();
    if (marked) {
        say(name + ": the marker found: the quote takes its place");
        return;
    }
    warn(name + ": no marker " + std::string(quote::quote_marker) + ": the quote is added " +
         std::string(kind.without_marker_said) +
         ", and where the result is the basic signature itself, one more each run");
}

void SetUpCheck::plain_text(const std::string& name, const textfile::Document& document) {
    const std::vector<std::string_view> lines = split_lines(document.text());
    std::vector<std::size_t> markers;
    std::size_t dashes = 0;  // the line after which the signature starts, 0 for none
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (quote::holds_marker(line)) {
            markers.push_back(i + 1);
            continue;
        }
        if (line == "--") {
            warn(where(name, i + 1) + "\"--\" without its space: mail readers know where a " +
                 "signature starts by \"-- \"");
        }
        if ((line == "--" || line == "-- ") && dashes == 0) {
            dashes = i + 1;
        }
        const std::size_t width = columns(line);
        if (width > max_columns) {
            warn(where(name, i + 1) + std::to_string(width) + " columns, over " +
                 std::to_string(max_columns) + ": mail readers wrap it");
        }
    }
    if (markers.empty()) {
        warn(name + ": no marker " + std::string(quote::quote_marker) + ": the quote is added " +
             "as the last line, and where the result is the basic signature itself, one more " +
             "each run");
    } else {
        say(name + ": the marker on " + line_list(markers) + ": the quote takes its place");
    }

    const std::size_t length = lines.size() - dashes + (markers.empty() ? 1 : 0);
    const std::string counted = std::to_string(length) + (length == 1 ? " line" : " lines") +
                                " with the quote" + (dashes > 0 ? " after \"-- \"" : "");
    if (length > custom_lines) {
        warn(name + ": " + counted + ": the custom is " + std::to_string(custom_lines) +
             " at most");
    } else {
        say(name + ": " + counted + ", within the custom of " + std::to_string(custom_lines));
    }

    if (!quotes_read_ || document.encoding() != textfile::Encoding::bytes) {
        return;
    }
    const quote::TextEncoding encoding = quote::text_encoding_of(document.text());
    if (encoding == quote::TextEncoding::ascii) {
        say(name + ": ASCII tells no encoding: quotes go in as the quotes file has them (" +
            quotes_encoding_ + ")");
        return;
    }
    std::size_t lossy = 0;
    std::size_t first_lossy = 0;
    std::size_t converted = 0;
    for (std::size_t i = 0; i < quotes_.size(); ++i) {
        const std::string& quote = quotes_[i];
        const std::string written = quote::quote_in_encoding_of(document.text(), quote);
        converted += written != quote ? 1 : 0;
        const auto marks = [](const std::string& s) { return std::count(s.begin(), s.end(), '?'); };
        if (marks(written) > marks(quote)) {
            first_lossy = lossy == 0 ? i + 1 : first_lossy;
            ++lossy;
        }
    }
    if (converted == 0) {
        say(name + ": the quotes need no conversion to its encoding");
        return;
    }
    say(name + ": " + std::to_string(converted) + (converted == 1 ? " quote is" : " quotes are") +
        " converted from the quotes file's " + quotes_encoding_ + " to its encoding");
    if (lossy > 0) {
        warn(name + ": " + std::to_string(lossy) + (lossy == 1 ? " quote has" : " quotes have") +
             " characters its code page lacks, written as '?' (line " +
             std::to_string(first_lossy) + " of the quotes file first): save it as UTF-8");
    }
}

std::string check_report(const SetUpCheck& check) {
    std::string report;
    for (const CheckLine& line : check.lines()) {
        report.append(line.text).append("\n");
    }
    const std::size_t count = check.needing_attention();
    if (count == 0) {
        report.append("Nothing needs attention.\n");
    } else {
        report.append(std::to_string(count))
            .append(count == 1 ? " thing needs" : " things need")
            .append(" attention.\n");
    }
    return report;
}

}  // namespace freshsig::app
