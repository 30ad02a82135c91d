// What the tests of the built program share: a fresh folder with a quotes file and a basic
// signature, and checks of what a run left behind.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/run_tool.h"
#include "tests/temp_dir.h"

namespace freshsig::test {

using Names = std::vector<std::string>;

inline const std::string marker = "<!-- QUOTE HERE -->";
inline const std::string basic_txt = "Jo Bloggs\r\n" + marker + "\r\n";
inline const std::string basic_rtf = "{\\rtf1\\ansi Jo Bloggs\\par\r\n" + marker + "\r\n\\par}\r\n";
inline const std::string basic_htm =
    "<html><body><p>Jo Bloggs</p>\r\n<p>\r\n" + marker + "\r\n</p></body></html>\r\n";

inline std::string usage() {
    const std::string name = tool_name();
    return name + ", version 3.1, puts a random quote into an e-mail signature\r\n" +
           "Not enough actual parameters.\r\n" + "Usage: " + name +
           " QUOTESFILE BASICFILE RESULTFILE\r\n";
}

class ToolTest : public ::testing::Test {
  public:
    void SetUp() override {
        write("quotes.txt", "Tom & Jerry {say} \"caf\xc3\xa9\" <now>\n");
        write("sig.TXT", basic_txt);
        write("sig.RTF", basic_rtf);
        write("sig.HTM", basic_htm);
    }

    void write(const std::string& name, const std::string& bytes) {
        write_bytes(dir / name, bytes);
    }
    std::string read(const std::string& name) { return read_bytes(dir / name); }
    bool exists(const std::string& name) { return std::filesystem::exists(dir / name); }

    Outcome run(const Names& args, Launch launch = {}) {
        launch.folder = dir.path().string();
        return run_tool(args, launch);
    }

    void expect_failure(const Outcome& outcome, const std::string& class_name,
                        const std::string& message) {
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        if (tool_is_windows()) {
            // The report went to a message box; its text is checked where it is built.
            EXPECT_EQ(outcome.err, "");
            return;
        }
        const std::string head = "Exception " + class_name + " in module " + tool_name() + " at ";
        ASSERT_TRUE(outcome.err.starts_with(head)) << outcome.err;
        const std::string address = outcome.err.substr(head.size(), 8);
        EXPECT_EQ(address.size(), 8u);
        EXPECT_EQ(address.find_first_not_of("0123456789ABCDEF"), std::string::npos) << address;
        EXPECT_EQ(outcome.err.substr(head.size() + 8), ".\n" + message + ".\n");
    }

    // No temporary and no journal of a rewrite in place (.NAME.freshsig-journal).
    void expect_no_temporaries() {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
            EXPECT_FALSE(is_ours(entry.path().filename().string())) << entry.path();
        }
    }

    // A temporary or a journal that a run made.
    static bool is_ours(const std::string& name) {
        return name.starts_with(".freshsig") || name.find(".freshsig-journal") != std::string::npos;
    }

    // The old content that a journal keeps, or nothing where the file is no whole journal.
    std::optional<std::string> journal_content(const std::string& name) {
        if (!exists(name)) {
            return std::nullopt;
        }
        const std::string journal = read(name);
        const auto number = [&](std::size_t at) {
            std::uint64_t value = 0;
            for (int i = 7; i >= 0; --i) {
                value = value << 8 | static_cast<unsigned char>(journal[at + i]);
            }
            return value;
        };
        if (journal.size() < 72 || !journal.starts_with("fsjour3\n")) {
            return std::nullopt;
        }
        // The header, a table of two digests for each block (4 KiB, cut at either end), its
        // digest, the old content.
        const std::uint64_t header = number(8);
        const std::uint64_t old_size = number(16);
        const std::uint64_t new_size = number(24);
        const std::uint64_t most = std::max(old_size, new_size);
        const std::uint64_t least = std::min(old_size, new_size);
        const std::uint64_t blocks =
            (most + 4095) / 4096 + (least != most && least % 4096 != 0 ? 1 : 0);
        const std::uint64_t content = header + 16 * blocks + 8;
        if (journal.size() != content + old_size) {
            return std::nullopt;
        }
        return journal.substr(content);
    }

    TempDir dir;
};

}  // namespace freshsig::test
