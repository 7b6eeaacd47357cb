// The exact sum against the model: numbers made from the input's bytes,
// written in the forms the number rule reads, added to one sum and to two
// parts added up in the other order.
#include "decimal_model.h"
#include "fieldsum/decimal_sum.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Input bytes drive number_of, which builds each number twice: as a model value and as the text
// spelled from it. The fuzz loop gives the value to the model and the text to the sums, then
// compares their formatted results. Past its end the input reads as zeros, so a number cut short
// is still completed.
struct bytes {
  const std::uint8_t* data;
  std::size_t size;
  int next() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
};

model::written number_of(bytes& in) {
  model::written w;
  model::number& n = w.value;
  const int form = in.next();
  n.negative = form & 1;
  const int whole = in.next() % 40;
  const int fraction = in.next() % 40;
  for (int i = 0; i < whole; ++i)
    n.whole += static_cast<char>('0' + in.next() % 10);
  for (int i = 0; i < fraction; ++i)
    n.fraction += static_cast<char>('0' + in.next() % 10);
  // With no digit on either side of the point the text would hold no number.
  if (n.whole.empty() && n.fraction.empty()) n.whole = "0";
  if (form & 2) n.exponent = (in.next() << 8 | in.next()) % 1300 - 650;
  std::string& t = w.text;
  if (form & 4) t += ' ';
  t += n.negative ? "-" : (form & 8) ? "+" : "";
  t += n.whole;
  if (!n.fraction.empty() || (form & 16)) t += "." + n.fraction;
  if (n.exponent != 0 || (form & 32)) {
    // form is at most 255, so its top two bits index the four letters: 0x80 gives 2, a 'd'.
    t += "eEdD"[form >> 6];
    t += n.exponent < 0 ? "-" : "";
    t += std::to_string(std::abs(n.exponent));
  }
  return w;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  bytes in{data, size};
  model::decimal_total expected;
  decimal_sum whole;
  decimal_sum parts[2];
  decimal_sum::quick_total run;
  while (in.size > 0) {
    const bool second = in.next() & 1;
    model::written w = number_of(in);
    expected.add(w.value);
    const char* text = w.text.data();
    whole.add(text, text + w.text.size(), run);
    parts[second].add(text, text + w.text.size());
  }
  // Every add to whole was also handed run, so run goes into whole before the total is formatted.
  whole.add_whole(run);
  decimal_sum from_parts;
  from_parts.add(parts[1]);
  from_parts.add(parts[0]);
  bool in_range = false;
  const std::string sum = expected.text(&in_range);
  char got[SUM_TEXT_SIZE];
  if (whole.format(got) != in_range || sum != got) std::abort();
  if (from_parts.format(got) != in_range || sum != got) std::abort();
  return 0;
}
