#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vexlorin::testing {

// Runs `fn`, which must throw `Error` with exactly `message`.
template <class Error, class Fn>
void expect_error(Fn&& fn, const std::string& message) {
    try {
        std::forward<Fn>(fn)();
        ADD_FAILURE() << "no error; expected: " << message;
    } catch (const Error& error) {
        EXPECT_EQ(error.what(), message);
    }
}

}  // namespace vexlorin::testing
