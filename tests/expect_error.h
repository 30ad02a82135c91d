#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace freshsig::test {

// Runs action and expects it to raise exactly E with exactly message (and, given, the system's
// code behind it).
template <class E, class Action>
void expect_error(Action&& action, const std::string& message,
                  std::optional<unsigned long> system_code = {}) {
    try {
        action();
        ADD_FAILURE() << "expected " << message;
    } catch (const E& error) {
        EXPECT_EQ(error.what(), message);
        if (system_code) {
            EXPECT_EQ(error.system_code(), *system_code) << message;
        }
    }
}

}  // namespace freshsig::test
