// Faults around the program: broken output, unreadable input, memory running out, and inputs
// far larger than its buffers.

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "process.h"

namespace addrtrans_test {
namespace {

using namespace std::chrono_literals;

const std::string kMenu = "\n1. Paging\n2. Segmentation\n3. Exit\nEnter choice: ";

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

TEST(UnreadableInput, DirectoryOrClosedSaysWhyAndIsStatus1) {
  const struct {
    Stdin in;
    const char* why;
  } cases[] = {{Stdin::kDirectory, "Is a directory"}, {Stdin::kClosed, "Bad file descriptor"}};
  for (const auto& c : cases) {
    Options options;
    options.in = c.in;
    const Result r = run("", options);
    EXPECT_EQ(r.out, kMenu + "\n");
    EXPECT_EQ(r.err, std::string("addrtrans: cannot read standard input: ") + c.why + "\n");
    EXPECT_EQ(r.exit_status, 1) << c.why;
  }
}

// A count is only a promise: the table holds what was typed, so a huge count with three
// entries fits in an address space far smaller than the 8 GiB that the count would ask for.
TEST(Memory, HugeCountWithFewEntriesIsNotSizedUpFront) {
  Options options;
  if (!kSanitized) {
    options.address_space = rlim_t{64} << 20;
  }
  const Result r = run("1 4 2147483647 5 2 7", options);
  EXPECT_EQ(r.out, kMenu +
                       "\n--- PAGING ---\nEnter page size: Enter number of pages: Enter frame number for each page:\n"
                       "  Page 0 -> Frame:   Page 1 -> Frame:   Page 2 -> Frame:   Page 3 -> Frame: \n");
  EXPECT_EQ(r.exit_status, 1);
}

TEST(Memory, TableThatOutgrowsTheAddressSpaceEndsWithStatus1) {
  if (kSanitized) {
    GTEST_SKIP() << "an address-space limit cannot be combined with the sanitizers";
  }
  constexpr std::size_t kEntries = 8 << 20;  // 32 MiB of entries, more than the limit
  const struct {
    RepeatedInput input;
    std::string last_line;
  } cases[] = {
      {{"1 4 2147483647 ", "0 ", kEntries, ""}, " -> Frame: Invalid! Not enough memory for the page table.\n"},
      // The base table or the limit table may be the one that finds no memory.
      {{"2 2147483647 ", "0 ", kEntries, ""}, ": Invalid! Not enough memory for the segment table.\n"},
  };
  for (const auto& c : cases) {
    Options options;
    options.address_space = rlim_t{24} << 20;
    options.keep_tail = 4096;
    const Result r = run(c.input, options);
    EXPECT_TRUE(r.out.ends_with(c.last_line)) << r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 200));
    EXPECT_EQ(r.exit_status, 1);
  }
}

// Peak memory is the same for a hundred thousand questions and for a million.
TEST(Memory, SoakOfAMillionQuestionsStaysFlat) {
  const std::string question = "1 256 3 7 8 9 700 2 2 0 100 1000 50 1 49 ";
  long peak[2] = {};
  const std::size_t counts[2] = {100000, 1000000};
  for (int i = 0; i < 2; ++i) {
    Options options;
    options.out = Stdout::kDevNull;
    options.timeout = 300s;
    const Result r = run(RepeatedInput{"", question, counts[i] / 2, "3\n"}, options);
    ASSERT_EQ(r.exit_status, 0);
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
        << r.out.substr(r.out.size() - 300);
    EXPECT_GT(r.out_size, std::size_t{20} << 20);
    EXPECT_EQ(r.exit_status, 0);
  }
}

// Entry prompts count their index up as text until it has nine digits, and convert it from then
// on: the prompts on either side of index 100,000,000 show where one way hands over to the other,
// and the last entry of the 400 MB table is looked up.
TEST(LargeInput, EntryIndexPastEightDigits) {
  Options options;
  options.keep_tail = 4096;
  options.timeout = 600s;
  const Result r = run(RepeatedInput{"1 1 100000001\n", "7\n", 100000001, "100000000 3\n"}, options);
  EXPECT_TRUE(
      r.out.ends_with("  Page 99999999 -> Frame:   Page 100000000 -> Frame: Enter logical address: \n"
                      "Page Number : 100000000\nOffset      : 0\nFrame Number: 7\nPhysical Address: 7\n" +
                      kMenu))
      << r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 300));
  EXPECT_EQ(r.exit_status, 0);
}

}  // namespace
}  // namespace addrtrans_test
