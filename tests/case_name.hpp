// Parameterised cases here carry a `what`, which names them: in test names
// (caseName, given to INSTANTIATE_TEST_SUITE_P), and wherever GoogleTest
// prints a case, as in a failure's "where GetParam() = ...".
#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <ostream>
#include <string>

template <class Case>
concept NamedCase = requires(const Case& c) {
    { c.what } -> std::convertible_to<const char*>;
};

template <NamedCase Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
    return info.param.what;
}

namespace cases {

// GoogleTest looks for a PrintTo only in the case's own namespace, so a test
// file brings this one there: `using cases::PrintTo;`. Constrained, it is
// chosen over GoogleTest's own catch-all, which would print the raw bytes.
template <NamedCase Case>
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.what;
}

}  // namespace cases
