// Writes a deterministic quotes file for timing runs: lines of 3 to 25 words, CR LF, until the
// file reaches the given size.   make_quotes SIZE_IN_MIB OUTPUT [line|rtf|htm]
// With "utf16", the same quotes as UTF-16 (little-endian, its mark first), the same size.
// With "line", writes a basic plain-text variant instead: one line of that size, then the marker.
// With "rtf" or "htm", a basic rich text or web page of that size laid out as Word's engine
// saves them (groups of formatting words around short runs of text, a new source line before
// each \par, the page's spans and <o:p></o:p>), its last paragraph the marker. With one of the
// repeated shapes below (htm-comments, rtf-pieces, ...), a document of that shape.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/repeated_shapes.h"

namespace {

constexpr const char* words[] = {
    "the",   "quick", "brown", "fox",    "jumps",  "over",   "lazy",   "dog",  "a",
    "man",   "plan",  "canal", "wisdom", "begins", "with",   "wonder", "time", "is",
    "money", "never", "put",   "off",    "until",  "to",     "morrow", "what", "you",
    "can",   "do",    "today", "simple", "things", "should", "be",     "done", "well",
    "and",   "every", "road",  "leads",  "home",   "light",  "of",     "day",  "bright",
};
constexpr std::size_t word_count = sizeof words / sizeof words[0];

std::uint64_t state = 0x2545F4914F6CDD1Du;
std::uint32_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::uint32_t>(state >> 32);
}

// One paragraph of a few runs of words, as Word writes it.
std::string word_paragraph(bool page) {
    std::string out = page ? "<p class=MsoNormal><span style='font-size:10.0pt;font-family:"
                             "\"Arial\",sans-serif;\r\ncolor:#3C3C3B'>"
                           : "\r\n\\par }";
    const unsigned runs = 1 + next() % 4;
    for (unsigned r = 0; r < runs; ++r) {
        if (!page) {
            out += "{\\rtlch\\fcs1 \\af1\\afs20 \\ltrch\\fcs0 \\f1\\fs20\\cf17\\insrsid";
            out += std::to_string(4202923 + next() % 7);
            out += ' ';
        }
        const unsigned n = 2 + next() % 12;
        for (unsigned i = 0; i < n; ++i) {
            if (page && next() % 8 == 0) {
                out += "<span class=SpellE>" + std::string(words[next() % word_count]) + "</span>";
            } else {
                out += words[next() % word_count];
            }
            out += i + 1 < n ? (page && next() % 6 == 0 ? "\r\n" : " ") : "";
        }
        out += page ? " " : "}";
    }
    out += page ? "<o:p></o:p></span></p>\r\n\r\n" : "";
    return out;
}

int write_word_document(std::FILE* out, std::uint64_t size, bool page) {
    std::fputs(page ? "<html><head>\r\n<meta http-equiv=Content-Type content=\"text/html; "
                      "charset=windows-1252\">\r\n<style>\r\n<!--\r\np.MsoNormal\r\n\t{"
                      "margin:0cm;}\r\n-->\r\n</style>\r\n</head>\r\n<body lang=EN-GB>\r\n"
                      "<div class=WordSection1>\r\n\r\n"
                    : "{\\rtf1\\adeflang1025\\ansi\\ansicpg1252\\uc1\\deff0{\\fonttbl{\\f0"
                      "\\froman\\fcharset0\\fprq2{\\*\\panose 02020603050405020304}Times New "
                      "Roman;}}\r\n{\\colortbl;\\red0\\green0\\blue0;}{\\*\\rsidtbl \\rsid4202923}"
                      "\r\n\\pard\\plain {\\insrsid4202923 Jo Bloggs",
               out);
    std::string chunk;
    for (std::uint64_t written = 0; written < size; written += chunk.size()) {
        chunk.clear();
        while (chunk.size() < (1u << 20)) {
            chunk += word_paragraph(page);
        }
        std::fwrite(chunk.data(), 1, chunk.size(), out);
    }
    std::fputs(page ? "<p class=MsoNormal><i><span style='color:#3C3C3B'>&lt;!-- QUOTE HERE\r\n"
                      "--&gt;<o:p></o:p></span></i></p>\r\n\r\n</div>\r\n</body>\r\n</html>\r\n"
                    : "\r\n\\par }{\\rtlch\\fcs1 \\ai\\af1\\afs20 \\ltrch\\fcs0 \\i\\f1"
                      "\\fs20\\cf17\\insrsid4202923 <!-- QUOTE HERE -->}\r\n\\par }}\r\n",
               out);
    return std::fclose(out) == 0 ? 0 : 1;
}

int write_repeated(std::FILE* out, std::uint64_t size,
                   const freshsig::bench::RepeatedShape& shape) {
    std::fputs(shape.head, out);
    std::string chunk;
    while (chunk.size() < (1u << 20)) {
        chunk += shape.piece;
    }
    for (std::uint64_t written = 0; written < size; written += chunk.size()) {
        std::fwrite(chunk.data(), 1, chunk.size(), out);
    }
    std::fputs(shape.tail, out);
    return std::fclose(out) == 0 ? 0 : 1;
}

int write_lines(std::FILE* out, std::uint64_t size, bool words_too) {
    std::string chunk;
    for (std::uint64_t written = 0; written < size; written += chunk.size()) {
        chunk.clear();
        while (chunk.size() < (1u << 20)) {
            const unsigned n = words_too ? next() % 4 : 0;
            for (unsigned i = 0; i < n; ++i) {
                chunk += words[next() % 9];  // the short ones
                chunk += i + 1 < n ? " " : "";
            }
            chunk += '\n';
        }
        std::fwrite(chunk.data(), 1, chunk.size(), out);
    }
    std::fputs("<!-- QUOTE HERE -->\n", out);
    return std::fclose(out) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: make_quotes SIZE_IN_MIB OUTPUT [line|empty|short|rtf|htm|utf16|SHAPE]\n",
                   stderr);
        return 2;
    }
    const std::uint64_t size = std::strtoull(argv[1], nullptr, 10) << 20;
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) {
        std::perror(argv[2]);
        return 1;
    }
    const std::string shape = argc > 3 ? argv[3] : "";
    for (const freshsig::bench::RepeatedShape& repeated : freshsig::bench::repeated_shapes) {
        if (shape == repeated.name) {
            return write_repeated(out, size, repeated);
        }
    }
    if (shape == "rtf" || shape == "htm") {
        return write_word_document(out, size, shape == "htm");
    }
    if (shape == "empty" || shape == "short") {
        return write_lines(out, size, shape == "short");
    }
    const bool one_line = shape == "line";
    const bool utf16 = shape == "utf16";
    std::string chunk;
    std::uint64_t written = 0;
    if (utf16) {
        std::fputs("\xFF\xFE", out);
        written = 2;
    }
    while (written < size) {
        chunk.clear();
        while (chunk.size() < (1u << 20)) {
            const unsigned n = one_line ? 16 : 3 + next() % 23;
            for (unsigned i = 0; i < n; ++i) {
                chunk += words[next() % word_count];
                chunk += i + 1 < n ? " " : "";
            }
            chunk += one_line ? " " : ".\r\n";
        }
        if (utf16) {
            std::string units;
            for (const char c : chunk) {
                units += c;
                units += '\0';
            }
            chunk = units;
        }
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - written));
        std::fwrite(chunk.data(), 1, take, out);
        written += take;
    }
    if (one_line) {
        std::fputs("\r\n<!-- QUOTE HERE -->\r\n", out);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
