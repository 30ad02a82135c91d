// The check before the first run: what a quotes file and a basic signature will do in a run, and
// what in them needs attention, found in their bytes alone (nothing is written).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "quote/document_kinds.h"
#include "textfile/document.h"

namespace freshsig::app {

struct CheckLine {
    bool needs_attention = false;
    std::string text;  // one line, without its line end
};

class SetUpCheck {
  public:
    // The quotes file first, then each document: an agreement of encodings needs the quotes.
    void quotes(const std::string& name, const textfile::Document& quotes);
    void document(const std::string& name, const quote::DocumentKind& kind,
                  textfile::Document document);
    // A file that cannot be read (why: the failure's message).
    void unreadable(const std::string& name, std::string_view why, bool is_quotes_file);

    const std::vector<CheckLine>& lines() const noexcept { return lines_; }
    std::size_t needing_attention() const noexcept { return attention_; }

  private:
    void say(std::string text);
    void warn(std::string text);
    void plain_text(const std::string& name, const textfile::Document& document);

    std::vector<CheckLine> lines_;
    std::size_t attention_ = 0;
    std::vector<std::string> quotes_;  // as a run draws them (8-bit)
    std::string quotes_encoding_;
    bool quotes_read_ = false;
};

// The report as it is printed: its lines, then a last one saying how many need attention.
std::string check_report(const SetUpCheck& check);

}  // namespace freshsig::app
