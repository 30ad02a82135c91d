// freshsig-check: tells, before the first run, what freshsig will do with a quotes file and a
// basic signature and what in them needs attention. It reads them and writes nothing.
//
//   freshsig-check QUOTESFILE BASICFILE
//
// Exit status 0 when nothing needs attention, 1 when something does, 2 for another argument
// count (with the usage line).
#include <array>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/setup_check.h"
#include "platform/errors.h"
#include "platform/platform.h"
#include "textfile/document.h"

namespace {

using freshsig::app::SetUpCheck;
using freshsig::quote::DocumentKind;

int check(const std::vector<std::string>& args) {
    SetUpCheck check;
    try {
        check.quotes(args[0], freshsig::textfile::load_from_file(args[0]));
    } catch (const freshsig::Error& error) {
        check.unreadable(args[0], error.what(), true);
    }
    for (const DocumentKind* kind : freshsig::quote::document_kinds) {
        const std::string name = args[1] + std::string(kind->extension);
        try {
            check.document(name, *kind, freshsig::textfile::load_from_file(name));
        } catch (const freshsig::Error& error) {
            check.unreadable(name, error.what(), false);
        }
    }
    freshsig::platform::write_stdout(freshsig::app::check_report(check));
    return check.needing_attention() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    freshsig::platform::start_process();
    try {
        const std::vector<std::string> args = freshsig::platform::arguments(argc, argv);
        if (args.size() != 2) {
            const std::string program =
                freshsig::platform::program_file_name(argc > 0 ? argv[0] : "");
            freshsig::platform::write_stdout(
                "Usage: " + program + " QUOTESFILE BASICFILE\n" +
                "Tells what freshsig will do with them, and what needs attention first.\n");
            return 2;
        }
        return check(args);
    } catch (const std::bad_alloc&) {
        freshsig::platform::write_stdout("Out of memory.\n");
    }
    return 2;
}
