// The program's texts that recur in the tests and the fuzz target, written out once.
#pragma once

#include <algorithm>
#include <string>

namespace addrtrans_test {

inline const std::string kMenu = "\n1. Paging\n2. Segmentation\n3. Exit\nEnter choice: ";
inline const std::string kWrongChoice = "Invalid choice\n";
inline const std::string kBadWord = "Invalid! Enter a whole number from -2147483648 to 2147483647.\n";
inline const std::string kPaging =
    "\n--- PAGING ---\nEnter page size: Enter number of pages: Enter frame number for each page:\n";
inline const std::string kAddress = "Enter logical address: ";
inline const std::string kSegmentation =
    "\n--- SEGMENTATION ---\nEnter number of segments: Enter base and limit for each segment:\n";
inline const std::string kAskSegment = "Enter segment number: Enter offset: ";

// The last bytes of a long text, as much of it as there is, for a failure message.
inline std::string tail(const std::string& text, std::size_t n) {
  return text.substr(text.size() - std::min(n, text.size()));
}

}  // namespace addrtrans_test
