#include "platform/windows/names.h"

namespace freshsig::platform::windows {
namespace {

// A full name longer than this, in UTF-16 units, is refused unless it is written in the long
// form, \\?\ first (or the program is long-path aware on a Windows with long paths on).
constexpr std::size_t path_limit = MAX_PATH - 1;

}  // namespace

std::wstring wide(const std::string& name) {
    if (name.empty()) {
        return {};
    }
    const int units =
        ::MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), out.data(), units);
    return out;
}

std::wstring folder_of(const std::wstring& path) {
    const auto end = path.find_last_of(L"\\/:");
    return end == std::wstring::npos ? std::wstring() : path.substr(0, end + 1);
}

std::wstring usable_name(const std::wstring& name) {
    if (name.starts_with(L"\\\\?\\")) {
        return name;
    }
    const DWORD units = ::GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (units == 0 || units - 1 <= path_limit) {
        return name;
    }
    std::wstring full(units, L'\0');
    const DWORD length = ::GetFullPathNameW(name.c_str(), units, full.data(), nullptr);
    if (length == 0 || length >= units) {
        return name;
    }
    full.resize(length);
    return full.starts_with(L"\\\\") ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
}

std::wstring final_path(HANDLE file) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), 0);
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length + 1);
    }
}

bool under_wine() noexcept {
    static const bool wine = [] {
        const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

}  // namespace freshsig::platform::windows
