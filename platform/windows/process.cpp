// The process, its command line, the clock and the two outputs on Windows. The program is a
// windowed one: it has no console, and the failure report is a message box.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/handle.h"
#include "platform/windows/rules.h"

namespace freshsig::platform {
namespace {

// Where the handle goes: a console shows each line at once, a file or pipe takes the text in one
// piece, and anything else (no handle, an unknown type) gets nothing.
enum class Sink { none, device, stream };

Sink standard_output(HANDLE& handle) noexcept {
    handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return Sink::none;
    }
    switch (::GetFileType(handle)) {
        case FILE_TYPE_CHAR:
            return Sink::device;
        case FILE_TYPE_DISK:
        case FILE_TYPE_PIPE:
            return Sink::stream;
        default:
            return Sink::none;
    }
}

}  // namespace

void start_process() noexcept {
    // A logon task has nobody to answer "insert a disk" or similar system dialogs: fail instead.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

// The C runtime's argv follows other quoting rules; the command line itself is what counts.
std::vector<std::string> arguments(int, char**) {
    std::vector<std::string> words = split_command_line(::GetCommandLineA());
    if (!words.empty()) {
        words.erase(words.begin());
    }
    return words;
}

std::string program_file_name(const char* argv0) {
    std::string path(MAX_PATH, '\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            path = argv0 ? argv0 : "";
            break;
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return std::string(last_component(path, "\\:"));
}

namespace {

// The system's code page, which Notepad's "ANSI" is: the manifest makes this program's own
// (GetACP) UTF-8. Bytes that are no UTF-8 were not saved in UTF-8, whatever it says; where it is
// UTF-8, or the system has none (0), the callers take Windows-1252.
UINT system_ansi_code_page() noexcept {
    DWORD system_page = 0;
    const int got = GetLocaleInfoW(
        LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
        reinterpret_cast<LPWSTR>(&system_page), sizeof system_page / sizeof(wchar_t));
    return got > 0 ? static_cast<UINT>(system_page) : GetACP();
}

}  // namespace

std::optional<std::string> ansi_as_utf8(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > 0x3FFFFFFF) {
        return std::nullopt;
    }
    // Bytes the code page has no character for are read as Windows-1252 instead.
    const UINT code_page = system_ansi_code_page();
    if (code_page == CP_UTF8 || code_page == 0) {
        return std::nullopt;
    }
    const int size = static_cast<int>(bytes.size());
    const int units =
        MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (units <= 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    const int made = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size,
                                         wide.data(), units);
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), made, nullptr, 0, nullptr, nullptr);
    if (made <= 0 || length <= 0) {
        return std::nullopt;
    }
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), made, out.data(), length, nullptr, nullptr);
    return out;
}

std::optional<std::string> utf8_as_ansi(std::string_view text) {
    if (text.empty() || text.size() > 0x3FFFFFFF) {
        return std::nullopt;
    }
    const UINT code_page = system_ansi_code_page();
    if (code_page == CP_UTF8 || code_page == 0) {
        return std::nullopt;
    }
    const int size = static_cast<int>(text.size());
    const int units =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (units <= 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    const int made =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), units);
    // Without best fit a character the code page lacks is its default character ('?' in the
    // Western ones), not a look-alike that says something else ("\u2260" as "=").
    const int length = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), made,
                                           nullptr, 0, nullptr, nullptr);
    if (made <= 0 || length <= 0) {
        return std::nullopt;
    }
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), made, out.data(), length,
                        nullptr, nullptr);
    return out;
}

std::uint32_t utc_ms_since_midnight() noexcept {
    SYSTEMTIME now{};
    ::GetSystemTime(&now);
    return ((now.wHour * 60u + now.wMinute) * 60u + now.wSecond) * 1000u + now.wMilliseconds;
}

// Unchecked by intent: a windowed program started from a shortcut has no output at all.
void write_stdout(std::string_view text) noexcept {
    HANDLE handle = nullptr;
    switch (standard_output(handle)) {
        case Sink::none:
            return;
        case Sink::stream:
            static_cast<void>(windows::write_all(handle, text));
            return;
        case Sink::device:
            while (!text.empty()) {
                const std::size_t end = text.find('\n');
                const std::size_t line = end == std::string_view::npos ? text.size() : end + 1;
                const Status written = windows::write_all(handle, text.substr(0, line));
                if (!written) {
                    return;
                }
                text.remove_prefix(line);
            }
    }
}

namespace {

// A task run whether the user is logged on or not has a window station nobody sees. Where that
// cannot be told, the station counts as visible, as it is for nearly every run.
bool station_visible() noexcept {
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    HWINSTA station = ::GetProcessWindowStation();
    if (!station ||
        !::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed)) {
        return true;
    }
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

// Standard error, where the process has one that takes text.
HANDLE error_output() noexcept {
    HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    const DWORD type = ::GetFileType(handle);
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR ? handle
                                                                                      : nullptr;
}

}  // namespace

void show_failure(const char* title, std::string_view report) noexcept {
    HANDLE error = error_output();
    switch (windows::report_sink(station_visible(), error != nullptr)) {
        case windows::ReportSink::message_box:
            break;
        case windows::ReportSink::standard_error:
            // Unchecked, as the usage lines are: the exit status still tells.
            static_cast<void>(windows::write_all(error, report));
            static_cast<void>(windows::write_all(error, "\n"));
            return;
        case windows::ReportSink::nowhere:
            return;
    }
    try {
        const std::string text(report);
        ::MessageBoxA(nullptr, text.c_str(), title, MB_OK | MB_ICONSTOP | MB_TASKMODAL);
    } catch (...) {
        // No memory left for the text: the exit status still tells.
    }
}

std::uint32_t code_offset(const void* address) noexcept {
    const auto base = reinterpret_cast<std::uintptr_t>(::GetModuleHandleA(nullptr));
    const auto code = reinterpret_cast<std::uintptr_t>(address);
    return static_cast<std::uint32_t>(code >= base ? code - base : code);
}

}  // namespace freshsig::platform
