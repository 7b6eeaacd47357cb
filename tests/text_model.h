// A plain model of the text rules, the field rule and what the programs make
// of them, written from their description and sharing no code with the
// programs: the oracle that the pass is tested against.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace model {

struct line {
  std::string text; // the fields, without the newline
  int length;       // the newline counted as one character
};

struct input {
  std::vector<line> lines; // the records, in order
  bool too_large = false;  // a record too large follows them
  bool marked = false;     // the bytes begin with a UTF-8 byte-order mark
};

// The records that the text rules make of the bytes: nothing behind a
// Ctrl-Z, lines ended by a line feed with a carriage return before it, the
// last line without one, no record longer than 498 characters, and a
// byte-order mark in front of the first one no part of it.
inline input records_of(const std::string& bytes) {
  input in;
  std::string data = bytes.substr(0, bytes.find('\x1A'));
  in.marked = data.starts_with("\xEF\xBB\xBF");
  std::size_t pos = in.marked ? 3 : 0;
  while (pos < data.size()) {
    std::size_t nl = data.find('\n', pos);
    bool newline = nl != std::string::npos;
    std::string text = data.substr(pos, newline ? nl - pos : std::string::npos);
    if (newline && !text.empty() && text.back() == '\r') text.pop_back();
    int length = static_cast<int>(text.size()) + (newline ? 1 : 0);
    if (length > 498) {
      in.too_large = true;
      return in;
    }
    in.lines.push_back({text, length});
    pos = newline ? nl + 1 : data.size();
  }
  return in;
}

// The fields of a record's text: split at every comma.
inline std::vector<std::string> fields_of(const std::string& text) {
  std::vector<std::string> fields;
  std::size_t begin = 0;
  for (;;) {
    std::size_t comma = text.find(',', begin);
    fields.push_back(text.substr(begin, comma - begin));
    if (comma == std::string::npos) return fields;
    begin = comma + 1;
  }
}

enum ending { COMPLETE, TOO_LARGE, TOO_FEW_FIELDS };

struct sum {
  double value = 0.0;
  ending end = COMPLETE;
};

// The values of field `field` of every record added one by one in record
// order, up to the first record that stops the pass.
template <typename Value>
sum sum_of(const std::string& bytes, int field, Value value) {
  input in = records_of(bytes);
  sum got;
  for (const line& l : in.lines) {
    std::vector<std::string> fields = fields_of(l.text);
    if (field < 1 || static_cast<std::size_t>(field) > fields.size()) {
      got.end = TOO_FEW_FIELDS;
      return got;
    }
    const std::string& text = fields[static_cast<std::size_t>(field) - 1];
    got.value += value(text.data(), text.data() + text.size());
  }
  if (in.too_large) got.end = TOO_LARGE;
  return got;
}

struct extract {
  std::string lines;
  ending end = COMPLETE;
};

// For every record, the chosen fields that it has, in the order in which
// they stand in it, joined by commas, as a line.
inline extract extract_of(const std::string& bytes, std::vector<int> numbers,
                          const std::string& newline = "\n") {
  std::sort(numbers.begin(), numbers.end());
  input in = records_of(bytes);
  extract got;
  if (in.marked) got.lines = "\xEF\xBB\xBF";
  for (const line& l : in.lines) {
    std::vector<std::string> fields = fields_of(l.text);
    std::string out;
    bool first = true;
    for (int n : numbers) {
      if (n < 1 || static_cast<std::size_t>(n) > fields.size()) continue;
      if (!first) out += ',';
      out += fields[static_cast<std::size_t>(n) - 1];
      first = false;
    }
    got.lines += out + newline;
  }
  if (in.too_large) got.end = TOO_LARGE;
  return got;
}

} // namespace model
