// Whole sessions: what is typed, the exact bytes that come out, and the exit status.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "process.h"
#include "texts.h"

namespace addrtrans_test {
namespace {

// The tables of the questions below, as their prompts show them.
const std::string kThreePages = "  Page 0 -> Frame:   Page 1 -> Frame:   Page 2 -> Frame: ";
// The answers come from a pipe or a file and are not echoed, so nothing breaks the line between
// two prompts: each one ends in a blank and the next begins with its own two. The table is asked
// for segment by segment, base before limit, which is also the order in which segment_question
// gives the numbers.
const std::string kTwoSegments =
    "  Segment 0 -> Base:   Segment 0 -> Limit:   Segment 1 -> Base:   Segment 1 -> Limit: ";

// One case: what goes in, what must come out and how the process must end. The lists below fill it
// by position, so a field added or moved here shifts the meaning of every entry.
struct Session {
  // Ends up in the test's name through name_of, so it may hold only letters, digits and
  // underscores and must be unique within its list. The same name may stand in two lists, as
  // SumWrapsAround does, because the list's own prefix keeps them apart.
  const char* name;
  // A std::string rather than a C string, so that it can carry NUL bytes; such a case must give
  // its length explicitly, or the literal would end at the first NUL.
  std::string input;
  // Everything on standard output from the first menu on, prompts included, since the comparison
  // is of whole texts.
  std::string output;
  // 0 when the session ends by choice 3 or the input ends at the menu; 1 when the input ends
  // inside a dialogue.
  int status;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Session.
// Without it a failure would show the object as raw bytes; the name alone is enough, and some
// inputs run to a million characters.
void PrintTo(const Session& s, std::ostream* os) { *os << s.name; }

// Holds no state of its own: each entry of the lists below becomes one test that gets its Session
// from GetParam().
class SessionTest : public testing::TestWithParam<Session> {};

// The same input with 20 more blanks after every separator: nothing that is echoed changes, but
// every word but the last has the room behind it that the reader's eight-digit path needs.
std::string widened(std::string_view input) {
  std::string wide;
  for (const char c : input) {
    wide += c;
    // The range from tab to carriage return takes in line feed, vertical tab and form feed as
    // well, so these are the same six characters at which the reference reader splits words. Bytes
    // above 127 fall outside it whether char is signed or not, so the bytes of a word that is not
    // ASCII are never pulled apart.
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      // The blanks follow each separator, not each run of them: a CR LF pair grows to 42 bytes.
      // Nothing is put before the first byte, so a byte-order mark at the start stays there. A
      // word cut by a block's end can move, so WordSplitAcrossTwoReads depends on the run that is
      // not widened.
      wide.append(20, ' ');
    }
  }
  return wide;
}

// Runs every session four times, with the input as written and widened, each from a pipe and from
// a file, and expects the same result each time. How the bytes are spaced or delivered must not
// show in the output.
TEST_P(SessionTest, WritesExactlyTheExpectedBytes) {
  const Session& s = GetParam();
  for (const bool wide : {false, true}) {
    // A pipe may hand over fewer bytes than a read asks for, while a file fills the block as long
    // as it lasts, so the two can cut the same input at different places.
    for (const Stdin in : {Stdin::kPipe, Stdin::kFile}) {
      Options options;
      options.in = in;
      const Result r = run(wide ? widened(s.input) : s.input, options);
      // All four runs share one test name, so each check carries this text to tell which of them
      // failed.
      const std::string how = std::string(in == Stdin::kPipe ? "input from a pipe" : "input from a file") +
                              (wide ? ", separators widened" : "");
      // The checks are EXPECT and not ASSERT, so that a run that hangs still shows what it had
      // written, and the remaining combinations are tried too.
      EXPECT_FALSE(r.timed_out) << how;
      EXPECT_EQ(r.out, s.output) << how;
      // Holds for the sessions that end with status 1 as well: input that stops inside a dialogue
      // is not reported on standard error.
      EXPECT_EQ(r.err, "") << how;
      EXPECT_EQ(r.exit_status, s.status) << how;
    }
  }
}

// Without this the tests would be numbered, and adding an entry in the middle would rename those
// after it.
std::string name_of(const testing::TestParamInfo<Session>& info) { return info.param.name; }

// The page table 5, 2, 7 with page size 4, then one logical address.
std::string paging_question(std::string_view address) { return "1 4 3 5 2 7 " + std::string(address) + "\n"; }

// Segment 0 at 300 with limit 200, segment 1 at 700 with limit 100, then segment and offset.
std::string segment_question(std::string_view segment_and_offset) {
  // With "1 50" this is choice 2, two segments, the pairs 300 200 and 700 100, then segment 1 and
  // offset 50, which gives 700 + 50 = 750. The line ends here, so a caller that wants a clean exit
  // appends the "3" itself.
  return "2 2 300 200 700 100 " + std::string(segment_and_offset) + "\n";
}

// How a session starts, goes on and ends. Prompts are written even when their answers were typed
// ahead on one line. In that case address 9 with page size 4 is page 2, offset 1, and frame 7
// gives 7 * 4 + 1 = 29. The end of input adds a line feed after the pending prompt; "1 4 2 9"
// stops when page 1 has no frame yet, hence status 1. A last word that touches the end of input
// still counts.
INSTANTIATE_TEST_SUITE_P(
    Menu, SessionTest,
    testing::Values(
        Session{"ExitAtOnce", "3\n", kMenu, 0},
        Session{"WrongNumbers", "0\n-1\n4\n3\n",
                kMenu + kWrongChoice + kMenu + kWrongChoice + kMenu + kWrongChoice + kMenu, 0},
        Session{"AnswersTypedAheadOnOneLine", "1 4 3 5 2 7 9 3",
                kMenu + kPaging + kThreePages + kAddress +
                    "\nPage Number : 2\nOffset      : 1\nFrame Number: 7\nPhysical Address: 29\n" + kMenu,
                0},
        Session{"PlusSignAndBlanks", "   +2 0 0 0\t3\n",
                kMenu + kSegmentation + kAskSegment + "Invalid! Segment 0 does not exist.\n" + kMenu, 0},
        Session{"EndOfInputAtOnce", "", kMenu + "\n", 0},
        Session{"EndOfInputAtTheMenu", "4", kMenu + kWrongChoice + kMenu + "\n", 0},
        Session{"EndOfInputInADialogue", "1 4 2 9", kMenu + kPaging + "  Page 0 -> Frame:   Page 1 -> Frame: \n", 1},
        Session{"LastWordEndsAtTheEndOfInput", "1 4 3 5 2 7 0",
                kMenu + kPaging + kThreePages + kAddress +
                    "\nPage Number : 0\nOffset      : 0\nFrame Number: 5\nPhysical Address: 20\n" + kMenu + "\n",
                0}),
    name_of);

// Division truncates toward zero: -3 / 4 is page 0 with offset -3, so 5 * 4 - 3 = 17, while -5 / 4
// is page -1, which is refused. The physical address wraps to 32 bits: 65536 * 65536 becomes 0,
// leaving offset 5, and 2147483647 + 2147483646 becomes -3. The quotient must not wrap, as
// -2147483648 / -1 is reported as page 2147483648. A page size of 0 is refused only after the
// table and the address have been read, so those prompts still appear.
INSTANTIATE_TEST_SUITE_P(
    Paging, SessionTest,
    testing::Values(
        Session{"FirstAddressOfTheLastPage", paging_question("11") + "3",
                kMenu + kPaging + kThreePages + kAddress +
                    "\nPage Number : 2\nOffset      : 3\nFrame Number: 7\nPhysical Address: 31\n" + kMenu,
                0},
        Session{"OnePastTheTable", paging_question("12") + "3",
                kMenu + kPaging + kThreePages + kAddress + "Invalid! Page 3 does not exist.\n" + kMenu, 0},
        Session{"NegativeAddressTruncatesTowardZero", paging_question("-3") + "3",
                kMenu + kPaging + kThreePages + kAddress +
                    "\nPage Number : 0\nOffset      : -3\nFrame Number: 5\nPhysical Address: 17\n" + kMenu,
                0},
        Session{"NegativePageNumber", paging_question("-5") + "3",
                kMenu + kPaging + kThreePages + kAddress + "Invalid! Page -1 does not exist.\n" + kMenu, 0},
        Session{"NegativeFrame", "1 4 1 -1 1 3",
                kMenu + kPaging + "  Page 0 -> Frame: " + kAddress +
                    "\nPage Number : 0\nOffset      : 1\nFrame Number: -1\nPhysical Address: -3\n" + kMenu,
                0},
        Session{"ProductWrapsAround", "1 65536 1 65536 5 3",
                kMenu + kPaging + "  Page 0 -> Frame: " + kAddress +
                    "\nPage Number : 0\nOffset      : 5\nFrame Number: 65536\nPhysical Address: 5\n" + kMenu,
                0},
        Session{"SumWrapsAround", "1 2147483647 1 1 2147483646 3",
                kMenu + kPaging + "  Page 0 -> Frame: " + kAddress +
                    "\nPage Number : 0\nOffset      : 2147483646\nFrame Number: 1\nPhysical Address: -3\n" + kMenu,
                0},
        Session{"NoPages", "1 4 0 5 3", kMenu + kPaging + kAddress + "Invalid! Page 1 does not exist.\n" + kMenu, 0},
        Session{"NegativeCountIsAnEmptyTable", "1 4 -7 0 3",
                kMenu + kPaging + kAddress + "Invalid! Page 0 does not exist.\n" + kMenu, 0},
        Session{"PageSizeZero", "1 0 2 1 1 5 3",
                kMenu + kPaging + "  Page 0 -> Frame:   Page 1 -> Frame: " + kAddress +
                    "Invalid! Page size must not be 0.\n" + kMenu,
                0},
        Session{
            "QuotientBeyond32Bits", "1 -1 1 0 -2147483648 3",
            kMenu + kPaging + "  Page 0 -> Frame: " + kAddress + "Invalid! Page 2147483648 does not exist.\n" + kMenu,
            0},
        Session{"SmallestAddressAndPageSize", "1 -2147483648 1 3 -2147483648 3",
                kMenu + kPaging + "  Page 0 -> Frame: " + kAddress + "Invalid! Page 1 does not exist.\n" + kMenu, 0}),
    name_of);

// An offset is accepted when it is below the limit as a signed number: 99 would pass a limit of
// 100 but 100 does not, a limit of 0 refuses offset 0, and -20 passes, giving 300 - 20 = 280. The
// sum wraps to 32 bits, so 2147483647 + 1 comes out as -2147483648. The offset is asked for before
// the segment number is checked, so both prompts precede the message about a segment that does not
// exist. A count of 0 or below asks for no table entries, and then no segment number is valid.
INSTANTIATE_TEST_SUITE_P(
    Segmentation, SessionTest,
    testing::Values(
        Session{"Translated", segment_question("1 50") + "3",
                kMenu + kSegmentation + kTwoSegments + kAskSegment +
                    "\nSegment Base  : 700\nSegment Limit : 100\nOffset        : 50\nPhysical Address: 750\n" + kMenu,
                0},
        Session{"OffsetEqualToTheLimit", segment_question("1 100") + "3",
                kMenu + kSegmentation + kTwoSegments + kAskSegment +
                    "Segmentation Fault! Offset 100 exceeds limit 100.\n" + kMenu,
                0},
        Session{"OnePastTheTable", segment_question("2 0") + "3",
                kMenu + kSegmentation + kTwoSegments + kAskSegment + "Invalid! Segment 2 does not exist.\n" + kMenu, 0},
        Session{"NegativeSegment", segment_question("-1 0") + "3",
                kMenu + kSegmentation + kTwoSegments + kAskSegment + "Invalid! Segment -1 does not exist.\n" + kMenu,
                0},
        Session{"NegativeOffsetBelowTheLimit", segment_question("0 -20") + "3",
                kMenu + kSegmentation + kTwoSegments + kAskSegment +
                    "\nSegment Base  : 300\nSegment Limit : 200\nOffset        : -20\nPhysical Address: 280\n" + kMenu,
                0},
        Session{"LimitZero", "2 1 5 0 0 0 3",
                kMenu + kSegmentation + "  Segment 0 -> Base:   Segment 0 -> Limit: " + kAskSegment +
                    "Segmentation Fault! Offset 0 exceeds limit 0.\n" + kMenu,
                0},
        Session{"SumWrapsAround", "2 1 2147483647 10 0 1 3",
                kMenu + kSegmentation + "  Segment 0 -> Base:   Segment 0 -> Limit: " + kAskSegment +
                    "\nSegment Base  : 2147483647\nSegment Limit : 10\nOffset        : 1\n"
                    "Physical Address: -2147483648\n" +
                    kMenu,
                0},
        Session{"NoSegments", "2 0 0 0 3",
                kMenu + kSegmentation + kAskSegment + "Invalid! Segment 0 does not exist.\n" + kMenu, 0},
        Session{"NegativeCountIsAnEmptyTable", "2 -2 0 0 3",
                kMenu + kSegmentation + kAskSegment + "Invalid! Segment 0 does not exist.\n" + kMenu, 0}),
    name_of);

// Words that are not whole numbers in range, at the menu and inside a dialogue.
INSTANTIATE_TEST_SUITE_P(
    BadWords, SessionTest,
    testing::Values(
        Session{"AtTheMenuAreWrongChoices", "abc 1.5 99999999999 3",
                kMenu + kWrongChoice + kMenu + kWrongChoice + kMenu + kWrongChoice + kMenu, 0},
        Session{"InADialogueAreAskedAgain", "1 abc 1.5 12abc 0x10 99999999999 + \xEF\xBC\x95 4 1 5 0 3",
                kMenu + "\n--- PAGING ---\nEnter page size: " + kBadWord + "Enter page size: " + kBadWord +
                    "Enter page size: " + kBadWord + "Enter page size: " + kBadWord + "Enter page size: " + kBadWord +
                    "Enter page size: " + kBadWord + "Enter page size: " + kBadWord + "Enter page size: " +
                    "Enter number of pages: Enter frame number for each page:\n  Page 0 -> Frame: " + kAddress +
                    "\nPage Number : 0\nOffset      : 0\nFrame Number: 5\nPhysical Address: 20\n" + kMenu,
                0},
        Session{"AtATableEntryAskTheSameEntry", "2 1 base 300 limit 200 0 x 5 3",
                kMenu + kSegmentation + "  Segment 0 -> Base: " + kBadWord +
                    "  Segment 0 -> Base: " + "  Segment 0 -> Limit: " + kBadWord + "  Segment 0 -> Limit: " +
                    "Enter segment number: " + "Enter offset: " + kBadWord + "Enter offset: " +
                    "\nSegment Base  : 300\nSegment Limit : 200\nOffset        : 5\nPhysical Address: 305\n" + kMenu,
                0},
        Session{"RangeLimits", "2 1 -2147483648 2147483647 0 2147483648 -2147483649 2147483646 3",
                kMenu + kSegmentation + "  Segment 0 -> Base:   Segment 0 -> Limit: " + kAskSegment + kBadWord +
                    "Enter offset: " + kBadWord + "Enter offset: " +
                    "\nSegment Base  : -2147483648\nSegment Limit : 2147483647\nOffset        : 2147483646\n"
                    "Physical Address: -2\n" +
                    kMenu,
                0}),
    name_of);

// Input that a careless reader would misread, crash on or hang over.
INSTANTIATE_TEST_SUITE_P(
    HostileWords, SessionTest,
    testing::Values(
        Session{"NulBytes", std::string("1\0 3\0003", 6) + " 3", kMenu + kWrongChoice + kMenu + kWrongChoice + kMenu,
                0},
        Session{"TerminalEscapes", "\x1b[2J \x1b]0;x\x07 3", kMenu + kWrongChoice + kMenu + kWrongChoice + kMenu, 0},
        Session{"MillionDigits", "1 " + std::string(1000000, '7') + " 4 0 0 3",
                kMenu + "\n--- PAGING ---\nEnter page size: " + kBadWord +
                    "Enter page size: Enter number of pages: Enter frame number for each page:\n" + kAddress +
                    "Invalid! Page 0 does not exist.\n" + kMenu,
                0},
        Session{"ManyLeadingZeros", "-" + std::string(100000, '0') + "2 +" + std::string(100000, '0') + "3",
                kMenu + kWrongChoice + kMenu, 0},
        Session{"LoneSignsAndDoubleSigns", "1 4 1 + - +-3 -+3 --3 6 0 3",
                kMenu + kPaging + "  Page 0 -> Frame: " + kBadWord + "  Page 0 -> Frame: " + kBadWord +
                    "  Page 0 -> Frame: " + kBadWord + "  Page 0 -> Frame: " + kBadWord +
                    "  Page 0 -> Frame: " + kBadWord + "  Page 0 -> Frame: " + kAddress +
                    "\nPage Number : 0\nOffset      : 0\nFrame Number: 6\nPhysical Address: 24\n" + kMenu,
                0},
        Session{"CrlfLineEnds", "2\r\n1\r\n10\r\n20\r\n0\r\n5\r\n3\r\n",
                kMenu + kSegmentation + "  Segment 0 -> Base:   Segment 0 -> Limit: " + kAskSegment +
                    "\nSegment Base  : 10\nSegment Limit : 20\nOffset        : 5\nPhysical Address: 15\n" + kMenu,
                0},
        Session{"OtherWhiteSpace", "\v\f3", kMenu, 0},
        Session{"NonAsciiDigits", "\xD9\xA3 \xEF\xBC\x93 3", kMenu + kWrongChoice + kMenu + kWrongChoice + kMenu, 0},
        // Read from a file, the first block ends after the "1" of "12".
        Session{"WordSplitAcrossTwoReads", std::string(65535, ' ') + "12 3", kMenu + kWrongChoice + kMenu, 0},
        Session{"EndsInTheMiddleOfANumber", "1 4 1 5 1",
                kMenu + kPaging + "  Page 0 -> Frame: " + kAddress +
                    "\nPage Number : 0\nOffset      : 1\nFrame Number: 5\nPhysical Address: 21\n" + kMenu + "\n",
                0},
        Session{"EndsInTheMiddleOfABadWord", "1 4 1 5 1x",
                kMenu + kPaging + "  Page 0 -> Frame: " + kAddress + kBadWord + kAddress + "\n", 1},
        Session{"EndsInTheMiddleOfAPrompt", "2 1 5",
                kMenu + kSegmentation + "  Segment 0 -> Base:   Segment 0 -> Limit: \n", 1}),
    name_of);

// A file that an editor began with a UTF-8 byte-order mark reads as if it had none.
INSTANTIATE_TEST_SUITE_P(
    ByteOrderMark, SessionTest,
    testing::Values(Session{"AtTheStartIsSkipped",
                            "\xEF\xBB\xBF"
                            "1 4 3 5 2 7 9\r\n3\r\n",
                            kMenu + kPaging + kThreePages + kAddress +
                                "\nPage Number : 2\nOffset      : 1\nFrame Number: 7\nPhysical Address: 29\n" + kMenu,
                            0},
                    Session{"AloneIsAnEmptyInput", "\xEF\xBB\xBF", kMenu + "\n", 0},
                    Session{"AnywhereElseIsPartOfAWord",
                            "4 \xEF\xBB\xBF"
                            "3 3",
                            kMenu + kWrongChoice + kMenu + kWrongChoice + kMenu, 0}),
    name_of);

}  // namespace
}  // namespace addrtrans_test
