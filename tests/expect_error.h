#pragma once

#include <gtest/gtest.h>

#include <string>

namespace freshsig::test {

// Runs action and expects it to raise exactly E with exactly message.
template <class E, class Action>
void expect_error(Action&& action, const std::string& message) {
    try {
        action();
        ADD_FAILURE() << "expected " << message;
    } catch (const E& error) {
        EXPECT_EQ(error.what(), message);
    }
}

}  // namespace freshsig::test
