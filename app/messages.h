// The texts freshsig shows its user: the usage lines and the failure report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace freshsig::app {

// The title of the window the failure report is shown in, where the system shows one.
inline constexpr const char* failure_title = "Application Error";

// The three usage lines, each ended by CR LF.
std::string usage_text(std::string_view program);

// "Exception CLASS in module PROGRAM at OFFSET." LF, then the message, with a full stop added
// unless it is empty or already ends with one.
std::string failure_report(std::string_view class_name, std::string_view program,
                           std::uint32_t code_offset, std::string_view message);

}  // namespace freshsig::app
