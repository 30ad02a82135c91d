#include "app/run.h"

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/messages.h"
#include "platform/errors.h"
#include "platform/platform.h"
#include "quote/result_signature.h"

namespace freshsig::app {
namespace {

void report(const char* argv0, std::string_view class_name, const void* address,
            std::string_view message) noexcept {
    try {
        platform::show_failure(failure_title,
                               failure_report(class_name, platform::program_file_name(argv0),
                                              platform::code_offset(address), message));
    } catch (...) {
        // Out of memory even for the report: the exit status still tells.
    }
}

}  // namespace

int run_program(int argc, char** argv) noexcept {
    platform::start_process();
    const char* argv0 = argc > 0 ? argv[0] : "";
    try {
        // Memory running out anywhere is reported as the named failure, raised here.
        try {
            const std::vector<std::string> args = platform::arguments(argc, argv);
            if (args.size() != 3) {
                platform::write_stdout(usage_text(platform::program_file_name(argv0)));
                return 0;
            }
            quote::write_result_signature(args[0], args[1], args[2],
                                          platform::utc_ms_since_midnight);
            return 0;
        } catch (const std::bad_alloc&) {
            out_of_memory();
        } catch (const std::length_error&) {
            out_of_memory();
        }
    } catch (const Error& error) {
        report(argv0, error.class_name(), error.address(), error.what());
    } catch (const std::bad_alloc&) {
        // Out of memory even for the failure: the exit status still tells.
    }
    return 1;
}

}  // namespace freshsig::app
