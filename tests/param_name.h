// Test names for tables of cases, made from each case's description.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

// Names a parameterised test after the case's name member.
struct case_name {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
      name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
  }
};
