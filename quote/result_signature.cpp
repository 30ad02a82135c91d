#include "quote/result_signature.h"

#include "platform/errors.h"
#include "platform/platform.h"
#include "quote/document_kinds.h"
#include "quote/draw.h"
#include "quote/put_quote.h"
#include "textfile/document.h"

namespace freshsig::quote {

void write_result_signature(const std::string& quotes_name, const std::string& basic_name,
                            const std::string& result_name, Clock clock) {
    std::string quote;
    platform::FileId quotes_file;
    {
        // Only the drawn line is taken out of the quotes; the clock is read once they are in.
        platform::FileView quotes = platform::view_file(quotes_name);
        quotes_file = quotes.id();
        quote = pick_quote(quotes, clock);
    }
    // Refused before anything is written: a result in the quotes file's place would lose them.
    // Each write refuses it again, on the file it finds.
    for (const DocumentKind* kind : document_kinds) {
        const std::string name = result_name + std::string(kind->extension);
        const bool quotes_again = platform::leads_to(name, quotes_file);
        if (quotes_again) {
            cannot_create(name);
        }
    }
    const Quote drawn(quote);
    for (const DocumentKind* kind : document_kinds) {
        // Each result is written only after its input is read whole, so the two may be one file
        // (a rewrite of it that a killed run left is rolled back as it is read).
        const std::string basic = basic_name + std::string(kind->extension);
        textfile::Document document = textfile::load_from_file(basic);
        put_quote_into_document(document, *kind, drawn);
        textfile::save_to_file(document, result_name + std::string(kind->extension), quotes_file);
    }
}

}  // namespace freshsig::quote
