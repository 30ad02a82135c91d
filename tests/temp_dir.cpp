#include "tests/temp_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace freshsig::test {

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "freshsig-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    // Tests may take away permissions; give them back so that everything can go.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

namespace {
constexpr uid_t nobody = 65534;
}

Unprivileged::Unprivileged(const TempDir& dir) {
    if (::geteuid() != 0) {
        return;
    }
    if (::chown(dir.path().c_str(), nobody, nobody) != 0 || ::setegid(nobody) != 0 ||
        ::seteuid(nobody) != 0) {
        throw std::runtime_error("cannot drop privileges");
    }
    dropped_ = true;
}

Unprivileged::~Unprivileged() {
    if (dropped_ && (::seteuid(0) != 0 || ::setegid(0) != 0)) {
        std::abort();  // the rest of the run would not be what it claims to be
    }
}

std::string read_bytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + name);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& name, std::string_view bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + name);
    }
}

}  // namespace freshsig::test
