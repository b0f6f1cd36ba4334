#pragma once

#include "parlox/util/result.hpp"

#include <string>

namespace parlox::test {

// The failure text of a result, or "" when it succeeded, so a test compares texts in one
// expression.
template <typename T> std::string error_of(const Result<T>& result) {
    return result ? std::string() : result.error();
}

} // namespace parlox::test
