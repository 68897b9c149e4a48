// The program driven one answer at a time, as a person at a terminal or a script over pipes
// drives it: every prompt must have arrived before its answer is typed.

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "process.h"
#include "texts.h"

namespace addrtrans_test {
namespace {

using namespace std::chrono_literals;

// Each step waits for the text that must be on the screen, then types the answer. A prompt left
// in a buffer never arrives, and the step fails after its time-out instead of hanging.
using Script = std::vector<std::pair<std::string, std::string>>;

const Script kBothDialogues = {
    {"Enter choice: ", "1\n"},
    {"Enter page size: ", "4\n"},
    {"Enter number of pages: ", "3\n"},
    {"  Page 0 -> Frame: ", "5\n"},
    {"  Page 1 -> Frame: ", "2\n"},
    {"  Page 2 -> Frame: ", "seven\n"},
    {kBadWord + "  Page 2 -> Frame: ", "7\n"},
    {"Enter logical address: ", "9\n"},
    {"Physical Address: 29\n" + kMenu, "2\n"},
    {"Enter number of segments: ", "1\n"},
    {"  Segment 0 -> Base: ", "300\n"},
    {"  Segment 0 -> Limit: ", "200\n"},
    {"Enter segment number: ", "0\n"},
    {"Enter offset: ", "250\n"},
    {"Segmentation Fault! Offset 250 exceeds limit 200.\n" + kMenu, "3\n"},
};

// Plays a script to a child: waits for each step's text, then sends its keys. A failure names
// the text that never came and shows what did.
template <typename Child>
testing::AssertionResult play(Child& child, const Script& script) {
  for (const auto& [text, keys] : script) {
    if (!child.expect(text, 10s)) {
      return testing::AssertionFailure() << "waiting for \"" << text << "\"; got:\n" << child.transcript();
    }
    child.send(keys);
  }
  return testing::AssertionSuccess();
}

// Each answer is sent only once its prompt has come, so the program waits for every one. Left
// non-blocking by the parent, its standard input has nothing to read then, again and again: the
// program waits for it to be ready, as it would block on a plain pipe.
TEST(PipeClient, GetsEveryPromptBeforeItAnswers) {
  for (const Stdin in : {Stdin::kPipe, Stdin::kNonBlockingPipe}) {
    Dialogue child(in);
    ASSERT_TRUE(play(child, kBothDialogues)) << (in == Stdin::kPipe ? "a pipe" : "a non-blocking pipe");
    EXPECT_EQ(child.wait(10s), 0);
  }
}

TEST(PipeClient, EndOfInputInsideADialogueIsStatus1) {
  Dialogue child;
  ASSERT_TRUE(child.expect("Enter choice: ", 10s));
  child.send("2\n");
  ASSERT_TRUE(child.expect("Enter number of segments: ", 10s));
  child.close_input();
  EXPECT_TRUE(child.expect("Enter number of segments: \n", 10s));
  EXPECT_EQ(child.wait(10s), 1);
}

// A pseudo-terminal: what a person sees, with the terminal's own echo of what was typed and
// its CR LF line ends.
class Terminal {
 public:
  Terminal() {
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      std::signal(SIGPIPE, SIG_DFL);
      exec_program();
    }
  }
  ~Terminal() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0 && master_ >= 0; }

  // Reads the screen until it ends with text; false after the time-out or when the program ends.
  bool expect(std::string_view text, std::chrono::milliseconds timeout = 10s) {
    return read_until(master_, screen_, text, timeout);
  }

  // Types the keys. A write that fails ends the test there, as the Dialogue's does, rather than
  // in the next expect, after its time-out.
  void send(std::string_view keys) {
    if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
      throw std::system_error(errno, std::generic_category(), "write keys to the terminal");
    }
  }

  // Waits for the exit status; -1 when the program is killed or has not ended within 10 s.
  int wait() { return wait_for_exit(pid_, 10s); }

  [[nodiscard]] const std::string& transcript() const { return screen_; }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
};

TEST(Terminal, ShowsPromptsEchoesAnswersAndEndsOnCtrlD) {
  Terminal tty;
  ASSERT_TRUE(tty.started());
  const Script script = {
      {"Enter choice: ", "1\n"},
      {"Enter page size: ", "4\n"},
      {"Enter number of pages: ", "1\n"},
      {"  Page 0 -> Frame: ", "1.5\n"},
      {"2147483647.\r\n  Page 0 -> Frame: ", "5\n"},
      {"Enter logical address: ", "3\n"},
      {"Enter choice: ", "\x04"},  // Ctrl-D at the start of a line: the end of input
  };
  ASSERT_TRUE(play(tty, script));
  ASSERT_TRUE(tty.expect("Enter choice: \r\n")) << tty.transcript();
  EXPECT_EQ(tty.wait(), 0);
  EXPECT_EQ(tty.transcript(),
            "\r\n1. Paging\r\n2. Segmentation\r\n3. Exit\r\nEnter choice: 1\r\n"
            "\r\n--- PAGING ---\r\nEnter page size: 4\r\nEnter number of pages: 1\r\n"
            "Enter frame number for each page:\r\n  Page 0 -> Frame: 1.5\r\n"
            "Invalid! Enter a whole number from -2147483648 to 2147483647.\r\n  Page 0 -> Frame: 5\r\n"
            "Enter logical address: 3\r\n"
            "\r\nPage Number : 0\r\nOffset      : 3\r\nFrame Number: 5\r\nPhysical Address: 23\r\n"
            "\r\n1. Paging\r\n2. Segmentation\r\n3. Exit\r\nEnter choice: \r\n");
}

// Ctrl-D after a half-typed word hands the word over without a line break; a second Ctrl-D is the
// end of input, which also ends the word. The program must not read the terminal again after
// that: the screen and the status are those of the same keys over a pipe.
struct CtrlDCase {
  const char* name;
  Script script;       // the last step's keys end with the half-typed word and Ctrl-D
  std::string screen;  // everything the terminal shows, once the program has ended
  int status;
};

void PrintTo(const CtrlDCase& c, std::ostream* os) { *os << c.name; }

class EndOfInputAfterAWord : public testing::TestWithParam<CtrlDCase> {};

TEST_P(EndOfInputAfterAWord, IsSeenOnceAndStaysSeen) {
  const CtrlDCase& c = GetParam();
  Terminal tty;
  ASSERT_TRUE(tty.started());
  ASSERT_TRUE(play(tty, c.script));
  tty.send("\x04");  // the end of input; no third Ctrl-D follows
  EXPECT_EQ(tty.wait(), c.status) << "screen:\n" << tty.transcript();
  EXPECT_TRUE(tty.expect(tail(c.screen, 20)));
  EXPECT_EQ(tty.transcript(), c.screen);
}

// A text as a terminal shows it: its line ends turned into CR LF.
std::string on_terminal(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    shown += c == '\n' ? "\r\n" : std::string(1, c);
  }
  return shown;
}

const std::string kTtyMenu = on_terminal(kMenu);

INSTANTIATE_TEST_SUITE_P(
    Terminal, EndOfInputAfterAWord,
    testing::Values(
        CtrlDCase{"AtTheMenu",
                  {{"Enter choice: ", "4\x04"}},
                  kTtyMenu + "4" + on_terminal(kWrongChoice) + kTtyMenu + "\r\n",
                  0},
        CtrlDCase{"InADialogue",
                  {{"Enter choice: ", "1\n"}, {"Enter page size: ", "4\n"}, {"Enter number of pages: ", "12\x04"}},
                  kTtyMenu + "1\r\n\r\n--- PAGING ---\r\nEnter page size: 4\r\nEnter number of pages: 12"
                             "Enter frame number for each page:\r\n  Page 0 -> Frame: \r\n",
                  1}),
    [](const testing::TestParamInfo<CtrlDCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace addrtrans_test
