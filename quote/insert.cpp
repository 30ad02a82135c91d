#include "quote/insert.h"

#include <array>
#include <string_view>

#include "platform/errors.h"
#include "platform/platform.h"
#include "quote/draw.h"
#include "quote/signature.h"
#include "textfile/document.h"

namespace freshsig::quote {
namespace {

struct Variant {
    std::string_view extension;
    DocumentKind kind;
};

constexpr std::array<Variant, 3> variants{{
    {".TXT", DocumentKind::plain_text},
    {".RTF", DocumentKind::rich_text},
    {".HTM", DocumentKind::web_page},
}};

}  // namespace

void write_result_signature(const std::string& quotes_name, const std::string& basic_name,
                            const std::string& result_name, Clock clock) {
    std::string quote;
    {
        // Only the drawn line is taken out of the quotes; the clock is read once they are in.
        platform::FileView quotes = platform::view_file(quotes_name);
        quote = pick_quote(quotes, clock);
    }
    // Refused before anything is written: a result in the quotes file's place would lose them.
    for (const Variant& variant : variants) {
        const std::string name = result_name + std::string(variant.extension);
        if (platform::is_quotes_file(name)) {
            cannot_create(name);
        }
    }
    for (const Variant& variant : variants) {
        // Each result is written only after its input is read whole, so the two may be one file
        // (a rewrite of it that a killed run left is rolled back as it is read).
        const std::string basic = basic_name + std::string(variant.extension);
        textfile::Document document = textfile::load_from_file(basic);
        put_quote_into_document(document, variant.kind, quote);
        textfile::save_to_file(document, result_name + std::string(variant.extension));
    }
}

}  // namespace freshsig::quote
