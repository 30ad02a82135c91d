#include "app/messages.h"

#include <cstdio>

namespace freshsig::app {

std::string usage_text(std::string_view program) {
    // "3.1" is the version of the command line (three names, these lines), not the package's
    // (4.1.0): callers and scripts match this line, so it changes only with the interface.
    std::string text;
    text.append(program).append(", version 3.1, puts a random quote into an e-mail signature\r\n");
    text.append("Not enough actual parameters.\r\n");
    text.append("Usage: ").append(program).append(" QUOTESFILE BASICFILE RESULTFILE\r\n");
    return text;
}

std::string failure_report(std::string_view class_name, std::string_view program,
                           std::uint32_t code_offset, std::string_view message) {
    char offset[9];
    std::snprintf(offset, sizeof offset, "%08X", static_cast<unsigned>(code_offset));
    std::string report;
    report.append("Exception ").append(class_name).append(" in module ").append(program);
    report.append(" at ").append(offset).append(".\n").append(message);
    if (!message.empty() && !message.ends_with('.')) {
        report += '.';
    }
    return report;
}

}  // namespace freshsig::app
