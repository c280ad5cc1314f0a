// Parameterised cases here carry a `what`, which names them in test names.
#pragma once

#include <gtest/gtest.h>

#include <string>

template <class Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
    return info.param.what;
}
