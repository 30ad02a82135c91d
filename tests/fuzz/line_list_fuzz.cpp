// Fuzz target: any bytes read as a text file, then written back.
//   Properties: no line holds CR, LF or NUL; saving gives the canonical form (every line ended
//   by CR LF, nothing from the first NUL on); reading that back gives the same lines; the
//   scanner a quotes file is read by finds the same lines, whole or a window at a time. A UTF-16
//   text (by its mark) is saved in its own byte order with its mark, and its saved form, read and
//   saved again, is byte-identical, unpaired surrogates included.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tests/byte_windows.h"
#include "textfile/line_list.h"
#include "textfile/scan.h"

using namespace freshsig::textfile;

namespace {

void require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// The canonical form, built the plain way.
std::string canonical(std::string_view text) {
    text = text.substr(0, text.find('\0'));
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const LineList lines = LineList::from_text(text);
    for (std::size_t i = 0; i < lines.count(); ++i) {
        require(lines.view(static_cast<std::ptrdiff_t>(i))
                    .find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos);
    }
    const std::string saved = lines.to_text();
    const LineList again = LineList::from_text(saved);
    require(again.encoding() == lines.encoding());
    require(again.count() == lines.count());
    for (std::size_t i = 0; i < lines.count(); ++i) {
        const auto index = static_cast<std::ptrdiff_t>(i);
        require(again.view(index) == lines.view(index));
    }
    // The scanner a quotes file is read by finds the same lines, read whole or a few bytes at
    // a time.
    for (const std::size_t window : {std::size_t{0}, 4 + size % 61}) {
        freshsig::test::ByteWindows source(text, window);
        const LineScanner scanner(source);
        require(scanner.encoding() == lines.encoding());
        require(scanner.lines() == lines.count());
        for (std::size_t i = 0; i < lines.count(); ++i) {
            const std::string line = scanner.line(i);
            const std::string decoded =
                lines.encoding() == Encoding::bytes
                    ? line
                    : decode_units(line, lines.encoding(), LoneSurrogates::keep);
            require(decoded == lines.view(static_cast<std::ptrdiff_t>(i)));
        }
    }
    if (lines.encoding() != Encoding::bytes) {
        require(saved.starts_with(text.substr(0, 2)));
        require(again.to_text() == saved);
        return 0;
    }
    require(saved == canonical(text));
    return 0;
}
