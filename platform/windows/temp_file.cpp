#include "platform/windows/temp_file.h"

#include <cstdint>
#include <span>
#include <utility>

#include "platform/random_letters.h"
#include "platform/windows/names.h"
#include "platform/windows/retries.h"

namespace freshsig::platform::windows {
namespace {

std::uint64_t seed() noexcept {
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    return static_cast<std::uint64_t>(now.QuadPart) ^
           (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 40);
}

}  // namespace

TempFile::TempFile(const std::wstring& target, const wchar_t* suffix, DWORD attributes) {
    const std::wstring folder = folder_of(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char letters[4];
        random_letters(letters, seed);
        std::wstring path = folder + L".freshsig-" + std::wstring(letters, letters + 4) + suffix;
        path = usable_name(path);
        error_ = retried(
            [&] {
                handle_ = Handle(::CreateFileW(
                    path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    attributes ? attributes : FILE_ATTRIBUTE_NORMAL, nullptr));
                return error_unless(static_cast<bool>(handle_));
            },
            Place{});
        if (error_ == 0) {
            path_ = std::move(path);
            return;
        }
        if (error_ != ERROR_FILE_EXISTS) {
            return;
        }
    }
}

TempFile::~TempFile() {
    if (!path_.empty()) {
        handle_ = Handle();
        ::DeleteFileW(path_.c_str());
    }
}

Status TempFile::replace(const std::wstring& target, bool existing) noexcept {
    // Wine's ReplaceFileW moves the old file away before it moves the new one in, so that the
    // name is missing meanwhile, and keeps nothing there that the move would not: Wine gets the
    // move.
    existing = existing && !under_wine();
    const DWORD error = retried(
        [&] {
            if (existing) {
                const DWORD refused = error_unless(
                    ::ReplaceFileW(target.c_str(), path_.c_str(), nullptr,
                                   REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
                                   nullptr, nullptr));
                if (refused == 0 ||
                    !move_after_refused_replace(failure_of(refused, Place{&target, true}))) {
                    return refused;
                }
            }
            return error_unless(::MoveFileExW(path_.c_str(), target.c_str(),
                                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) !=
                                0);
        },
        Place{&target, true});
    if (error != 0) {
        return SystemCode{error};
    }
    path_.clear();
    return {};
}

Status TempFile::place(const std::wstring& target) noexcept {
    const DWORD error = retried(
        [&] {
            return error_unless(
                ::MoveFileExW(path_.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0);
        },
        Place{&target});
    if (error != 0) {
        return SystemCode{error};
    }
    path_.clear();
    return {};
}

}  // namespace freshsig::platform::windows
