// Faults around the program: broken output, unreadable input, memory running out, and inputs
// far larger than its buffers.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "process.h"
#include "program_in_process.h"
#include "texts.h"

namespace addrtrans_test {
namespace {

using namespace std::chrono_literals;

#ifdef ADDRTRANS_SANITIZED
constexpr bool kSanitized = true;  // the sanitizers' shadow memory needs far more address space
#else
constexpr bool kSanitized = false;
#endif

TEST(BrokenOutput, FullDiskSaysWhyAndIsStatus1) {
  Options options;
  options.out = Stdout::kDevFull;
  options.timeout = 20s;
  const Result r = run("1 4 1 5 1\n3\n", options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.err, "addrtrans: cannot write standard output: No space left on device\n");
  EXPECT_EQ(r.exit_status, 1);
}

// The reader takes one block and leaves while the program still has much to write.
TEST(BrokenOutput, ReaderThatLeavesEndsTheProgram) {
  const RepeatedInput input{"", "4\n", 200000, "3\n"};
  for (const bool ignored : {false, true}) {
    Options options;
    options.out = Stdout::kReaderLeaves;
    options.ignore_sigpipe = ignored;
    options.timeout = 20s;
    const Result r = run(input, options);
    EXPECT_FALSE(r.timed_out);
    if (ignored) {
      EXPECT_EQ(r.exit_status, 1) << "SIGPIPE ignored";
    } else {
      EXPECT_EQ(r.signal, SIGPIPE) << "SIGPIPE at its default";
    }
  }
}

// Once a write has failed, the program takes no more input: the answers still coming wait in
// the pipe. The child is stuck writing, its output pipe full, with all the input sent so far
// read; more input comes; then the reader of its output leaves.
TEST(BrokenOutput, NoInputIsTakenAfterTheWriteFails) {
  int in[2];
  int out[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  const int err = memory_file("stderr");
  std::signal(SIGPIPE, SIG_IGN);  // the test writes to a pipe whose reader may be gone
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Options options;
    options.ignore_sigpipe = true;  // the write fails with EPIPE
    exec_child(in[0], out[1], err, options);
  }
  close(out[1]);
  const auto waiting = [](int fd) {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
  };
  const std::string answers = [] {
    std::string text;
    while (text.size() < 4096) {
      text += "4\n";  // a wrong choice: 64 bytes of output for 2 of input
    }
    return text;
  }();
  ASSERT_EQ(write(in[1], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
  // Stuck once nothing is left to read and the output stops growing.
  int before = -1;
  for (int tries = 0; tries < 200; ++tries) {
    std::this_thread::sleep_for(20ms);
    const int now = waiting(out[0]);
    if (waiting(in[0]) == 0 && now > 0 && now == before) {
      break;
    }
    before = now;
  }
  ASSERT_EQ(waiting(in[0]), 0) << "the first answers were not read";
  ASSERT_EQ(write(in[1], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
  close(out[0]);
  pid_t child = pid;
  EXPECT_EQ(wait_for_exit(child, 10s), 1);
  EXPECT_EQ(waiting(in[0]), static_cast<int>(answers.size())) << "input was taken after the write failed";
  EXPECT_EQ(contents(err), "addrtrans: cannot write standard output: Broken pipe\n");
  if (child > 0) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  close(in[0]);
  close(in[1]);
  close(err);
}

struct Unreadable {
  const char* name;
  Stdin in;
  const char* why;
};
void PrintTo(const Unreadable& c, std::ostream* os) { *os << c.name; }
class UnreadableInput : public testing::TestWithParam<Unreadable> {};

TEST_P(UnreadableInput, SaysWhyAndIsStatus1) {
  Options options;
  options.in = GetParam().in;
  const Result r = run("", options);
  EXPECT_EQ(r.out, kMenu + "\n");
  EXPECT_EQ(r.err, std::string("addrtrans: cannot read standard input: ") + GetParam().why + "\n");
  EXPECT_EQ(r.exit_status, 1);
}
INSTANTIATE_TEST_SUITE_P(Faults, UnreadableInput,
                         testing::Values(Unreadable{"Directory", Stdin::kDirectory, "Is a directory"},
                                         Unreadable{"Closed", Stdin::kClosed, "Bad file descriptor"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A count is only a promise: the table holds what was typed, so a huge count with three
// entries fits in an address space far smaller than the 8 GiB that the count would ask for.
TEST(Memory, HugeCountWithFewEntriesIsNotSizedUpFront) {
  Options options;
  if (!kSanitized) {
    options.address_space = rlim_t{64} << 20;
  }
  const Result r = run("1 4 2147483647 5 2 7", options);
  EXPECT_EQ(r.out, kMenu + kPaging + "  Page 0 -> Frame:   Page 1 -> Frame:   Page 2 -> Frame:   Page 3 -> Frame: \n");
  EXPECT_EQ(r.exit_status, 1);
}

struct Outgrown {
  const char* name;
  RepeatedInput input;
  const char* last_line;
};
void PrintTo(const Outgrown& c, std::ostream* os) { *os << c.name; }
class TableThatOutgrowsTheAddressSpace : public testing::TestWithParam<Outgrown> {};

TEST_P(TableThatOutgrowsTheAddressSpace, EndsWithStatus1) {
  if (kSanitized) {
    GTEST_SKIP() << "an address-space limit cannot be combined with the sanitizers";
  }
  Options options;
  options.address_space = rlim_t{24} << 20;
  options.keep_tail = 4096;
  const Result r = run(GetParam().input, options);
  EXPECT_TRUE(r.out.ends_with(GetParam().last_line)) << tail(r.out, 200);
  EXPECT_EQ(r.exit_status, 1);
}
constexpr std::size_t kEntries = 8 << 20;  // 32 MiB of entries, more than the limit
INSTANTIATE_TEST_SUITE_P(Memory, TableThatOutgrowsTheAddressSpace,
                         testing::Values(Outgrown{"PageTable",
                                                  {"1 4 2147483647 ", "0 ", kEntries, ""},
                                                  " -> Frame: Invalid! Not enough memory for the page table.\n"},
                                         // The base table or the limit table may be the one that finds no memory.
                                         Outgrown{"SegmentTables",
                                                  {"2 2147483647 ", "0 ", kEntries, ""},
                                                  ": Invalid! Not enough memory for the segment table.\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A repeated input of no repeats is its first and last texts, as the memory tests above build on.
TEST(Memory, RepeatedInputOfNoRepeatsIsItsFirstAndLastTexts) {
  const std::string first = kMenu + kWrongChoice;
  Options options;
  options.expected = RepeatedInput{first, "never", 0, kMenu};
  const Result r = run(RepeatedInput{"4\n", "1 ", 0, "3\n"}, options);
  EXPECT_TRUE(r.out_as_expected) << r.out;
  EXPECT_EQ(r.exit_status, 0);
}

// Peak memory is the same for a hundred thousand questions and for a million, and every one of
// the million reports is right: the output is checked whole as it comes, and never held.
TEST(Memory, SoakOfAMillionQuestionsStaysFlat) {
  const std::string questions = "1 256 3 7 8 9 700 2 2 0 100 1000 50 1 49 ";
  const std::string reports =
      kPaging + "  Page 0 -> Frame:   Page 1 -> Frame:   Page 2 -> Frame: " + kAddress +
      "\nPage Number : 2\nOffset      : 188\nFrame Number: 9\nPhysical Address: 2492\n" + kMenu + kSegmentation +
      "  Segment 0 -> Base:   Segment 0 -> Limit:   Segment 1 -> Base:   Segment 1 -> Limit: " + kAskSegment +
      "\nSegment Base  : 1000\nSegment Limit : 50\nOffset        : 49\nPhysical Address: 1049\n" + kMenu;
  long peak[2] = {};
  const std::size_t counts[2] = {100000, 1000000};
  for (int i = 0; i < 2; ++i) {
    Options options;
    options.keep_tail = 4096;
    options.expected = RepeatedInput{kMenu, reports, counts[i] / 2, ""};
    options.timeout = 300s;
    const Result r = run(RepeatedInput{"", questions, counts[i] / 2, "3\n"}, options);
    ASSERT_EQ(r.exit_status, 0);
    EXPECT_TRUE(r.out_as_expected) << counts[i] << " questions; the output ends:\n" << tail(r.out, 300);
    peak[i] = r.max_rss_kib;
  }
  EXPECT_LE(peak[1], peak[0] + 512) << "peak RSS in KiB: " << peak[0] << " then " << peak[1];
}

// A million pages crosses the input and output buffers many times over. Every entry is a word
// of eight bytes, so the one that is looked up straddles every power-of-two boundary from 8 bytes
// up to 1 MiB; reading it whole proves that words are joined across reads.
TEST(LargeInput, MillionPagesThroughFileAndPipe) {
  std::string input = "1 4096 1000000      ";  // 20 bytes
  char word[16];
  for (int page = 0; page < 1000000; ++page) {
    std::snprintf(word, sizeof word, "%07d ", 999999 - page);
    input += word;
  }
  ASSERT_EQ(input.substr(1048572, 8), "0868930 ");
  input += "536858747\n3\n";  // page 131069, offset 123
  for (const Stdin in : {Stdin::kFile, Stdin::kPipe}) {
    Options options;
    options.in = in;
    options.keep_tail = 4096;
    const Result r = run(input, options);
    EXPECT_TRUE(
        r.out.ends_with("  Page 999998 -> Frame:   Page 999999 -> Frame: Enter logical address: \n"
                        "Page Number : 131069\nOffset      : 123\nFrame Number: 868930\n"
                        "Physical Address: -735829893\n" +
                        kMenu))
        << tail(r.out, 300);
    EXPECT_GT(r.out_size, std::size_t{20} << 20);
    EXPECT_EQ(r.exit_status, 0);
  }
}

// A table keeps its first entries in an array of its own and the rest in chunks of a fixed size:
// the entries on each side of the array's end and of the first chunk's end must come back as
// they were typed, from a table whose last chunk is full and from one whose last chunk holds one
// entry, and the entry one past the last must not exist. Every entry differs.
struct SplitCase {
  std::string name;
  std::string input;
  std::string end;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

std::vector<SplitCase> split_cases() {
  // Where the program splits its tables, so that the cases follow the split if it moves: with 64
  // and 16,384, entries 0 to 63 are in the table's own array and 64 to 16,447 in the first chunk.
  constexpr int kBuiltIn = GrowingTable::kBuiltIn;
  constexpr int kChunk = GrowingTable::kChunk;
  const auto paging = [](int pages, int page) {
    std::string input = "1 10 " + std::to_string(pages);
    for (int i = 0; i < pages; ++i) {
      input += " " + std::to_string(1000000 + 7 * i);  // the frame of page i
    }
    return input + " " + std::to_string(10 * page + 3) + "\n3\n";
  };
  const auto segmentation = [](int segments, int segment) {
    std::string input = "2 " + std::to_string(segments);
    for (int i = 0; i < segments; ++i) {
      input += " " + std::to_string(2000000 + 11 * i) + " " + std::to_string(500 + i);  // base, limit
    }
    return input + " " + std::to_string(segment) + " 499\n3\n";
  };
  // What the program reports for entry i: the fixture's frame, base and limit of that entry, and
  // the address they give (page size 10 and offset 3; offset 499 into the segment).
  const auto page = [](int i) {
    const int frame = 1000000 + 7 * i;
    return "\nPage Number : " + std::to_string(i) + "\nOffset      : 3\nFrame Number: " + std::to_string(frame) +
           "\nPhysical Address: " + std::to_string(10 * frame + 3) + "\n" + kMenu;
  };
  const auto segment = [](int i) {
    const int base = 2000000 + 11 * i;
    return "\nSegment Base  : " + std::to_string(base) + "\nSegment Limit : " + std::to_string(500 + i) +
           "\nOffset        : 499\nPhysical Address: " + std::to_string(base + 499) + "\n" + kMenu;
  };
  const auto missing = [](const char* what, int i) {
    return std::string("Invalid! ") + what + " " + std::to_string(i) + " does not exist.\n" + kMenu;
  };
  constexpr int kSmall = kBuiltIn + 1;      // one entry in the first chunk
  constexpr int kFull = kBuiltIn + kChunk;  // the first chunk full
  constexpr int kLarge = kFull + 1;         // one entry in the second chunk
  const struct {
    int entries;
    int asked;
  } pages[] = {{kSmall, kBuiltIn - 1}, {kSmall, kBuiltIn},     {kSmall, kSmall},   {kFull, kBuiltIn},
               {kFull, kFull - 1},     {kLarge, kBuiltIn - 1}, {kLarge, kBuiltIn}, {kLarge, kLarge - 2},
               {kLarge, kLarge - 1},   {kLarge, kLarge}},
    segments[] = {{kSmall, kBuiltIn - 1}, {kSmall, kBuiltIn},   {kFull, kFull - 1}, {kLarge, kBuiltIn},
                  {kLarge, kLarge - 2},   {kLarge, kLarge - 1}, {kLarge, kLarge}};
  std::vector<SplitCase> cases;
  for (const auto& c : pages) {
    cases.push_back({"Page" + std::to_string(c.asked) + "Of" + std::to_string(c.entries), paging(c.entries, c.asked),
                     c.asked < c.entries ? page(c.asked) : missing("Page", c.asked)});
  }
  for (const auto& c : segments) {
    cases.push_back({"Segment" + std::to_string(c.asked) + "Of" + std::to_string(c.entries),
                     segmentation(c.entries, c.asked),
                     c.asked < c.entries ? segment(c.asked) : missing("Segment", c.asked)});
  }
  return cases;
}

class EntriesOnEachSideOfWhereTheTableIsSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(EntriesOnEachSideOfWhereTheTableIsSplit, ComeBackAsTyped) {
  Options options;
  options.keep_tail = 4096;
  const Result r = run(GetParam().input, options);
  EXPECT_TRUE(r.out.ends_with(GetParam().end)) << tail(r.out, 300);
  EXPECT_EQ(r.exit_status, 0);
}
INSTANTIATE_TEST_SUITE_P(LargeInput, EntriesOnEachSideOfWhereTheTableIsSplit, testing::ValuesIn(split_cases()),
                         [](const auto& info) { return info.param.name; });

// Entry prompts count the last digit of their index in a word of eight bytes of their text, which
// holds the first eight digits and, from nine digits on, the eight that end with the last: the
// prompts on either side of index 100,000,000 show where the word moves, and the last entry of the
// 400 MB table is looked up.
TEST(LargeInput, EntryIndexPastEightDigits) {
  Options options;
  options.keep_tail = 4096;
  options.timeout = 600s;
  const Result r = run(RepeatedInput{"1 1 100000001\n", "7\n", 100000001, "100000000 3\n"}, options);
  EXPECT_TRUE(
      r.out.ends_with("  Page 99999999 -> Frame:   Page 100000000 -> Frame: Enter logical address: \n"
                      "Page Number : 100000000\nOffset      : 0\nFrame Number: 7\nPhysical Address: 7\n" +
                      kMenu))
      << tail(r.out, 300);
  EXPECT_EQ(r.exit_status, 0);
}

}  // namespace
}  // namespace addrtrans_test
