// Runs: each student's box started, each of its runs handed to it, watched and ended, all the
// boxes in one loop.

#include "grade.h"

namespace grade {

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void close_all(std::vector<int>& fds) {
  for (const int fd : fds) {
    if (fd >= 0) {
      close(fd);
    }
  }
  fds.clear();
}

// The child's side of a box: its descriptors, its rights, its signals, then bwrap or the
// launcher. Only calls that are safe after fork.
[[noreturn]] void start_child(const Start& start, const char* exec, char* const* args, pid_t grader) {
  if (start.own_group) {
    setpgid(0, 0);
  }
  for (const int fd : start.given) {
    fcntl(fd, F_SETFD, 0);
  }
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0 || chdir("/") != 0) {
    _exit(126);
  }
  // The box's cgroup is joined while the child still has the grader's rights; its number is
  // written out by hand, as nothing after fork may take memory.
  std::array<char, 24> pid_text{};
  std::size_t at = pid_text.size();
  auto pid = static_cast<unsigned long>(getpid());
  do {
    pid_text[--at] = static_cast<char>('0' + pid % 10);
    pid /= 10;
  } while (pid != 0 && at > 0);
  const std::string_view pid_line(pid_text.data() + at, pid_text.size() - at);
  for (const std::string& procs : start.join) {
    const int fd = open(procs.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || !write_fully(fd, pid_line) || close(fd) != 0) {
      _exit(125);
    }
  }
  if (start.as_nobody && (setgroups(0, nullptr) != 0 || setgid(kNoGroup) != 0 || setuid(kNobody) != 0)) {
    _exit(126);
  }
  // Should the grader end, even by SIGKILL, the box ends with it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != grader) {
    _exit(126);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  execv(exec, args);
  _exit(127);
}

int pidfd_of(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Forks and starts the box: its standard error a pipe of the grader's, and its end of the socket
// the runs go through given as the argument "{control}". A box that cannot be started has exited,
// and what it said is why.
void fork_box(Box& box, Start& start) {
  std::array<int, 2> errors{-1, -1};
  std::array<int, 2> control{-1, -1};
  if (pipe2(errors.data(), O_CLOEXEC) != 0 ||
      socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, control.data()) != 0) {
    box.said = "could not be started: " + error_text(errno);
    box.exited = true;
    std::vector<int> all = {errors[0], errors[1], control[0], control[1]};
    close_all(all);
    return;
  }
  for (std::string& arg : start.args) {
    if (arg == "{control}") {
      arg = std::to_string(control[1]);
    }
  }
  start.given.push_back(control[1]);
  std::vector<char*> args;
  args.reserve(start.args.size() + 1);
  for (std::string& arg : start.args) {
    args.push_back(arg.data());
  }
  args.push_back(nullptr);
  const pid_t grader = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    if (dup2(errors[1], STDERR_FILENO) < 0) {
      _exit(126);
    }
    start_child(start, start.exec.c_str(), args.data(), grader);
  }
  start.given.pop_back();
  close(errors[1]);
  close(control[1]);
  if (pid < 0) {
    box.said = "could not be started: " + error_text(errno);
    box.exited = true;
    close(errors[0]);
    close(control[0]);
    return;
  }
  box.pid = pid;
  box.pidfd = pidfd_of(pid);
  box.errors = errors[0];
  box.control = control[0];
  fcntl(box.errors, F_SETFL, O_NONBLOCK);
}

// Hands the box a run: its words, and the run's own descriptors (its input, the write ends of its
// output, messages and report, and a build's program file), which the grader keeps no copy of
// but the read ends. A run that cannot be handed over says why, and is over.
void send_run(Box& box, Run& run, const RunOrder& order) {
  std::array<int, 2> out{-1, -1};
  std::array<int, 2> err{-1, -1};
  std::array<int, 2> report{-1, -1};
  if (pipe2(out.data(), O_CLOEXEC) != 0 || pipe2(err.data(), O_CLOEXEC) != 0 || pipe2(report.data(), O_CLOEXEC) != 0) {
    run.not_started = "could not be started: " + error_text(errno);
    std::vector<int> all = {out[0], out[1], err[0], err[1], report[0], report[1]};
    close_all(all);
    return;
  }
  std::string text;
  for (const std::string& word : order.words) {
    text += word;
    text += '\0';
  }
  std::vector<int> handed = {order.input, out[1], err[1], report[1]};
  if (order.program >= 0) {
    handed.push_back(order.program);
  }
  std::vector<char> rights(CMSG_SPACE(handed.size() * sizeof(int)));
  iovec part{text.data(), text.size()};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  header.msg_control = rights.data();
  header.msg_controllen = rights.size();
  cmsghdr* c = CMSG_FIRSTHDR(&header);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(handed.size() * sizeof(int));
  std::memcpy(CMSG_DATA(c), handed.data(), handed.size() * sizeof(int));
  ssize_t sent = -1;
  if (box.exited) {
    errno = EPIPE;
  } else {
    do {
      sent = sendmsg(box.control, &header, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
  }
  std::vector<int> child_ends = {out[1], err[1], report[1]};
  close_all(child_ends);
  run.fds = {out[0], err[0], report[0]};
  for (const int fd : run.fds) {
    fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  if (sent < 0) {
    // The box is gone, or takes no order: the run's pipes are closed already, and what bwrap said
    // is why.
    run.ended = true;
  }
}

// Tells the box to end the run under way.
void end_run(Box& box) {
  if (!box.exited && box.control >= 0) {
    const std::string_view word = "kill";
    [[maybe_unused]] const ssize_t sent = send(box.control, word.data(), word.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
}

// The input as a file of its own in memory, read-only for the program: a program that reads
// nothing cannot block the grader, and the input is never on disk.
int input_of(const std::string& text) {
  const int memory = static_cast<int>(memfd_create("input", MFD_CLOEXEC));
  if (memory < 0 || !write_fully(memory, text)) {
    if (memory >= 0) {
      close(memory);
    }
    return -1;
  }
  const int fd = open(("/proc/self/fd/" + std::to_string(memory)).c_str(), O_RDONLY | O_CLOEXEC);
  close(memory);
  return fd;
}

// ---------------------------------------------------------------------------------------------
// Collecting what the runs do, all of them in one loop
// ---------------------------------------------------------------------------------------------

// Ends a box: bwrap at once, which takes its whole sandbox with it. Without a sandbox, the
// launcher ends its run's process group when the grader's end of its socket is closed: that end
// is shut, the launcher is waited for a moment, and then its own group is ended.
void kill_box(Box& box, bool sandboxed) {
  if (box.pid > 0 && !box.exited) {
    if (!sandboxed && box.control >= 0) {
      shutdown(box.control, SHUT_RDWR);
      if (box.pidfd >= 0) {
        pollfd ended{box.pidfd, POLLIN, 0};
        poll(&ended, 1, static_cast<int>(kGrace * 1000));
      }
    }
    kill(sandboxed ? box.pid : -box.pid, SIGKILL);
  }
  box.closed = true;
}

// The most blocks read from one pipe in a pass of the loop, so that a run that writes without
// end (a build's messages past their limit are read and dropped) cannot keep the loop from the
// deadlines of the others.
constexpr int kBlocksAPass = 4;

// Reads what a pipe has, up to its limit and a few blocks at a time; past the limit of the output
// the run is stopped.
void drain(Box& box, Run& run, std::size_t which, std::size_t most) {
  std::array<char, 65536> block{};
  for (int blocks = 0; blocks < kBlocksAPass;) {
    const ssize_t n = read(run.fds.at(which), block.data(), block.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return;  // nothing more for now
    }
    if (n == 0) {
      close(run.fds.at(which));
      run.fds.at(which) = -1;
      if (which == kReport && !run.ended) {
        run.ended = true;
        run.give_up = std::min(run.give_up, now() + kGrace);
      }
      return;
    }
    blocks++;
    std::string& got = run.got.at(which);
    got.append(block.data(), std::min(static_cast<std::size_t>(n), most + 1 - std::min(most + 1, got.size())));
    if (which == kOutput && got.size() > most && !run.flooded) {
      run.flooded = true;
      end_run(box);
      run.give_up = now() + kGrace;
    }
  }
}

// Takes what bwrap says, and its end.
void watch_box(Box& box) {
  std::array<char, 4096> block{};
  for (ssize_t n = 0; box.errors >= 0;) {
    n = read(box.errors, block.data(), block.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      break;
    }
    if (n == 0) {
      close(box.errors);
      box.errors = -1;
      break;
    }
    box.said.append(block.data(),
                    std::min(static_cast<std::size_t>(n), kMostErrors - std::min(kMostErrors, box.said.size())));
  }
  int status = 0;
  if (!box.exited && box.pid > 0 && waitpid(box.pid, &status, WNOHANG) == box.pid) {
    box.exited = true;
    if (box.pidfd >= 0) {
      close(box.pidfd);
      box.pidfd = -1;
    }
    if (box.run) {
      box.run->give_up = std::min(box.run->give_up, now() + kGrace);
    }
  }
}

bool is_over(const Run& run) {
  if (!run.not_started.empty()) {
    return true;
  }
  const bool pipes_open = std::any_of(run.fds.begin(), run.fds.end(), [](int fd) { return fd >= 0; });
  return !pipes_open || now() >= run.give_up;
}

void close_run(Run& run) {
  for (int& fd : run.fds) {
    if (fd >= 0) {
      close(fd);
      fd = -1;
    }
  }
}

void close_box(Box& box) {
  for (int* fd : {&box.pidfd, &box.errors, &box.control}) {
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
  }
}

// The most of a launcher's report that is kept: its two short lines, the status and what became
// of a build's program, fit well within it.
constexpr std::size_t kMostReport = 256;

// Takes what a box and its run have said, and stops the run past its deadline.
void take_in(Box& box, const Options& options) {
  const std::array<std::size_t, 3> most = {options.limits.output, kMostErrors, kMostReport};
  if (box.run) {
    Run& run = *box.run;
    for (std::size_t which = 0; which < 3; which++) {
      if (run.fds.at(which) >= 0) {
        drain(box, run, which, most.at(which));
      }
    }
  }
  watch_box(box);
  if (box.run && !box.run->ended && !box.run->timed_out && now() >= box.run->deadline) {
    box.run->timed_out = true;
    end_run(box);
    box.run->give_up = now() + kGrace;
  }
}

// One pass of the loop: waits for any box or run to say something, to end or to reach its
// deadline, or for a signal to the grader, whichever comes first; false when a signal asks the
// grader to stop.
bool watch(std::vector<Box>& boxes, int signals, const Options& options, int& stopped_by) {
  std::vector<pollfd> waits = {{signals, POLLIN, 0}};
  double soonest = now() + 1;
  for (const Box& box : boxes) {
    waits.push_back({box.exited ? -1 : box.pidfd, POLLIN, 0});
    waits.push_back({box.errors, POLLIN, 0});
    if (box.run) {
      const Run& run = *box.run;
      for (const int fd : run.fds) {
        waits.push_back({fd, POLLIN, 0});  // a closed one, -1, is passed over by poll
      }
      soonest = std::min(soonest, run.ended || run.timed_out || run.flooded ? run.give_up : run.deadline);
    }
  }
  const double wait = std::max(0.0, soonest - now());
  if (poll(waits.data(), waits.size(), static_cast<int>(wait * 1000) + 1) < 0 && errno != EINTR) {
    fail("cannot wait for the runs: " + error_text(errno));
  }
  signalfd_siginfo info{};
  if ((waits[0].revents & POLLIN) != 0 && read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    stopped_by = static_cast<int>(info.ssi_signo);
    return false;
  }
  for (Box& box : boxes) {
    take_in(box, options);
  }
  return true;
}

}  // namespace grade
