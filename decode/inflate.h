// What a step of inflating deflate data gives, for gzip's members and a
// zip's entry alike.
#pragma once

#include <cstddef>

struct inflate_step {
  std::size_t taken; // bytes of input
  std::size_t given; // bytes of text
  bool ended;        // the deflate data (and a member's trailer) is over
  bool failed;       // it is damaged
  // Of the bytes taken, in this step or those before, how many, at the
  // end, lie behind the deflate data: an inflate that reads ahead.
  std::size_t ahead = 0;
};
