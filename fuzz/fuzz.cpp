// A libFuzzer target over the whole program. Each input is one session's standard input: the
// program's own source is compiled in with its main renamed, standard input and output are files
// in memory, and after every run the output is checked for what must hold whatever the input:
//   - the status is 0 exactly when the session ended at the menu (choice 3, or the end of input
//     there), and 1 otherwise;
//   - the output holds only printable ASCII and line breaks;
//   - every dialogue that was answered in full ends in one report or one rejection line, and one
//     cut short by the end of input ends in neither;
//   - every word that the program took has the value that a plain reading of the input (after a
//     byte-order mark at its very start) gives, in the same order, and a session that ended at
//     the end of input took every word there was.
// A broken invariant aborts, which libFuzzer reports as a crash with the input that caused it.
// A run that does not end is caught by libFuzzer's -timeout.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/reference_reader.h"

namespace {
// Every word the program took, as it took it.
struct Taken {
  int kind;
  std::int32_t value;
};
std::vector<Taken> taken;
}  // namespace

#define ADDRTRANS_WATCH_WORD(word) taken.push_back({static_cast<int>((word).kind), (word).value})
#include "../tests/files.h"
#include "../tests/program_in_process.h"
#include "../tests/texts.h"

namespace {

using addrtrans_test::kMenu;
using addrtrans_test::kWrongChoice;

[[noreturn]] void broken(const char* what, std::string_view output) {
  std::fprintf(stderr, "invariant broken: %s\n--- output (%zu bytes), last 600:\n%s\n---\n", what, output.size(),
               std::string(output.substr(output.size() > 600 ? output.size() - 600 : 0)).c_str());
  std::abort();
}

using addrtrans_test::contents;
using addrtrans_test::memory_file;

// How many of the lines that end a dialogue the text holds.
int closing_lines(std::string_view text) {
  int n = 0;
  for (const std::string_view line : {"\nPhysical Address: ", "Invalid! Page ", "Invalid! Segment ",
                                      "Segmentation Fault! Offset ", "Invalid! Not enough memory"}) {
    for (std::size_t at = text.find(line); at != std::string_view::npos; at = text.find(line, at + 1)) {
      ++n;
    }
  }
  return n;
}

// Whether text is exactly pattern, where each '#' in the pattern stands for an integer.
bool matches(std::string_view text, std::string_view pattern) {
  std::size_t t = 0;
  for (const char p : pattern) {
    if (p != '#') {
      if (t == text.size() || text[t] != p) {
        return false;
      }
      ++t;
      continue;
    }
    if (t < text.size() && text[t] == '-') {
      ++t;
    }
    const std::size_t digits = t;
    while (t < text.size() && text[t] >= '0' && text[t] <= '9') {
      ++t;
    }
    if (t == digits) {
      return false;
    }
  }
  return t == text.size();
}

// The text ends with one of the lines that end a dialogue. A rejection follows the last prompt
// on its line; a report's last line is a line of its own.
bool ends_with_closing_line(std::string_view text) {
  for (const std::string_view pattern :
       {"\nPhysical Address: #\n", "Invalid! Page # does not exist.\n", "Invalid! Page size must not be 0.\n",
        "Invalid! Segment # does not exist.\n", "Segmentation Fault! Offset # exceeds limit #.\n"}) {
    const std::size_t at = text.rfind(pattern.substr(0, pattern.find_first_of("#.")));
    if (at != std::string_view::npos && matches(text.substr(at), pattern)) {
      return true;
    }
  }
  return false;
}

void check_words(std::string_view in, std::string_view out) {
  // A byte-order mark at the very start is skipped, as white space would be.
  if (in.starts_with("\xEF\xBB\xBF")) {
    in.remove_prefix(3);
  }
  const auto words = addrtrans_test::reference_words(in);
  std::size_t n = 0;
  for (; n < taken.size() && taken[n].kind != Word::kEnd; ++n) {
    if (n == words.size()) {
      broken("the program took a word after the last", out);
    }
    const bool number = taken[n].kind == Word::kNumber;
    if (number != words[n].has_value() || (number && taken[n].value != *words[n])) {
      broken("the program took a word with another value than the plain reading gives", out);
    }
  }
  if (n + 1 < taken.size()) {
    broken("the program read on after the end of input", out);
  }
  if (n < taken.size() && n != words.size()) {
    broken("the program met the end of input before the last word", out);
  }
}

void check(std::string_view out, int status) {
  for (const char c : out) {
    if (c != '\n' && (c < ' ' || c > '~')) {
      broken("a byte that is neither printable ASCII nor a line break", out);
    }
  }
  const bool at_menu = out.ends_with(kMenu) || (out.ends_with("\n") && out.substr(0, out.size() - 1).ends_with(kMenu));
  if (status != (at_menu ? 0 : 1)) {
    broken(at_menu ? "status is not 0 after a session that ended at the menu"
                   : "status is not 1 after a session cut short",
           out);
  }
  if (!out.starts_with(kMenu)) {
    broken("the output does not begin with the menu", out);
  }
  // What follows each menu is the answer to one choice: a wrong choice, or a dialogue that the
  // next menu shows was answered in full, or, last of all, one that the end of input cut short.
  std::size_t from = kMenu.size();
  while (from < out.size()) {
    const std::size_t next = out.find(kMenu, from);
    const std::string_view answer =
        out.substr(from, next == std::string_view::npos ? std::string_view::npos : next - from);
    const bool dialogue = answer.starts_with("\n--- PAGING ---\n") || answer.starts_with("\n--- SEGMENTATION ---\n");
    if (dialogue && next != std::string_view::npos) {
      if (closing_lines(answer) != 1 || !ends_with_closing_line(answer)) {
        broken("a dialogue answered in full does not end in exactly one report or rejection", out);
      }
    } else if (dialogue) {
      const bool out_of_memory = answer.find("Invalid! Not enough memory") != std::string_view::npos;
      if (!out_of_memory && (closing_lines(answer) != 0 || !answer.ends_with(": \n"))) {
        broken("a dialogue cut short has a report or does not end its prompt's line", out);
      }
    } else if (answer != kWrongChoice && answer != "\n") {
      broken("the menu was answered by something else than a dialogue or \"Invalid choice\"", out);
    }
    if (next == std::string_view::npos) {
      break;
    }
    from = next + kMenu.size();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int in_fd = memory_file("stdin");
  static const int out_fd = memory_file("stdout");
  static const bool wired = dup2(in_fd, STDIN_FILENO) >= 0 && dup2(out_fd, STDOUT_FILENO) >= 0;
  if (!wired) {
    std::perror("dup2");
    std::exit(1);
  }
  if (ftruncate(in_fd, 0) != 0 || pwrite(in_fd, data, size, 0) != static_cast<ssize_t>(size) ||
      lseek(in_fd, 0, SEEK_SET) != 0 || ftruncate(out_fd, 0) != 0 || lseek(out_fd, 0, SEEK_SET) != 0) {
    std::perror("preparing the session's files");
    std::exit(1);
  }
  start_new_session();
  taken.clear();

  const int status = addrtrans_main();
  const std::string out = contents(out_fd);
  check(out, status);
  check_words(std::string_view(reinterpret_cast<const char*>(data), size), out);
  return 0;
}
