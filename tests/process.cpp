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
#include <system_error>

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

// Runs the child with child_in as its standard input, feeding input into feed when that is a pipe.
Result run_with(int child_in, int feed, std::string_view input, const Options& options) {
  ignore_sigpipe_here();
  int out_fds[2] = {-1, -1};
  if (options.out == Stdout::kDevFull || options.out == Stdout::kDevNull) {
    out_fds[1] = open(options.out == Stdout::kDevFull ? "/dev/full" : "/dev/null", O_WRONLY | O_CLOEXEC);
    check(out_fds[1] >= 0, "open a device");
  } else {
    check(pipe2(out_fds, O_CLOEXEC) == 0, "pipe");
  }

  const int err_fd = memory_file("stderr");

  const auto start = Clock::now();
  const pid_t pid = fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    exec_child(child_in, out_fds[1], err_fd, options);
  }
  if (child_in >= 0) {
    close(child_in);
  }
  close(out_fds[1]);

  Result result;
  std::size_t fed = 0;
  if (feed >= 0 && input.empty()) {
    close(feed);
    feed = -1;
  }
  int from = out_fds[0];
  const auto deadline = start + options.timeout;
  char buffer[1 << 16];
  while (feed >= 0 || from >= 0) {
    pollfd fds[2] = {{feed, POLLOUT, 0}, {from, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) {
      check(errno == EINTR, "poll");
      continue;
    }
    if (feed >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const std::size_t chunk = std::min<std::size_t>(input.size() - fed, 1 << 16);
      const ssize_t n = write(feed, input.data() + fed, chunk);
      if (n > 0) {
        fed += static_cast<std::size_t>(n);
      }
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || fed == input.size()) {
        close(feed);  // done, or the child stopped reading
        feed = -1;
      }
    }
    if (from >= 0 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
      const ssize_t n = read(from, buffer, sizeof buffer);
      if (n > 0) {
        result.out_size += static_cast<std::size_t>(n);
        result.out.append(buffer, static_cast<std::size_t>(n));
        if (result.out.size() > options.keep_tail) {
          result.out.erase(0, result.out.size() - options.keep_tail);
        }
        if (options.out == Stdout::kReaderLeaves) {
          close(from);  // the reader goes away after its first block
          from = -1;
        }
      } else if (n == 0 || errno != EINTR) {
        close(from);
        from = -1;
      }
    }
  }
  if (feed >= 0) {
    close(feed);
  }
  if (from >= 0) {
    close(from);
  }
  finish(pid, result, result.timed_out);
  result.elapsed = Clock::now() - start;
  result.err = contents(err_fd);
  close(err_fd);
  return result;
}

}  // namespace

// In the child, between fork and exec: wires up fds 0, 1 and 2 and execs the program. Only
// async-signal-safe calls are made here.
[[noreturn]] void exec_child(int in_fd, int out_fd, int err_fd, const Options& options) {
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
  if (options.address_space) {
    const rlimit limit{*options.address_space, *options.address_space};
    setrlimit(RLIMIT_AS, &limit);
  }
  for (int fd = 3; fd < 256; ++fd) {
    close(fd);
  }
  exec_program();
}

// The program built here, or one that ADDRTRANS_TEST_PROGRAM names, such as one built for another
// machine, run by the emulator that ADDRTRANS_TEST_EMULATOR names; so one build of the tests
// serves every machine.
void exec_program() {
  const char* program = std::getenv("ADDRTRANS_TEST_PROGRAM");
  const char* emulator = std::getenv("ADDRTRANS_TEST_EMULATOR");
  const char* chosen = program != nullptr ? program : ADDRTRANS_EXE;
  const char* runner = emulator != nullptr ? emulator : ADDRTRANS_EMULATOR;
  if (*runner != '\0') {
    execlp(runner, runner, chosen, static_cast<char*>(nullptr));
  } else {
    execl(chosen, chosen, static_cast<char*>(nullptr));
  }
  _exit(127);
}

Result run(const RepeatedInput& input, Options options) {
  const int fd = input_file();
  std::string block(input.first);
  for (std::size_t i = 0; i < input.times; ++i) {
    block += input.text;
    if (block.size() > (1 << 16) || i + 1 == input.times) {
      write_all(fd, block);
      block.clear();
    }
  }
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
