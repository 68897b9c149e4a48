#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "files.h"

namespace addrtrans_test {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

void check(bool ok, const char* what) {
  if (!ok) {
    fail(what);
  }
}

// The test process writes to children that may be gone; it must see EPIPE, not die of SIGPIPE.
void ignore_sigpipe_here() {
  static const bool done = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

void write_all(int fd, std::string_view text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    check(n > 0, "write input file");
    done += static_cast<std::size_t>(n);
  }
}

int input_file() { return memory_file("input"); }

int open_input(std::string_view input, const Options& options, int& feed) {
  feed = -1;
  switch (options.in) {
    case Stdin::kPipe:
    case Stdin::kNonBlockingPipe: {
      int fds[2];
      check(pipe2(fds, O_CLOEXEC) == 0, "pipe");
      check(options.in != Stdin::kNonBlockingPipe || fcntl(fds[0], F_SETFL, O_NONBLOCK) == 0, "fcntl");
      feed = fds[1];
      return fds[0];
    }
    case Stdin::kFile: {
      const int fd = input_file();
      write_all(fd, input);
      check(lseek(fd, 0, SEEK_SET) == 0, "lseek");
      return fd;
    }
    case Stdin::kDirectory: {
      const int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      check(fd >= 0, "open /");
      return fd;
    }
    case Stdin::kClosed:
      return -1;
  }
  return -1;
}

void finish(pid_t pid, Result& result, bool kill_it) {
  if (kill_it) {
    kill(pid, SIGKILL);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    check(errno == EINTR, "wait4");
  }
  result.max_rss_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
}

// Compares a stream, block by block, with first + text × times + last, without holding either:
// at_ is how much of it has come.
class Expected {
 public:
  explicit Expected(const RepeatedInput& e)
      : e_(e), middle_(e.text.size() * e.times), size_(e.first.size() + middle_ + e.last.size()) {}

  void feed(std::string_view got) {
    while (same_ && !got.empty()) {
      if (at_ >= size_) {
        same_ = false;  // more than was expected
        return;
      }
      std::string_view part = e_.last;
      std::size_t from = at_ - e_.first.size() - middle_;
      if (at_ < e_.first.size()) {
        part = e_.first;
        from = at_;
      } else if (at_ < e_.first.size() + middle_) {
        part = e_.text;
        from = (at_ - e_.first.size()) % e_.text.size();
      }
      const std::size_t n = std::min(part.size() - from, got.size());
      same_ = part.substr(from, n) == got.substr(0, n);
      at_ += n;
      got.remove_prefix(n);
    }
  }
  [[nodiscard]] bool whole() const { return same_ && at_ == size_; }

 private:
  RepeatedInput e_;
  std::size_t middle_;
  std::size_t size_;
  std::size_t at_ = 0;
  bool same_ = true;
};

// The child's standard output: /dev/full or /dev/null, or a pipe whose read end this process
// reads. The read end is -1 for a device.
struct OutputEnds {
  int read = -1;
  int write = -1;
};

OutputEnds open_output(Stdout out) {
  if (out == Stdout::kDevFull || out == Stdout::kDevNull) {
    const int fd = open(out == Stdout::kDevFull ? "/dev/full" : "/dev/null", O_WRONLY | O_CLOEXEC);
    check(fd >= 0, "open a device");
    return {-1, fd};
  }
  int fds[2];
  check(pipe2(fds, O_CLOEXEC) == 0, "pipe");
  return {fds[0], fds[1]};
}

// Forks the child. A limit on its address space is set by this process, between fork and exec:
// the child waits for a byte on a pipe before it execs.
pid_t start_child(int child_in, int out_fd, int err_fd, const Options& options) {
  int go[2] = {-1, -1};
  check(!options.address_space || pipe2(go, O_CLOEXEC) == 0, "pipe");
  const pid_t pid = fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    exec_child(child_in, out_fd, err_fd, options, go[0]);
  }
  if (options.address_space) {
    const rlimit limit{*options.address_space, *options.address_space};
    check(prlimit(pid, RLIMIT_AS, &limit, nullptr) == 0, "prlimit");
    check(write(go[1], "g", 1) == 1, "write");
    close(go[0]);
    close(go[1]);
  }
  return pid;
}

void close_end(int& fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

// This process's side of a run: feeds the input into the child's pipe while it reads the child's
// output, until both ends are closed.
class Exchange {
  static constexpr std::size_t kBlock = 1 << 16;

 public:
  Exchange(int feed, std::string_view input, int from, const Options& options, Result& result)
      : feed_(feed), input_(input), from_(from), options_(options), result_(result) {
    if (options.expected) {
      expected_.emplace(*options.expected);
    }
    // A kept tail has its room from the start, so that reading a huge output allocates nothing in
    // this process, whose memory a later child's peak RSS would count.
    if (options.keep_tail != std::string::npos) {
      result.out.reserve(options.keep_tail + kBlock);
    }
    if (input_.empty()) {
      close_end(feed_);
    }
  }
  ~Exchange() {
    close_end(feed_);
    close_end(from_);
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  Exchange(Exchange&&) = delete;
  Exchange& operator=(Exchange&&) = delete;

  // Feeds and reads until both ends are closed; false when the deadline comes first.
  bool run(Clock::time_point deadline) {
    while (feed_ >= 0 || from_ >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        return false;
      }
      pollfd fds[2] = {{feed_, POLLOUT, 0}, {from_, POLLIN, 0}};
      if (poll(fds, 2, static_cast<int>(left.count())) < 0) {
        check(errno == EINTR, "poll");
        continue;
      }
      if (ready(fds[0], POLLOUT)) {
        write_some();
      }
      if (ready(fds[1], POLLIN)) {
        read_some();
      }
    }
    return true;
  }

  // The whole output was Options::expected, when that is given.
  [[nodiscard]] bool as_expected() const { return expected_ && expected_->whole(); }

 private:
  // A closed end is -1, which poll passes over and leaves without events.
  static bool ready(const pollfd& end, short event) {
    return end.fd >= 0 && (end.revents & (event | POLLERR | POLLHUP)) != 0;
  }

  void write_some() {
    const std::size_t chunk = std::min(input_.size() - fed_, kBlock);
    const ssize_t n = write(feed_, input_.data() + fed_, chunk);
    if (n > 0) {
      fed_ += static_cast<std::size_t>(n);
    }
    if ((n < 0 && errno != EINTR && errno != EAGAIN) || fed_ == input_.size()) {
      close_end(feed_);  // done, or the child stopped reading
    }
  }

  void read_some() {
    const ssize_t n = read(from_, buffer_, sizeof buffer_);
    if (n > 0) {
      keep({buffer_, static_cast<std::size_t>(n)});
      if (options_.out == Stdout::kReaderLeaves) {
        close_end(from_);  // the reader goes away after its first block
      }
    } else if (n == 0 || errno != EINTR) {
      close_end(from_);
    }
  }

  void keep(std::string_view got) {
    result_.out_size += got.size();
    if (expected_) {
      expected_->feed(got);
    }
    result_.out.append(got);
    if (result_.out.size() > options_.keep_tail) {
      result_.out.erase(0, result_.out.size() - options_.keep_tail);
    }
  }

  int feed_;
  std::string_view input_;
  std::size_t fed_ = 0;
  int from_;
  const Options& options_;
  Result& result_;
  std::optional<Expected> expected_;
  char buffer_[kBlock];
};

// Runs the child with child_in as its standard input, feeding input into feed when that is a pipe.
Result run_with(int child_in, int feed, std::string_view input, const Options& options) {
  ignore_sigpipe_here();
  const OutputEnds out = open_output(options.out);
  const int err_fd = memory_file("stderr");
  const auto deadline = Clock::now() + options.timeout;
  const pid_t pid = start_child(child_in, out.write, err_fd, options);
  if (child_in >= 0) {
    close(child_in);
  }
  close(out.write);

  Result result;
  {
    Exchange exchange(feed, input, out.read, options, result);
    result.timed_out = !exchange.run(deadline);
    result.out_as_expected = exchange.as_expected();
  }
  finish(pid, result, result.timed_out);
  result.err = contents(err_fd);
  close(err_fd);
  return result;
}

}  // namespace

// In the child, between fork and exec: wires up fds 0, 1 and 2 and execs the program. Only
// async-signal-safe calls are made here; an address-space limit is set on the child by the parent
// (run_with), and the child waits for that on go_fd before it execs.
[[noreturn]] void exec_child(int in_fd, int out_fd, int err_fd, const Options& options, int go_fd) {
  if (in_fd >= 0) {
    dup2(in_fd, STDIN_FILENO);
  } else {
    close(STDIN_FILENO);
  }
  dup2(out_fd, STDOUT_FILENO);
  if (err_fd >= 0) {
    dup2(err_fd, STDERR_FILENO);
  }
  std::signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL);
  char go = 0;
  if (go_fd >= 0 && read(go_fd, &go, 1) != 1) {
    _exit(127);
  }
  for (int fd = 3; fd < 256; ++fd) {
    close(fd);
  }
  exec_program();
}

namespace {

// What the child execs, worked out once when the tests start, so that the child only calls execv:
// the program built here, or one that ADDRTRANS_TEST_PROGRAM names, such as one built for another
// machine, run by the emulator that ADDRTRANS_TEST_EMULATOR names, looked up in PATH; so one build
// of the tests serves every machine.
struct Command {
  std::vector<std::string> words;
  std::vector<char*> argv;
};

std::string in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (name.find('/') == std::string::npos && !dirs.empty()) {
    const std::size_t end = std::min(dirs.find(':'), dirs.size());
    const std::string candidate = std::string(dirs.substr(0, end)) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    dirs.remove_prefix(std::min(dirs.size(), end + 1));
  }
  return name;
}

Command resolve_command() {
  const char* program = std::getenv("ADDRTRANS_TEST_PROGRAM");
  const char* emulator = std::getenv("ADDRTRANS_TEST_EMULATOR");
  const std::string runner = emulator != nullptr ? emulator : ADDRTRANS_EMULATOR;
  Command c;
  if (!runner.empty()) {
    c.words.push_back(in_path(runner));
  }
  c.words.emplace_back(program != nullptr ? program : ADDRTRANS_EXE);
  for (std::string& w : c.words) {
    c.argv.push_back(w.data());
  }
  c.argv.push_back(nullptr);
  return c;
}

const Command kCommand = resolve_command();

}  // namespace

void exec_program() {
  execv(kCommand.argv[0], kCommand.argv.data());
  _exit(127);
}

Result run(const RepeatedInput& input, Options options) {
  const int fd = input_file();
  std::string block(input.first);
  for (std::size_t i = 0; i < input.times; ++i) {
    block += input.text;
    if (block.size() > (1 << 16)) {
      write_all(fd, block);
      block.clear();
    }
  }
  write_all(fd, block);
  write_all(fd, input.last);
  check(lseek(fd, 0, SEEK_SET) == 0, "lseek");
  options.in = Stdin::kFile;
  return run_with(fd, -1, {}, options);
}

Result run(std::string_view input, const Options& options) {
  int feed = -1;
  const int child_in = open_input(input, options, feed);
  return run_with(child_in, feed, input, options);
}

Dialogue::Dialogue(Stdin in) {
  ignore_sigpipe_here();
  int in_fds[2];
  int out_fds[2];
  check(pipe2(in_fds, O_CLOEXEC) == 0 && pipe2(out_fds, O_CLOEXEC) == 0, "pipe");
  // The flag belongs to the pipe's reading end as such, so the child's read sees it too.
  check(in != Stdin::kNonBlockingPipe || fcntl(in_fds[0], F_SETFL, O_NONBLOCK) == 0, "fcntl");
  pid_ = fork();
  check(pid_ >= 0, "fork");
  if (pid_ == 0) {
    exec_child(in_fds[0], out_fds[1], -1, Options{});
  }
  close(in_fds[0]);
  close(out_fds[1]);
  to_child_ = in_fds[1];
  from_child_ = out_fds[0];
}

Dialogue::~Dialogue() {
  close_input();
  if (from_child_ >= 0) {
    close(from_child_);
  }
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool read_until(int fd, std::string& seen, std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!std::string_view(seen).ends_with(text)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      return false;
    }
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      return false;
    }
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

bool Dialogue::expect(std::string_view text, std::chrono::milliseconds timeout) {
  return read_until(from_child_, out_, text, timeout);
}

void Dialogue::send(std::string_view answer) {
  check(write(to_child_, answer.data(), answer.size()) == static_cast<ssize_t>(answer.size()), "write answer");
}

void Dialogue::close_input() {
  if (to_child_ >= 0) {
    close(to_child_);
    to_child_ = -1;
  }
}

int wait_for_exit(pid_t& pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (done < 0 || Clock::now() > deadline) {
      return -1;
    }
    usleep(1000);
  }
}

int Dialogue::wait(std::chrono::milliseconds timeout) { return wait_for_exit(pid_, timeout); }

}  // namespace addrtrans_test
