// A fresh folder per test, removed with everything in it afterwards, and whole-file helpers.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace freshsig::test {

class TempDir {
  public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const noexcept { return path_; }
    // The full name of a file in the folder.
    std::string operator/(std::string_view name) const { return (path_ / name).string(); }
    // The names in the folder, sorted.
    std::vector<std::string> names() const;

  private:
    std::filesystem::path path_;
};

// Drops root's privileges for as long as it lives, handing the folder to an ordinary user, so
// that permission checks apply as they do for the tool's users. Does nothing for others.
class Unprivileged {
  public:
    explicit Unprivileged(const TempDir& dir);
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;
    ~Unprivileged();

  private:
    bool dropped_ = false;
};

std::string read_bytes(const std::string& name);
void write_bytes(const std::string& name, std::string_view bytes);

}  // namespace freshsig::test
