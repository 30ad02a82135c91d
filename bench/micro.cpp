// Micro-benchmarks of the work a run does on bytes: counting lines, finding a drawn line, saving
// a document, escaping a quote for each kind of document, and putting it into documents of the
// shapes that cost most.
#include <benchmark/benchmark.h>

#include <iterator>
#include <string>
#include <string_view>

#include "bench/repeated_shapes.h"
#include "platform/platform.h"
#include "quote/escape.h"
#include "quote/put_quote.h"
#include "textfile/document.h"
#include "textfile/encoding.h"
#include "textfile/scan.h"

namespace {

using namespace freshsig;

// Lines of 3 to 25 words, as in a real quotes file.
std::string quotes_text(std::size_t size) {
    static const char* const words[] = {"wisdom", "begins", "in", "wonder", "the", "road",
                                        "home",   "is",     "a",  "long",   "one", "today"};
    std::string text;
    unsigned state = 1;
    while (text.size() < size) {
        state = state * 1103515245u + 12345u;
        const unsigned count = 3 + (state >> 16) % 23;
        for (unsigned i = 0; i < count; ++i) {
            state = state * 1103515245u + 12345u;
            text += words[(state >> 16) % 12];
            text += i + 1 < count ? ' ' : '.';
        }
        text += "\r\n";
    }
    return text;
}

// A quotes file's draw: its lines counted, in memory, as a mapped file is.
void count_lines(benchmark::State& state, textfile::Encoding encoding) {
    std::string text = quotes_text(static_cast<std::size_t>(state.range(0)));
    if (encoding != textfile::Encoding::bytes) {
        std::string units(textfile::byte_order_mark(encoding));
        textfile::append_units(units, text, encoding);
        text = units.substr(0, text.size());  // the same size
    }
    platform::FileView file(text);
    for (auto _ : state) {
        benchmark::DoNotOptimize(textfile::LineScanner(file).lines());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(count_lines, bytes, textfile::Encoding::bytes)->Arg(4 << 10)->Arg(16 << 20);
BENCHMARK_CAPTURE(count_lines, utf16, textfile::Encoding::utf16le)->Arg(16 << 20);

void find_last_line(benchmark::State& state) {
    platform::FileView file(quotes_text(static_cast<std::size_t>(state.range(0))));
    const textfile::LineScanner scanner(file);
    for (auto _ : state) {
        benchmark::DoNotOptimize(scanner.line(scanner.lines() - 1));
    }
}
BENCHMARK(find_last_line)->Arg(16 << 20);

// Reading a document and making what saving it writes.
std::uint64_t saved_size(const std::string& text) {
    const textfile::Document document = textfile::Document::from_text(text);
    return textfile::Document::Output(document).size();
}

void save_lines(benchmark::State& state) {
    const std::string text = quotes_text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(saved_size(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(save_lines)->Arg(4 << 10)->Arg(16 << 20);

void save_one_long_line(benchmark::State& state) {
    const std::string text(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        benchmark::DoNotOptimize(saved_size(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(save_one_long_line)->Arg(16 << 20);

// Documents of one shape at two sizes, the quote put in and the result made: the bytes per
// second stay the same from the smaller to the larger where the cost grows with the size alone.
const quote::DocumentKind& kind_of(std::string_view shape) {
    if (shape.starts_with("htm")) {
        return quote::web_page;
    }
    return shape.starts_with("rtf") ? quote::rich_text : quote::plain_text;
}

void put_quote_into_shape(benchmark::State& state) {
    const bench::RepeatedShape& shape = bench::repeated_shapes[state.range(0)];
    state.SetLabel(shape.name);
    std::string text = shape.head;
    while (text.size() < static_cast<std::size_t>(state.range(1))) {
        text += shape.piece;
    }
    text += shape.tail;
    const std::string quote = "A quote of some length, for the test.";
    for (auto _ : state) {
        textfile::Document document = textfile::Document::from_text(text);
        quote::put_quote_into_document(document, kind_of(shape.name), quote::Quote(quote));
        benchmark::DoNotOptimize(textfile::Document::Output(document).size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(put_quote_into_shape)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(bench::repeated_shapes) - 1, 1),
                   {1 << 20, 4 << 20}})
    ->ArgNames({"shape", "bytes"})
    ->Unit(benchmark::kMillisecond);

void escape(benchmark::State& state) {
    const std::string quote =
        "Tom & Jerry {say} \"caf\xc3\xa9\" <now> \xce\xb1\xce\xb2 back\\slash and more words";
    const quote::Quote drawn(quote);
    const quote::DocumentKind& kind = *quote::document_kinds[state.range(0)];
    for (auto _ : state) {
        benchmark::DoNotOptimize(quote::escaped(kind.escape, drawn));
    }
}
BENCHMARK(escape)->DenseRange(0, 2)->ArgName("document");

}  // namespace

BENCHMARK_MAIN();
