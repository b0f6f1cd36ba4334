#pragma once

#include "parlox/util/result.hpp"

#include <string>

namespace parlox::test {

// The error text of a result, or the empty string when it succeeded, so one expectation
// checks both.
template <typename T> std::string error_of(const Result<T>& result) {
    return result ? std::string() : result.error();
}

} // namespace parlox::test
