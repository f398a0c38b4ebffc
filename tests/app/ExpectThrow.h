#pragma once

#include <exception>
#include <string>

#include <gtest/gtest.h>

namespace AppTests {

/// Passes when `call` throws exactly the exception type E (or a subclass) with
/// the given message.
template <typename E, typename F>
::testing::AssertionResult ThrowsWith(F&& call, const std::string& message) {
    try {
        call();
    } catch (const E& e) {
        if (e.what() == message) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "message was \"" << e.what() << "\", expected \"" << message << "\"";
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << "wrong exception type, message \"" << e.what() << "\"";
    }
    return ::testing::AssertionFailure() << "nothing was thrown, expected \"" << message << "\"";
}

} // namespace AppTests
