// The words of an input as a plain, obviously right reading takes them: the input is split at
// white space, and a word is a number when it is an optional sign and one or more decimal digits
// whose value lies in the 32-bit range. The tests of the fast reader and the fuzz target check
// the program's reading against it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace addrtrans_test {

inline std::optional<std::int32_t> reference_number(std::string_view word) {
  const bool negative = word.starts_with('-');
  if (word.starts_with('-') || word.starts_with('+')) {
    word.remove_prefix(1);
  }
  if (word.empty() || word.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  word.remove_prefix(std::min(word.find_first_not_of('0'), word.size() - 1));  // keeps one digit
  const long long magnitude = word.size() > 10 ? -1 : std::stoll(std::string(word));
  if (magnitude < 0 || magnitude > (negative ? 2147483648LL : 2147483647LL)) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

// Every word in order; std::nullopt for a word that is not a number.
inline std::vector<std::optional<std::int32_t>> reference_words(std::string_view text) {
  constexpr std::string_view kSpace(" \t\n\v\f\r");
  std::vector<std::optional<std::int32_t>> words;
  for (std::size_t at = text.find_first_not_of(kSpace); at != std::string_view::npos;) {
    const std::size_t end = std::min(text.find_first_of(kSpace, at), text.size());
    words.push_back(reference_number(text.substr(at, end - at)));
    at = text.find_first_not_of(kSpace, end);
  }
  return words;
}

}  // namespace addrtrans_test
