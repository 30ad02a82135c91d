// The process, its command line, the clock and the two outputs on Linux.
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/file_handle.h"
#include "platform/linux/interrupts.h"
#include "platform/platform.h"

// The ELF header of this program, placed by the linker at its load address.
extern "C" const char __ehdr_start[] __attribute__((weak));

namespace freshsig::platform {

void start_process() noexcept {
    // A reader that went away, or a file-size limit, must come back as a failed write.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    linux::handle_interrupts();
    // A closed standard descriptor would be taken by the next file opened, and output meant for
    // the user would land in it.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            ::open("/dev/null", O_RDWR);
        }
    }
}

std::vector<std::string> arguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

std::string program_file_name(const char* argv0) {
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length > 0 && static_cast<std::size_t>(length) < path.size()) {
        path.resize(static_cast<std::size_t>(length));
        // What the system adds when the program's file was replaced while it runs.
        constexpr std::string_view replaced = " (deleted)";
        if (path.ends_with(replaced)) {
            path.resize(path.size() - replaced.size());
        }
    } else {
        path = argv0 ? argv0 : "";
    }
    return std::string(last_component(path, "/"));
}

std::optional<std::string> ansi_as_utf8(std::string_view) {
    return std::nullopt;  // no ANSI code page here: the bytes are read as Windows-1252
}

std::optional<std::string> utf8_as_ansi(std::string_view) {
    return std::nullopt;  // the same the other way: the text is written as Windows-1252
}

std::uint32_t utc_ms_since_midnight() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    constexpr std::int64_t day = 86400;
    const std::int64_t second = ((now.tv_sec % day) + day) % day;
    return static_cast<std::uint32_t>(second * 1000 + now.tv_nsec / 1000000);
}

// Unchecked by intent: a user without a usable output has nobody to tell.
void write_stdout(std::string_view text) noexcept {
    static_cast<void>(linux::write_all(STDOUT_FILENO, text));
}

// On standard error, which has no title.
void show_failure(const char*, std::string_view report) noexcept {
    const Status shown = linux::write_all(STDERR_FILENO, report);
    if (shown) {
        static_cast<void>(linux::write_all(STDERR_FILENO, "\n"));
    }
}

std::uint32_t code_offset(const void* address) noexcept {
    const auto base = reinterpret_cast<std::uintptr_t>(__ehdr_start);
    const auto code = reinterpret_cast<std::uintptr_t>(address);
    return static_cast<std::uint32_t>(code >= base ? code - base : code);
}

}  // namespace freshsig::platform
