// Bytes in memory handed out a window at a time, as freshsig.exe reads a large quotes file, so
// that the reading of windows is tested here at sizes that split lines, line ends and units
// anywhere.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"

namespace freshsig::test {

class ByteWindows final : public platform::ByteSource {
  public:
    // window 0: the whole content in one, as a mapped file.
    explicit ByteWindows(std::string content, std::size_t window = 0)
        : content_(std::move(content)), window_(window ? window : content_.size()) {}

    std::uint64_t size() const noexcept override { return content_.size(); }
    std::size_t window() const noexcept override { return window_; }
    void read(std::uint64_t offset, std::size_t length, platform::BytesReader read) override {
        // A read the scanner should never ask for.
        if (offset + length > content_.size() || length > window_) {
            throw std::logic_error("read past the content or a window");
        }
        read(std::string_view(content_).substr(static_cast<std::size_t>(offset), length));
    }

  private:
    std::string content_;
    std::size_t window_;
};

}  // namespace freshsig::test
