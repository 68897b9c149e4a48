// Runs: one case or one build, started, watched and ended, all of them in one loop.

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

// The child's side of a run: its descriptors, its rights, its signals, then bwrap or the
// launcher. Only calls that are safe after fork.
[[noreturn]] void start_child(const Start& start, const char* exec, char* const* args, pid_t grader) {
  if (start.own_group) {
    setpgid(0, 0);
  }
  for (const int fd : start.given) {
    fcntl(fd, F_SETFD, 0);
  }
  fcntl(start.report, F_SETFD, 0);
  if (dup2(start.input, STDIN_FILENO) < 0 || dup2(start.output, STDOUT_FILENO) < 0 ||
      dup2(start.errors, STDERR_FILENO) < 0 || chdir(start.folder) != 0) {
    _exit(126);
  }
  // The run's cgroup is joined while the child still has the grader's rights; its number is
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
  // Should the grader end, even by SIGKILL, the run ends with it.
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

// Forks and starts the run; a run that cannot be started says why, and is over.
void fork_run(Run& run, Start& start) {
  std::array<int, 2> out{-1, -1};
  std::array<int, 2> err{-1, -1};
  std::array<int, 2> report{-1, -1};
  if (pipe2(out.data(), O_CLOEXEC) != 0 || pipe2(err.data(), O_CLOEXEC) != 0 || pipe2(report.data(), O_CLOEXEC) != 0) {
    run.not_started = "could not be started: " + error_text(errno);
    std::vector<int> all = {out[0], out[1], err[0], err[1], report[0], report[1]};
    close_all(all);
    return;
  }
  start.output = out[1];
  start.errors = err[1];
  start.report = report[1];
  for (std::string& arg : start.args) {
    if (arg == "{report}") {
      arg = std::to_string(report[1]);
    }
  }
  std::vector<char*> args;
  args.reserve(start.args.size() + 1);
  for (std::string& arg : start.args) {
    args.push_back(arg.data());
  }
  args.push_back(nullptr);
  const pid_t grader = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    start_child(start, start.exec.c_str(), args.data(), grader);
  }
  std::vector<int> child_ends = {out[1], err[1], report[1]};
  close_all(child_ends);
  if (pid < 0) {
    run.not_started = "could not be started: " + error_text(errno);
    std::vector<int> ours = {out[0], err[0], report[0]};
    close_all(ours);
    return;
  }
  run.pid = pid;
  run.pidfd = pidfd_of(pid);
  run.fds = {out[0], err[0], report[0]};
  for (const int fd : run.fds) {
    fcntl(fd, F_SETFL, O_NONBLOCK);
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

// Stops a run: the sandbox's monitor, which takes the whole run with it; without a sandbox, the
// launcher's process group.
void stop(const Run& run, bool sandboxed) {
  if (run.pid > 0 && !run.exited) {
    kill(sandboxed ? run.pid : -run.pid, SIGKILL);
  } else if (run.pid > 0 && !sandboxed) {
    kill(-run.pid, SIGKILL);
  }
}

// Reads what a pipe has, up to its limit; past the limit of the output the run is stopped.
void drain(Run& run, std::size_t which, std::size_t most, bool sandboxed) {
  std::array<char, 65536> block{};
  for (;;) {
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
      return;
    }
    std::string& got = run.got.at(which);
    got.append(block.data(), std::min(static_cast<std::size_t>(n), most + 1 - std::min(most + 1, got.size())));
    if (which == kOutput && got.size() > most && !run.flooded) {
      run.flooded = true;
      stop(run, sandboxed);
      run.give_up = now() + kGrace;
    }
  }
}

void reap(Run& run, bool sandboxed) {
  int status = 0;
  if (run.exited || run.pid <= 0 || waitpid(run.pid, &status, WNOHANG) != run.pid) {
    return;
  }
  run.exited = true;
  run.bwrap_status = status;
  if (run.pidfd >= 0) {
    close(run.pidfd);
    run.pidfd = -1;
  }
  if (!sandboxed) {
    kill(-run.pid, SIGKILL);  // whatever the program left running in its group
  }
  run.give_up = std::min(run.give_up, now() + kGrace);
}

bool is_over(const Run& run) {
  if (!run.not_started.empty()) {
    return true;
  }
  const bool pipes_open = std::any_of(run.fds.begin(), run.fds.end(), [](int fd) { return fd >= 0; });
  return run.exited && (!pipes_open || now() >= run.give_up);
}

void close_run(Run& run) {
  for (int& fd : run.fds) {
    if (fd >= 0) {
      close(fd);
      fd = -1;
    }
  }
  if (run.pidfd >= 0) {
    close(run.pidfd);
    run.pidfd = -1;
  }
}

// One pass of the loop: waits for any run to say something, to end or to reach its deadline, or
// for a signal to the grader, whichever comes first; false when a signal asks the grader to stop.
bool watch(std::vector<Run>& runs, int signals, const Options& options, int& stopped_by) {
  std::vector<pollfd> waits = {{signals, POLLIN, 0}};
  double soonest = now() + 1;
  for (const Run& run : runs) {
    for (const int fd : run.fds) {
      waits.push_back({fd, POLLIN, 0});  // a closed one, -1, is passed over by poll
    }
    waits.push_back({run.pidfd, POLLIN, 0});
    soonest = std::min(soonest, run.exited || run.timed_out || run.flooded ? run.give_up : run.deadline);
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
  const std::array<std::size_t, 3> most = {options.limits.output, kMostErrors, options.limits.file_size + 64};
  for (Run& run : runs) {
    for (std::size_t which = 0; which < 3; which++) {
      if (run.fds.at(which) >= 0) {
        drain(run, which, most.at(which), options.sandbox);
      }
    }
    reap(run, options.sandbox);
    if (!run.exited && !run.timed_out && now() >= run.deadline) {
      run.timed_out = true;
      stop(run, options.sandbox);
      run.give_up = now() + kGrace;
    }
  }
  return true;
}

}  // namespace grade
