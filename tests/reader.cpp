// The number reader itself, through the real input path: the program's source is compiled in,
// standard input is a socket that hands over exactly one given block per read, and every word
// read is checked against the plain reading of the same bytes.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "files.h"
#include "program_in_process.h"
#include "reference_reader.h"

namespace addrtrans_test {
namespace {

using Blocks = std::vector<std::string>;
using Words = std::vector<std::optional<std::int32_t>>;

// How the blocks reach the reader: all of them before it starts, or one at each tick of a timer,
// whose signal, caught by a handler installed without SA_RESTART, interrupts the read that waits
// for the block (it fails with EINTR). Neither needs a second thread or process, which hang under
// qemu-i386, where these tests run for i686.
enum class Feed { kAtOnce, kOnTimerTicks };

// The timer's side: the handler sends the next block, and after the last one closes the socket.
struct TimerFeed {
  const Blocks* blocks = nullptr;
  std::size_t next = 0;
  int fd = -1;
};
TimerFeed timer_feed;

void send_block(int fd, const std::string& block) {
  if (block.empty() || send(fd, block.data(), block.size(), 0) != static_cast<ssize_t>(block.size())) {
    std::abort();  // an empty message would read as the end of input
  }
}

void on_tick(int /*signal*/) {
  if (timer_feed.next < timer_feed.blocks->size()) {
    send_block(timer_feed.fd, (*timer_feed.blocks)[timer_feed.next++]);
  } else if (timer_feed.fd >= 0) {
    close(timer_feed.fd);
    timer_feed.fd = -1;
  }
}

// Reads every word of the blocks with the program's reader, one block per read: each block is
// one message of a sequenced-packet socket, so no read can join two.
Words read_with_the_program(const Blocks& blocks, Feed feed = Feed::kAtOnce) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0 || dup2(fds[0], STDIN_FILENO) < 0) {
    std::perror("socketpair");
    std::abort();
  }
  close(fds[0]);
  struct sigaction before {};
  if (feed == Feed::kAtOnce) {
    for (const std::string& block : blocks) {
      send_block(fds[1], block);
    }
    close(fds[1]);
  } else {
    timer_feed = {&blocks, 0, fds[1]};
    struct sigaction action {};
    action.sa_handler = on_tick;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART
    sigaction(SIGALRM, &action, &before);
    const itimerval every_10ms{{0, 10000}, {0, 10000}};
    setitimer(ITIMER_REAL, &every_10ms, nullptr);
  }
  start_new_session();
  Words words;
  for (Word word = next_word(); word.kind != Word::kEnd; word = next_word()) {
    words.push_back(word.kind == Word::kNumber ? std::optional(word.value) : std::nullopt);
  }
  if (feed == Feed::kOnTimerTicks) {
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &before, nullptr);
  }
  return words;
}

std::string shown(const Blocks& blocks) {
  std::string text;
  for (const std::string& block : blocks) {
    text += text.empty() ? "[" : "] [";
    for (const char c : block) {
      if (c >= ' ' && c <= '~' && c != '\\') {
        text += c;
      } else {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
        text += escaped;
      }
    }
  }
  return text + "]";
}

// True when the program reads the blocks as the reference reads their bytes; a failure names the
// blocks.
testing::AssertionResult reads_as_the_reference(const Blocks& blocks) {
  std::string all;
  for (const std::string& block : blocks) {
    all += block;
  }
  if (read_with_the_program(blocks) == reference_words(all)) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "misread, in blocks of one read each: " << shown(blocks);
}

// The words that a fast reader could misread. The bytes next to '0' and '9' and those that are
// not ASCII stand after a digit, before one, alone, and after eight and nine digits, where the
// first and the second eight-byte load of a word end.
std::vector<std::string> hard_words() {
  std::vector<std::string> words = {"0",
                                    "-0",
                                    "+0",
                                    "00000000000000000000000000000042",
                                    "2147483647",
                                    "2147483648",
                                    "-2147483648",
                                    "-2147483649",
                                    "4294967296",
                                    "9223372036854775808",
                                    "99999999999999999999",
                                    "12345678901234567890",
                                    "+",
                                    "-",
                                    "+-1",
                                    "1-",
                                    "12abc"};
  for (int k = 0; k <= 4; ++k) {
    words.push_back("1844674407370955161" + std::to_string(6 + k));  // 2^64 + k
  }
  const std::string digits = "98765432109";
  for (std::size_t n = 1; n <= digits.size(); ++n) {
    for (const char* sign : {"", "-", "+"}) {
      words.push_back(sign + digits.substr(0, n));
    }
  }
  for (const char b : {'/', ':', '@', '\x7f', '\x80', '\xff', '\0'}) {
    const std::string byte(1, b);
    for (const std::string& word :
         {"1" + byte, byte + "1", byte, "12345678" + byte, "123456789" + byte, "-1234567890" + byte}) {
      words.push_back(word);
    }
  }
  return words;
}

// Each word stands between two others, with 20 blanks behind it: the reader sees it whole and
// with room to spare, so the eight-digit path reads it.
TEST(Reader, WordInTheMiddleOfABlock) {
  for (const std::string& word : hard_words()) {
    EXPECT_TRUE(reads_as_the_reference({"5 " + word + std::string(20, ' ') + "6\n"}));
  }
}

// The block ends 1 to 17 bytes after the word's first byte: the word lies near the end of what
// was read, or runs on into the next read.
TEST(Reader, WordNearTheEndOfABlock) {
  for (const std::string& word : hard_words()) {
    const std::string text = "5 " + word + " 6" + std::string(20, ' ') + "7";
    for (std::size_t k = 1; k <= 17; ++k) {
      const std::size_t cut = std::min(2 + k, text.size() - 1);
      EXPECT_TRUE(reads_as_the_reference({text.substr(0, cut), text.substr(cut)}));
    }
  }
}

// An earlier, longer block leaves its bytes in the buffer behind a shorter one: a reader that
// looked past the bytes of the last read would take them for the word's own, or for its end.
TEST(Reader, WordBeforeStaleBytesOfALongerBlock) {
  std::string twelves;
  while (twelves.size() < 64) {
    twelves += "12 ";
  }
  for (const std::string& longer : {twelves, "1 " + std::string(62, '8') + " "}) {
    for (const std::string& word : hard_words()) {
      EXPECT_TRUE(reads_as_the_reference({longer, word}));
      EXPECT_TRUE(reads_as_the_reference({longer, "5 " + word}));
      for (std::size_t k = 1; k <= word.size() && k <= 17; ++k) {
        EXPECT_TRUE(reads_as_the_reference({longer, "5 " + word.substr(0, k), word.substr(k) + " 6"}));
      }
    }
  }
}

// Many random inputs, made with a fixed seed so that a failure can be run again: words of digits,
// signs and the bytes next to them, separated by runs of any white space, cut into reads of
// random sizes.
TEST(Reader, RandomInputsInRandomReads) {
  std::mt19937 random(20261222);
  const auto below = [&random](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  const std::string letters = "0123456789000000000011111111119999999999+-/:@x\x7f\x80\xff";
  const std::string spaces = " \t\n\v\f\r    ";
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (std::size_t words = 1 + below(12); words > 0; --words) {
      for (std::size_t n = 1 + below(below(4) == 0 ? 24 : 12); n > 0; --n) {
        text += letters[below(letters.size())];
      }
      for (std::size_t n = below(3) == 0 ? 0 : 1 + below(24); n > 0; --n) {
        text += spaces[below(spaces.size())];
      }
      text += words > 1 && text.back() != ' ' ? " " : "";
    }
    Blocks blocks;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t n = 1 + below(below(4) == 0 ? 64 : 20);
      blocks.push_back(text.substr(at, n));
      at += n;
    }
    ASSERT_TRUE(reads_as_the_reference(blocks)) << "round " << round;
  }
}

// Each block comes while the reader waits for it, with a signal that interrupts the wait: the
// reader reads again, and takes the same words as from an uninterrupted run.
TEST(Reader, ReadInterruptedBySignals) {
  const Blocks blocks = {"1 4 ", "3 5 2", " 7 9\n", "3\n"};
  EXPECT_EQ(read_with_the_program(blocks, Feed::kOnTimerTicks), (Words{1, 4, 3, 5, 2, 7, 9, 3}));
  EXPECT_FALSE(read_or_write_failed) << "a read was taken as failed";
}

// Writes that end just before, at and just past the end of the output buffer: every byte goes
// out once, in order, and none is written past the buffer.
TEST(Output, WritesAroundTheEndOfTheBuffer) {
  constexpr std::string_view kText = "0123456789";
  const std::string filler(kBufferSize, '.');
  for (std::size_t room = kText.size() - 1; room <= kText.size() + 1; ++room) {
    const int file = memory_file("stdout");
    const int saved = dup(STDOUT_FILENO);
    ASSERT_GE(dup2(file, STDOUT_FILENO), 0);
    start_new_session();
    put(std::string_view(filler).substr(0, kBufferSize - room));
    put(kText);
    put(kText);
    flush_output();
    dup2(saved, STDOUT_FILENO);
    close(saved);
    EXPECT_EQ(contents(file), filler.substr(0, kBufferSize - room) + std::string(kText) + std::string(kText))
        << "with " << room << " bytes of room";
    close(file);
  }
}

// A byte-order mark as the very first bytes is skipped, even when the reads cut it up; anywhere
// else, or cut short, its bytes are part of a word.
TEST(Reader, ByteOrderMarkOnlyAtTheStart) {
  const std::string mark = "\xEF\xBB\xBF";
  const struct {
    Blocks blocks;
    Words words;
  } cases[] = {
      {{mark + "12 7"}, {12, 7}},
      {{"\xEF", "\xBB", "\xBF", "12 7"}, {12, 7}},
      {{"\xEF\xBB",
        "\xBF"
        "12 7"},
       {12, 7}},
      {{mark}, {}},
      {{mark + mark + "12"}, {std::nullopt}},
      {{"5 " + mark + "12"}, {5, std::nullopt}},
      {{"5 ", mark + "12"}, {5, std::nullopt}},
      {{"\xEF\xBB", "12"}, {std::nullopt}},
      {{"\xEF\xBB"}, {std::nullopt}},
      {{" " + mark + "12"}, {std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_with_the_program(c.blocks), c.words) << shown(c.blocks);
  }
}

}  // namespace
}  // namespace addrtrans_test
