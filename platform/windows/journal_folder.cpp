// The folder of a name, as its journal needs it on Windows: looked for by one look at its
// attributes; hidden; moved into place with the move on disk.
#include <windows.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/journal.h"
#include "platform/windows/handle.h"
#include "platform/windows/handle_file.h"
#include "platform/windows/names.h"
#include "platform/windows/retries.h"

namespace freshsig::platform {
namespace {

using windows::error_unless;
using windows::Handle;
using windows::HandleFile;
using windows::Place;
using windows::retried;

// A security descriptor that lets only this run's user at a file (its old content may be
// private), not inherited from the folder. Empty where the user cannot be told: the file then
// gets the folder's rights.
class OwnerOnly {
  public:
    OwnerOnly() {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
            return;
        }
        const Handle owned(token);
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> user(size);
        if (size == 0 || !::GetTokenInformation(token, TokenUser, user.data(), size, &size)) {
            return;
        }
        PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
        const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid);
        acl_.resize(acl_size);
        ACL* acl = reinterpret_cast<ACL*>(acl_.data());
        const bool made =
            ::InitializeAcl(acl, acl_size, ACL_REVISION) &&
            ::AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) &&
            ::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
            ::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
            ::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
        if (made) {
            attributes_.nLength = sizeof attributes_;
            attributes_.lpSecurityDescriptor = &descriptor_;
            attributes_.bInheritHandle = FALSE;
            made_ = true;
        }
    }
    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;

    SECURITY_ATTRIBUTES* get() noexcept { return made_ ? &attributes_ : nullptr; }

  private:
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool made_ = false;
};

class Folder final : public JournalFolder {
  public:
    explicit Folder(const std::string& name) : name_(windows::wide(name)) {
        const auto end = name.find_last_of("\\/:");
        path_ = end == std::string::npos ? "" : name.substr(0, end + 1);
        leaf_ = end == std::string::npos ? name : name.substr(end + 1);
    }

    SystemError exists(const std::string& leaf, bool& found) noexcept override {
        found = false;
        if (leaf_.empty() || leaf_ == "." || leaf_ == "..") {
            return 0;  // a folder's name: never rewritten in place
        }
        std::wstring path;
        try {
            path = path_of(leaf);
        } catch (...) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        const DWORD error =
            error_unless(::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES);
        found = error == 0;
        return refusal(error) == Refusal::missing ? 0 : error;
    }

    SystemError create(const std::string& leaf, std::unique_ptr<JournalFile>& file) override {
        try {
            OwnerOnly owner_only;
            return open_file(leaf, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN,
                             owner_only.get(), file);
        } catch (const std::bad_alloc&) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }

    SystemError open(const std::string& leaf, std::unique_ptr<JournalFile>& file) override {
        return open_file(leaf, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr, file);
    }

    SystemError open_named(std::unique_ptr<JournalFile>& file) override {
        Handle opened;
        const DWORD error = retried(
            [&] {
                opened =
                    Handle(::CreateFileW(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
                return error_unless(static_cast<bool>(opened));
            },
            Place{&name_});
        if (error == 0) {
            file = std::make_unique<HandleFile>(std::move(opened));
        }
        return error;
    }

    SystemError rename(const std::string& from, const std::string& to) noexcept override {
        try {
            const std::wstring source = path_of(from);
            const std::wstring target = path_of(to);
            return retried(
                [&] {
                    return error_unless(
                        ::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0);
                },
                Place{&target});
        } catch (...) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }

    SystemError link(const std::string& from, const std::string& to) noexcept override {
        try {
            const std::wstring source = path_of(from);
            const std::wstring target = path_of(to);
            const DWORD error = retried(
                [&] {
                    return error_unless(
                        ::CreateHardLinkW(target.c_str(), source.c_str(), nullptr) != 0);
                },
                Place{&target});
            // FAT and some network shares give a file no second name: the name's journal is
            // then kept alone.
            const bool unsupported = error == ERROR_INVALID_FUNCTION ||
                                     error == ERROR_NOT_SUPPORTED || error == ERROR_TOO_MANY_LINKS;
            return unsupported ? ERROR_ACCESS_DENIED : error;
        } catch (...) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }

    SystemError remove(const std::string& leaf) noexcept override {
        try {
            const std::wstring path = path_of(leaf);
            return retried([&] { return error_unless(::DeleteFileW(path.c_str()) != 0); },
                           Place{&path});
        } catch (...) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }

    // A move made with MOVEFILE_WRITE_THROUGH is on disk when it returns, and the file
    // systems keep their own journal of names; a folder cannot be flushed by a user here.
    SystemError flush() noexcept override { return 0; }

    Refusal refusal(SystemError error) const noexcept override {
        switch (error) {
            case 0:
                return Refusal::none;
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
                return Refusal::missing;
            case ERROR_FILE_EXISTS:
            case ERROR_ALREADY_EXISTS:
                return Refusal::exists;
            case ERROR_ACCESS_DENIED:
            // A file system that gives files no second name (FAT) or no more of them.
            case ERROR_NOT_SUPPORTED:
            case ERROR_INVALID_FUNCTION:
            case ERROR_TOO_MANY_LINKS:
                return Refusal::refused;
            default:
                return Refusal::other;
        }
    }

    const std::string& leaf() const noexcept override { return leaf_; }
    std::string shown(const std::string& leaf) const override { return path_ + leaf; }

  private:
    std::wstring path_of(const std::string& leaf) const {
        return windows::usable_name(windows::wide(path_ + leaf));
    }

    SystemError open_file(const std::string& leaf, DWORD access, DWORD how, DWORD attributes,
                          SECURITY_ATTRIBUTES* security, std::unique_ptr<JournalFile>& file) {
        const std::wstring path = path_of(leaf);
        Handle opened;
        // Moved and removed while open: the journal is given its name once whole.
        const DWORD error = retried(
            [&] {
                opened =
                    Handle(::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                         security, how, attributes, nullptr));
                return error_unless(static_cast<bool>(opened));
            },
            Place{});
        if (error == 0) {
            file = std::make_unique<HandleFile>(std::move(opened));
        }
        return error;
    }

    std::wstring name_;
    std::string path_;  // the folder part, with its separator
    std::string leaf_;
};

}  // namespace

std::unique_ptr<JournalFolder> journal_folder(const std::string& name) {
    return std::make_unique<Folder>(name);
}

}  // namespace freshsig::platform
