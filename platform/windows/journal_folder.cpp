// The folder of a name, as its journal needs it on Windows: looked for by one look at its
// attributes; hidden; moved into place with the move on disk.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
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

// A name as the program's names are (the ANSI code page, as wide() reads them).
std::string narrow(const wchar_t* name) {
    const int size = ::WideCharToMultiByte(CP_ACP, 0, name, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(size, 1)), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, name, -1, out.data(), size, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

// The run's user, as its token tells (TOKEN_USER); empty where it cannot be told.
std::vector<unsigned char> token_user() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    const Handle owned(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, user.data(), size, &size)) {
        return {};
    }
    return user;
}

PSID sid_of(std::vector<unsigned char>& user) noexcept {
    return user.empty() ? nullptr : reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
}

// A user as a report names it: DOMAIN\name, or the SID's text.
std::string account_of(PSID sid) {
    char name[256];
    char domain[256];
    DWORD name_size = sizeof name;
    DWORD domain_size = sizeof domain;
    SID_NAME_USE use{};
    if (::LookupAccountSidA(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
        return domain_size > 0 ? std::string(domain) + "\\" + name : std::string(name);
    }
    LPSTR text = nullptr;
    if (::ConvertSidToStringSidA(sid, &text)) {
        std::string shown(text);
        ::LocalFree(text);
        return shown;
    }
    return "an unknown user";
}

// Whether an entry of the DACL lets someone but user, the system and the administrators
// write; a missing DACL lets anyone.
bool others_may_write(const ACL* dacl, PSID user) noexcept {
    if (!dacl) {
        return true;
    }
    constexpr ACCESS_MASK writes =
        FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL | WRITE_DAC | WRITE_OWNER;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(const_cast<ACL*>(dacl), i, &entry)) {
            return true;
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
            continue;
        }
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if ((allowed->Mask & writes) == 0 || (user && ::EqualSid(sid, user)) ||
            ::IsWellKnownSid(sid, WinLocalSystemSid) ||
            ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) {
            continue;
        }
        return true;
    }
    return false;
}

// A security descriptor that lets only this run's user at a file (its old content may be
// private), not inherited from the folder. Empty where the user cannot be told: the file then
// gets the folder's rights.
class OwnerOnly {
  public:
    OwnerOnly() : user_(token_user()) {
        PSID sid = sid_of(user_);
        if (!sid) {
            return;
        }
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
    std::vector<unsigned char> user_;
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

    Result<bool> exists(const std::string& leaf) noexcept override {
        std::wstring path;
        try {
            path = path_of(leaf);
        } catch (...) {
            return SystemCode{ERROR_NOT_ENOUGH_MEMORY};
        }
        const DWORD error =
            error_unless(::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES);
        if (refusal(SystemCode{error}) == Refusal::missing) {
            return false;
        }
        return error == 0 ? Result<bool>(true) : Result<bool>(SystemCode{error});
    }

    Result<FileIdentity> identity_of(const std::string& leaf) noexcept override {
        try {
            const Handle opened = open_not_following(leaf, FILE_READ_ATTRIBUTES);
            BY_HANDLE_FILE_INFORMATION info{};
            if (!opened || !::GetFileInformationByHandle(opened.get(), &info)) {
                return SystemCode{::GetLastError()};
            }
            return identity(info);
        } catch (...) {
            return SystemCode{ERROR_NOT_ENOUGH_MEMORY};
        }
    }

    Result<std::unique_ptr<JournalFile>> create(const std::string& leaf) override {
        try {
            OwnerOnly owner_only;
            return open_file(leaf, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN,
                             owner_only.get());
        } catch (const std::bad_alloc&) {
            return SystemCode{ERROR_NOT_ENOUGH_MEMORY};
        }
    }

    Result<std::unique_ptr<JournalFile>> open_journal(const std::string& leaf,
                                                      JournalFacts& facts) override {
        facts = JournalFacts{};
        // Never through a reparse point (a link, a junction); a folder opened only to be told.
        Handle opened = open_not_following(leaf, GENERIC_READ | READ_CONTROL);
        if (!opened) {
            const DWORD error = ::GetLastError();
            const DWORD attributes = ::GetFileAttributesW(path_of(leaf).c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES) {
                facts.kind = attributes & FILE_ATTRIBUTE_REPARSE_POINT ? JournalFacts::Kind::link
                             : attributes & FILE_ATTRIBUTE_DIRECTORY   ? JournalFacts::Kind::folder
                                                                     : JournalFacts::Kind::regular;
            }
            return SystemCode{error};
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(opened.get(), &info)) {
            return SystemCode{::GetLastError()};
        }
        facts.kind = info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT ? JournalFacts::Kind::link
                     : info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? JournalFacts::Kind::folder
                     : ::GetFileType(opened.get()) != FILE_TYPE_DISK ? JournalFacts::Kind::special
                                                                     : JournalFacts::Kind::regular;
        facts.links = info.nNumberOfLinks;
        facts.size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
        facts.identity = identity(info);
        PSID owner = nullptr;
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        const DWORD looked = ::GetSecurityInfo(
            opened.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
            &owner, nullptr, &dacl, nullptr, &descriptor);
        std::vector<unsigned char> user = token_user();
        if (looked == ERROR_SUCCESS) {
            facts.ours = owner && sid_of(user) && ::EqualSid(owner, sid_of(user));
            facts.others_write = others_may_write(dacl, sid_of(user));
            facts.owner = owner ? account_of(owner) : "no one";
            ::LocalFree(descriptor);
        } else {
            // A file system without owners (FAT) tells none: anyone there may write any file.
            facts.owner = "no one (the file system keeps no owners)";
        }
        return std::unique_ptr<JournalFile>(std::make_unique<HandleFile>(std::move(opened)));
    }

    Result<std::unique_ptr<JournalFile>> open_named() override {
        Handle opened;
        const DWORD error = retried(
            [&] {
                opened =
                    Handle(::CreateFileW(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
                return error_unless(static_cast<bool>(opened));
            },
            Place{&name_});
        if (error != 0) {
            return SystemCode{error};
        }
        return std::unique_ptr<JournalFile>(std::make_unique<HandleFile>(std::move(opened)));
    }

    Result<std::vector<std::string>> journals() override {
        std::vector<std::string> names;
        WIN32_FIND_DATAW found{};
        const std::wstring pattern = path_of("*");
        HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            return error == ERROR_FILE_NOT_FOUND || error == ERROR_ACCESS_DENIED
                       ? Result<std::vector<std::string>>(std::move(names))
                       : Result<std::vector<std::string>>(SystemCode{error});
        }
        do {
            const std::string leaf = narrow(found.cFileName);
            if (is_journal_name(leaf)) {
                names.push_back(leaf);
            }
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
        return names;
    }

    Status rename(const std::string& from, const std::string& to) noexcept override {
        return status_of(moved(from, to));
    }

    Status link(const std::string& from, const std::string& to) noexcept override {
        return status_of(linked(from, to));
    }

    Status remove(const std::string& leaf) noexcept override {
        try {
            const std::wstring path = path_of(leaf);
            return status_of(retried([&] { return error_unless(::DeleteFileW(path.c_str()) != 0); },
                                     Place{&path}));
        } catch (...) {
            return status_of(ERROR_NOT_ENOUGH_MEMORY);
        }
    }

    // A move made with MOVEFILE_WRITE_THROUGH is on disk when it returns, and the file
    // systems keep their own journal of names; a folder cannot be flushed by a user here.
    Status flush() noexcept override { return Status(); }

    Refusal refusal(SystemCode code) const noexcept override {
        switch (code.value) {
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

  private:
    DWORD moved(const std::string& from, const std::string& to) noexcept {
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

    DWORD linked(const std::string& from, const std::string& to) noexcept {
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

  public:
    const std::string& leaf() const noexcept override { return leaf_; }
    std::string shown(const std::string& leaf) const override { return path_ + leaf; }

  private:
    static Status status_of(DWORD error) noexcept {
        return error == 0 ? Status() : Status(SystemCode{error});
    }

    static FileIdentity identity(const BY_HANDLE_FILE_INFORMATION& info) noexcept {
        return {info.dwVolumeSerialNumber,
                static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow,
                info.nNumberOfLinks};
    }

    Handle open_not_following(const std::string& leaf, DWORD access) const {
        const std::wstring path = path_of(leaf);
        return Handle(::CreateFileW(
            path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    }
    std::wstring path_of(const std::string& leaf) const {
        return windows::usable_name(windows::wide(path_ + leaf));
    }

    Result<std::unique_ptr<JournalFile>> open_file(const std::string& leaf, DWORD access, DWORD how,
                                                   DWORD attributes,
                                                   SECURITY_ATTRIBUTES* security) {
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
        if (error != 0) {
            return SystemCode{error};
        }
        return std::unique_ptr<JournalFile>(std::make_unique<HandleFile>(std::move(opened)));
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
