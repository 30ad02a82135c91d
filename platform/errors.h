// The error classes of freshsig and the failures of the system's files. Each failure is raised
// once, where it happens, as one of these; only the top of the program turns it into the
// failure report. A layer above raises its own failures (the draw's index error) as classes of
// its own, derived from Error.
#pragma once

#include <stdexcept>
#include <string>

namespace freshsig {

class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}

    // The name the failure report shows, e.g. "EFOpenError".
    virtual const char* class_name() const noexcept = 0;

    // The code address of the raise site; the report shows it relative to the load address.
    const void* address() const noexcept { return address_; }
    void set_address(const void* address) noexcept { address_ = address; }

    // The system's own error code behind the failure (errno or GetLastError), 0 where there is
    // none; kept so that tests can tell a full disk from an I/O error.
    unsigned long system_code() const noexcept { return system_code_; }
    void set_system_code(unsigned long code) noexcept { system_code_ = code; }

  private:
    const void* address_ = nullptr;
    unsigned long system_code_ = 0;
};

#define FRESHSIG_ERROR_CLASS(Name)                                         \
    class Name final : public Error {                                      \
      public:                                                              \
        using Error::Error;                                                \
        const char* class_name() const noexcept override { return #Name; } \
    }

FRESHSIG_ERROR_CLASS(EFOpenError);
FRESHSIG_ERROR_CLASS(EFCreateError);
FRESHSIG_ERROR_CLASS(EReadError);
FRESHSIG_ERROR_CLASS(EWriteError);
FRESHSIG_ERROR_CLASS(EOutOfMemory);

#undef FRESHSIG_ERROR_CLASS

// Throws E with the given message, recording address as the raise site.
template <class E>
[[noreturn]] void raise_at(const void* address, const std::string& message,
                           unsigned long system_code = 0) {
    E error(message);
    error.set_address(address);
    error.set_system_code(system_code);
    throw error;
}

// The failures of files and memory, one helper each, so that every text is spelled out once.
// Each records its caller as the raise site, and the system's code behind it where there is one.

[[noreturn, gnu::noinline]] inline void cannot_open(const std::string& name,
                                                    unsigned long system_code = 0) {
    raise_at<EFOpenError>(__builtin_return_address(0), "Cannot open file " + name, system_code);
}

[[noreturn, gnu::noinline]] inline void cannot_create(const std::string& name,
                                                      unsigned long system_code = 0) {
    raise_at<EFCreateError>(__builtin_return_address(0), "Cannot create file " + name, system_code);
}

[[noreturn, gnu::noinline]] inline void read_failed(unsigned long system_code = 0) {
    raise_at<EReadError>(__builtin_return_address(0), "Stream read error", system_code);
}

[[noreturn, gnu::noinline]] inline void write_failed(unsigned long system_code = 0) {
    raise_at<EWriteError>(__builtin_return_address(0), "Stream write error", system_code);
}

// A rewrite's journal of this user that is not what the file's interrupted rewrite can have left
// (the file was replaced or removed since): never written back, left for the user to look at.
[[noreturn, gnu::noinline]] inline void journal_matches_no_file(const std::string& name,
                                                                const std::string& journal) {
    raise_at<EFOpenError>(__builtin_return_address(0),
                          "Cannot open file " + name + ": journal " + journal + " matches no file");
}

// A journal that is not provably this user's and whole (another user's, a link, a FIFO, a
// forged or cut one): never read past its header, never written back, left as it is.
[[noreturn, gnu::noinline]] inline void journal_refused(const std::string& name,
                                                        const std::string& journal,
                                                        const std::string& owner,
                                                        const std::string& why) {
    raise_at<EFOpenError>(__builtin_return_address(0),
                          "Cannot open file " + name + ": journal " + journal +
                              (owner.empty() ? std::string() : " (owner: " + owner + ")") +
                              " is refused: " + why);
}

[[noreturn, gnu::noinline]] inline void out_of_memory() {
    raise_at<EOutOfMemory>(__builtin_return_address(0), "Out of memory");
}

}  // namespace freshsig
