// Fuzz target: any bytes read as a text file, then written back.
//   Properties: no line holds CR or LF; saving gives the canonical form (every line ended by
//   CR LF, a NUL kept as any other byte); reading that back and saving it again gives the same
//   bytes; the scanner a quotes file is read by finds the same lines up to the first NUL, which
//   ends a quotes file, whole or a window at a time. A UTF-16 text (by its
//   mark) is saved in its own byte order with its mark, and its saved form, read and saved again,
//   is byte-identical, unpaired surrogates included.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tests/byte_windows.h"
#include "tests/saved_text.h"
#include "textfile/document.h"
#include "textfile/scan.h"

using namespace freshsig::textfile;
using freshsig::test::saved_lines;
using freshsig::test::saved_text;

namespace {

void require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// The canonical form, built the plain way.
std::string canonical(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
        out.append(text.substr(pos, end - pos)).append("\r\n");
        pos = end;
        if (pos < text.size() && text[pos] == '\r') {
            ++pos;
        }
        if (pos < text.size() && text[pos] == '\n') {
            ++pos;
        }
    }
    return out;
}

// The lines the quotes file's scanner finds, as 8-bit text.
std::vector<std::string> scanned(const std::string& text, std::size_t window) {
    freshsig::test::ByteWindows source(text, window);
    const LineScanner scanner(source);
    std::vector<std::string> lines;
    for (std::uint64_t i = 0; i < scanner.lines(); ++i) {
        const std::string line = scanner.line(i);
        lines.push_back(scanner.encoding() == Encoding::bytes
                            ? line
                            : decode_units(line, scanner.encoding(), LoneSurrogates::keep));
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Document document = Document::from_text(text);
    const std::string saved = saved_text(document);
    const std::size_t mark = byte_order_mark(document.encoding()).size();
    require(saved.substr(0, mark) == byte_order_mark(document.encoding()));
    const Document again = Document::from_text(saved);
    require(again.encoding() == document.encoding());
    require(saved_text(again) == saved);
    const std::size_t window = 4 + size % 61;
    if (document.encoding() != Encoding::bytes) {
        require(saved.starts_with(text.substr(0, 2)));
        require(scanned(text, window) == scanned(saved, 0));
        return 0;
    }
    require(saved == canonical(text));
    const std::vector<std::string> lines = saved_lines(saved);
    for (const std::string& line : lines) {
        require(line.find_first_of("\r\n") == std::string::npos);
    }
    // The quotes file's scanner stops at the first NUL and leaves out the mark some editors put
    // before UTF-8 text.
    const std::string_view quotes = std::string_view(text).substr(0, text.find('\0'));
    const std::vector<std::string> unmarked =
        saved_lines(canonical(quotes.starts_with("\xEF\xBB\xBF") ? quotes.substr(3) : quotes));
    require(scanned(text, 0) == unmarked);
    require(scanned(text, window) == unmarked);
    return 0;
}
