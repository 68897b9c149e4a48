// Runs the addrtrans executable as a child process, the way its users do: with its standard
// input fed from a pipe or a file and its standard output read from a pipe, or wired to the
// special cases that the fault tests need.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace addrtrans_test {

// kNonBlockingPipe: a pipe left in non-blocking mode, as a parent may leave it.
enum class Stdin { kPipe, kFile, kDirectory, kClosed, kNonBlockingPipe };

// A file of input made of a first text, one text repeated many times and a last text, written in pieces so
// that the test process never holds it: a child's peak RSS, as wait4 reports it, counts the
// memory of the process it was forked from.
struct RepeatedInput {
  std::string_view first;
  std::string_view text;
  std::size_t times;
  std::string_view last;
};
enum class Stdout { kPipe, kDevNull, kDevFull, kReaderLeaves };

struct Options {
  Stdin in = Stdin::kPipe;
  Stdout out = Stdout::kPipe;
  bool ignore_sigpipe = false;
  // Only the last this many bytes of output are kept, for runs whose output is huge.
  std::size_t keep_tail = std::string::npos;
  // The output expected, as a first text, one text repeated and a last text: compared as it comes,
  // so that a huge output is checked whole without being held (Result::out_as_expected). The texts
  // are views: what they view must outlive the run.
  std::optional<RepeatedInput> expected;
  std::optional<rlim_t> address_space;  // bytes, as `prlimit --as` sets it
  std::chrono::seconds timeout{120};
};

struct Result {
  std::string out;               // standard output, or its tail
  std::size_t out_size = 0;      // bytes written to standard output in all
  bool out_as_expected = false;  // the whole output was Options::expected, when that is given
  std::string err;               // standard error
  int exit_status = -1;          // the exit status, or -1 when the child was killed by a signal
  int signal = 0;                // the signal that killed it, if one did
  bool timed_out = false;
  long max_rss_kib = 0;  // peak resident set of the child itself
};

// Replaces the calling process with the program under test, run under the build's emulator when
// it names one. Makes only async-signal-safe calls, so a child may make it between fork and exec.
[[noreturn]] void exec_program();

// In a child between fork and exec: fd 0 from in_fd (closed if it is negative), fd 1 to out_fd,
// fd 2 to err_fd (left if it is negative), SIGPIPE as options say, a byte awaited on go_fd unless
// it is negative, then exec_program().
[[noreturn]] void exec_child(int in_fd, int out_fd, int err_fd, const Options& options, int go_fd = -1);

// Runs one whole session: feeds input, closes standard input, and waits for the end.
Result run(std::string_view input, const Options& options = {});
// The same with standard input from a file of repeated text.
Result run(const RepeatedInput& input, Options options);

// Reads from fd into seen until seen ends with text; false after the time-out or at the end of
// the output.
bool read_until(int fd, std::string& seen, std::string_view text, std::chrono::milliseconds timeout);

// Waits for the child pid to end and gives its exit status, setting pid to -1 once it is reaped;
// -1 when it was killed by a signal or has not ended within the time-out.
int wait_for_exit(pid_t& pid, std::chrono::milliseconds timeout);

// A child driven one answer at a time over pipes, as a script or grader would drive it.
class Dialogue {
 public:
  explicit Dialogue(Stdin in = Stdin::kPipe);  // a pipe, or a non-blocking one
  ~Dialogue();
  Dialogue(const Dialogue&) = delete;
  Dialogue& operator=(const Dialogue&) = delete;

  // Reads until the output so far ends with text, or the time-out passes; false then.
  bool expect(std::string_view text, std::chrono::milliseconds timeout);
  // Sends an answer; a write that fails throws, which ends the test at once.
  void send(std::string_view answer);
  void close_input();
  // Waits for the exit status; -1 when killed or when it does not end in time.
  int wait(std::chrono::milliseconds timeout);
  [[nodiscard]] const std::string& transcript() const { return out_; }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string out_;
};

}  // namespace addrtrans_test
