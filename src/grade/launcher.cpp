// The launcher: the first process of a student's sandbox, inside it, and the supervisor of the
// student's runs. It takes each run from the grader over a socket, with the run's descriptors:
// its input, its output, its messages and the pipe it reports on. Each run gets new PID, mount
// and IPC namespaces, whose first process (the run's own launcher) mounts its fresh /proc, /tmp,
// /case and /dev/shm, gives up every capability, sets the run's limits, starts the command,
// reports its exact wait status, and ends the run, which ends whatever the command left running.
// A run's processes are in a PID namespace below the supervisor's: they can neither see it nor
// signal it, and hold none of its descriptors.

#include "grade.h"

namespace grade {

// What the launcher is told of a run: its mode (a case, or a build and the grader's file that the
// program it makes is copied into; and whether it must keep the run from making user namespaces
// itself), the descriptor it reports on, its folder, the limits, and the command.
struct LaunchPlan {
  bool build = false;
  bool no_userns = false;
  int program = -1;
  int report = -1;
  std::string folder;
  rlim_t memory = 0;
  rlim_t processes = 0;
  rlim_t file_size = 0;
  rlim_t seconds = 0;
  std::vector<char*> command;
};

// The system calls that make a user namespace, refused, for a bwrap that cannot refuse them
// itself (older than its --disable-userns): a seccomp filter that fails unshare and clone with
// CLONE_NEWUSER, and clone3 (whose flags a filter cannot read) with ENOSYS, so that the C library
// falls back to clone. Calls of another architecture (i386's on x86-64) have other numbers, so they
// are refused too. False where this architecture is not known here.
#if defined(__x86_64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#elif defined(__riscv) && __riscv_xlen == 64
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_RISCV64;
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_PPC64LE;
#elif defined(__s390x__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_S390X;
#else
constexpr std::uint32_t kArchitecture = 0;
#endif

bool can_refuse_user_namespaces() { return kArchitecture != 0; }

bool refuse_user_namespaces() {
  if (!can_refuse_user_namespaces()) {
    return false;
  }
  // The low half of a call's argument, where clone's and unshare's flags stand.
  constexpr auto kLow = static_cast<std::uint32_t>(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 4);
  const auto argument = [](std::uint32_t k) {
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + k * sizeof(std::uint64_t) + kLow);
  };
  // s390's clone takes the new stack first, and its flags second.
  const std::uint32_t clone_flags = argument(kArchitecture == AUDIT_ARCH_S390X ? 1 : 0);
  const auto u16 = [](int value) { return static_cast<std::uint16_t>(value); };
  const auto u8 = [](int value) { return static_cast<std::uint8_t>(value); };
  constexpr std::uint32_t kAllow = SECCOMP_RET_ALLOW;
  constexpr std::uint32_t kNoSuchCall = SECCOMP_RET_ERRNO | ENOSYS;
  constexpr std::uint32_t kRefused = SECCOMP_RET_ERRNO | EPERM;
  std::array<sock_filter, 16> program = {{
      BPF_STMT(u16(BPF_LD | BPF_W | BPF_ABS), offsetof(seccomp_data, arch)),
      BPF_JUMP(u16(BPF_JMP | BPF_JEQ | BPF_K), kArchitecture, 1, 0),
      BPF_STMT(u16(BPF_RET | BPF_K), kNoSuchCall),
      BPF_STMT(u16(BPF_LD | BPF_W | BPF_ABS), offsetof(seccomp_data, nr)),
      // x32's calls are x86-64's with a high bit set: other numbers again.
      BPF_JUMP(u16(BPF_JMP | BPF_JGE | BPF_K), 0x40000000U, 0, 1),
      BPF_STMT(u16(BPF_RET | BPF_K), kNoSuchCall),
      BPF_JUMP(u16(BPF_JMP | BPF_JEQ | BPF_K), SYS_clone3, 0, 1),
      BPF_STMT(u16(BPF_RET | BPF_K), kNoSuchCall),
      BPF_JUMP(u16(BPF_JMP | BPF_JEQ | BPF_K), SYS_unshare, u8(3), 0),  // to the load of its flags
      BPF_JUMP(u16(BPF_JMP | BPF_JEQ | BPF_K), SYS_clone, 0, u8(5)),    // else allowed
      BPF_STMT(u16(BPF_LD | BPF_W | BPF_ABS), clone_flags),
      BPF_STMT(u16(BPF_JMP | BPF_JA), 1),
      BPF_STMT(u16(BPF_LD | BPF_W | BPF_ABS), argument(0)),
      BPF_JUMP(u16(BPF_JMP | BPF_JSET | BPF_K), CLONE_NEWUSER, 0, 1),
      BPF_STMT(u16(BPF_RET | BPF_K), kRefused),
      BPF_STMT(u16(BPF_RET | BPF_K), kAllow),
  }};
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// Tells the launcher why the command could not be started, through the descriptor it reads, and
// ends the child. Only calls that are safe after fork.
[[noreturn]] void fail_to_start(int told, int error) {
  [[maybe_unused]] const ssize_t said = write(told, &error, sizeof error);
  _exit(127);
}

// Closes the descriptors from first to last: in one call where the kernel has close_range, and one
// by one up to the process's limit of descriptors where it has not (a kernel older than 5.9).
// Only calls that are safe after fork.
void close_between(unsigned first, unsigned last) {
  if (first > last || close_range(first, last, 0) == 0) {
    return;
  }
  rlimit most{};
  const rlim_t end = getrlimit(RLIMIT_NOFILE, &most) == 0 && most.rlim_cur != RLIM_INFINITY
                         ? std::min<rlim_t>(most.rlim_cur, rlim_t{1} << 20)
                         : rlim_t{1024};
  for (rlim_t fd = first; fd < end && fd <= last; fd++) {
    close(static_cast<int>(fd));
  }
}

// Closes every descriptor above standard error but the one given. Only calls that are safe after
// fork.
void close_all_but(int kept) {
  const auto k = static_cast<unsigned>(kept);
  if (k > 3) {
    close_between(3, k - 1);
  }
  close_between(std::max(k + 1, 3U), ~0U);
}

// The child's side: the limits, nothing of the launcher's but standard input and output (and
// standard error for a build's messages), then the command. Only calls that are safe after fork.
[[noreturn]] void exec_limited(const LaunchPlan& plan, int told) {
  const std::array<std::pair<int, rlim_t>, 5> limits = {{{RLIMIT_AS, plan.memory},
                                                         {RLIMIT_NPROC, plan.processes},
                                                         {RLIMIT_FSIZE, plan.file_size},
                                                         {RLIMIT_CPU, plan.seconds},
                                                         {RLIMIT_CORE, 0}}};
  for (const auto& [resource, most] : limits) {
    const rlimit limit{most, most};
    if (setrlimit(resource, &limit) != 0) {
      fail_to_start(told, errno);
    }
  }
  if (plan.no_userns && !refuse_user_namespaces()) {
    fail_to_start(told, errno == 0 ? ENOSYS : errno);
  }
  if (!plan.build) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDERR_FILENO) < 0) {
      fail_to_start(told, errno);
    }
  }
  close_all_but(told);
  execv(plan.command[0], plan.command.data());
  fail_to_start(told, errno);
}

// The copy of the file that a build made into the grader's file: the two descriptors, the size
// the file had when it was opened, how the copy goes, in the report's words, and a block to carry
// the bytes in.
struct ProgramCopy {
  int from = -1;
  int to = -1;
  off_t size = 0;
  std::string said = "made";
  std::array<char, 65536> block{};
};

// What the report says of the file that a build made, from what fstat saw of it, before a byte
// is copied: "not-a-file", "larger" than the most a program may be, or "made" where it may be
// copied.
std::string program_fit(const struct stat& about, rlim_t most) {
  if (!S_ISREG(about.st_mode)) {
    return "not-a-file";
  }
  return static_cast<rlim_t>(about.st_size) > most ? "larger" : "made";
}

// Writes the bytes to the grader's file at the offset given; false, with "unkept E" said, where
// the file cannot keep them.
bool put_bytes(ProgramCopy& copy, std::string_view bytes, off_t at) {
  for (std::size_t put = 0; put < bytes.size();) {
    const ssize_t w = pwrite(copy.to, bytes.data() + put, bytes.size() - put, at + static_cast<off_t>(put));
    if (w <= 0) {
      copy.said = "unkept " + std::to_string(w < 0 ? errno : ENOSPC);
      return false;
    }
    put += static_cast<std::size_t>(w);
  }
  return true;
}

// Copies the data that the file holds from the offset given on, up to its next hole or its size,
// to the same offsets of the grader's file. Returns where the next data may begin: the hole, or
// the size where nothing but a hole is left, where the copy failed, or where the file was cut
// short while it was read (what was read is then what it holds).
off_t copy_data(ProgramCopy& copy, off_t from) {
  const off_t data = lseek(copy.from, from, SEEK_DATA);
  if (data < 0) {
    return copy.size;
  }
  const off_t end = lseek(copy.from, data, SEEK_HOLE);
  const off_t hole = end > data ? std::min(copy.size, end) : copy.size;
  for (off_t at = data; at < hole;) {
    const auto most = static_cast<std::size_t>(std::min(hole - at, static_cast<off_t>(copy.block.size())));
    const ssize_t n = pread(copy.from, copy.block.data(), most, at);
    if (n <= 0 || !put_bytes(copy, std::string_view(copy.block.data(), static_cast<std::size_t>(n)), at)) {
      return copy.size;
    }
    at += n;
  }
  return hole;
}

// Copies the file, holes kept as holes, and gives the grader's file its size.
void copy_program(ProgramCopy& copy) {
  for (off_t at = 0; copy.said == "made" && at < copy.size;) {
    at = copy_data(copy, at);
  }
  if (copy.said == "made" && ftruncate(copy.to, copy.size) != 0) {
    copy.said = "unkept " + std::to_string(errno);
  }
}

// Copies the file that a build made into the grader's file, holes kept as holes, so that a
// sparse program takes no room it does not use; it copies no more than the file's size when it
// was opened and never more than the most a program may be. It must be a regular file, never a
// link that could point elsewhere, nor a FIFO that would keep the launcher waiting, and it is
// opened so. Says how it went, as the report's second line gives it: "program made", "program
// none" (no such file), "program not-a-file", "program larger", "program unreadable E" or
// "program unkept E".
std::string send_program(const LaunchPlan& plan) {
  const int fd = open("addrtrans", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return errno == ENOENT ? "none" : errno == ELOOP ? "not-a-file" : "unreadable " + std::to_string(errno);
  }
  struct stat about {};
  ProgramCopy copy;
  copy.from = fd;
  copy.to = plan.program;
  copy.said = fstat(fd, &about) != 0 ? "unreadable " + std::to_string(errno) : program_fit(about, plan.file_size);
  copy.size = about.st_size;
  if (copy.said == "made") {
    copy_program(copy);
  }
  close(fd);
  return copy.said;
}

// The run's own launcher, the first process of its namespaces: starts the command under its
// limits, waits for it (taking in, as the first process of its namespace, every orphan of the
// run), and reports its wait status and, if it could not be started, the reason: "status S errno
// E". Then it ends, and the run with it.
[[noreturn]] void run_plan(LaunchPlan& plan) {
  std::array<int, 2> told{};
  if (pipe2(told.data(), O_CLOEXEC) != 0) {
    _exit(1);
  }
  const pid_t pid = fork();
  if (pid < 0) {
    const std::string said = "status 0 errno " + std::to_string(errno) + "\n";
    _exit(write_fully(plan.report, said) ? 0 : 1);
  }
  if (pid == 0) {
    exec_limited(plan, told[1]);
  }
  close(told[1]);
  int status = 0;
  for (pid_t ended = 0; ended != pid;) {
    ended = wait(&status);
    if (ended < 0 && errno != EINTR) {
      _exit(1);
    }
  }
  int error = 0;
  if (read(told[0], &error, sizeof error) != static_cast<ssize_t>(sizeof error)) {
    error = 0;
  }
  std::string said = "status " + std::to_string(status) + " errno " + std::to_string(error) + "\n";
  if (plan.build && error == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    said += "program " + send_program(plan) + "\n";
  }
  _exit(write_fully(plan.report, said) ? 0 : 1);
}

// A run that cannot be set up says why on its report, as one that cannot be started does.
[[noreturn]] void refuse_run(const LaunchPlan& plan, int error) {
  const std::string said = "status 0 errno " + std::to_string(error == 0 ? EPERM : error) + "\n";
  _exit(write_fully(plan.report, said) ? 0 : 1);
}

// What the supervisor was told when it started: whether it is in a sandbox, and the size of each
// of a run's folders there.
struct Supervision {
  bool sandboxed = true;
  std::string scratch;  // tmpfs's words for that size, "size=N", or empty for none
};

// Gives up every capability, the bounding set's and the ambient ones too, and any way to gain one
// again: no program the run starts has more rights than its user.
bool drop_capabilities() {
  // The kernel refuses a number past its last capability with EINVAL.
  constexpr unsigned long kCapabilities = 64;
  unsigned long cap = 0;
  while (cap < kCapabilities && (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) == 0 || errno == EINVAL)) {
    cap++;
  }
  if (cap < kCapabilities) {
    return false;
  }
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  std::array<__user_cap_data_struct, 2> none{};
  return syscall(SYS_capset, &header, none.data()) == 0 && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_DUMPABLE, 0) == 0;
}

// The run's own mounts, in the mount namespace it was just given, seen by none but its own
// processes: a /proc of its PID namespace, and its own /tmp, /dev/shm and (for a case) /case, each
// a new tmpfs of the scratch size; a build's /case is the folder bwrap filled with its sources.
bool mount_run(const LaunchPlan& plan, const Supervision& how) {
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    return false;
  }
  const std::string data = "mode=0755" + (how.scratch.empty() ? "" : "," + how.scratch);
  const auto fresh = [&](const char* folder) {
    return mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV, data.c_str()) == 0;
  };
  return fresh("/tmp") && fresh("/dev/shm") && (plan.build || fresh(kCaseFolder));
}

// The run's own launcher: its namespaces' mounts, its rights given up, its folder, then the run.
// Past the memory of the student's cgroup, the kernel ends a process of the run before any other.
[[noreturn]] void begin_run(LaunchPlan& plan, const Supervision& how) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (how.sandboxed) {
    // Its own /proc files are its user's only while it is dumpable, which it is alone in its
    // namespaces for this moment; it is not again once it has given up its capabilities.
    if (!mount_run(plan, how) || prctl(PR_SET_DUMPABLE, 1) != 0) {
      refuse_run(plan, errno);
    }
    const int adjust = open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
    if (adjust < 0 || !write_fully(adjust, "1000") || close(adjust) != 0 || !drop_capabilities()) {
      refuse_run(plan, errno);
    }
  } else {
    setpgid(0, 0);
  }
  if (chdir(plan.folder.c_str()) != 0) {
    refuse_run(plan, errno);
  }
  run_plan(plan);
}

// One message from the grader: its words, and the descriptors that came with it; closed when the
// grader has closed its end.
struct Message {
  bool closed = false;
  std::vector<std::string> words;
  std::vector<int> fds;
};

constexpr std::size_t kMostHanded = 5;

Message receive(int control) {
  Message m;
  std::vector<char> text(std::size_t{1} << 16);
  std::array<char, CMSG_SPACE(kMostHanded * sizeof(int))> handed{};
  iovec part{text.data(), text.size()};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  header.msg_control = handed.data();
  header.msg_controllen = handed.size();
  ssize_t n = -1;
  do {
    n = recvmsg(control, &header, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    m.closed = true;
    return m;
  }
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t k = 0; k < count; k++) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(c) + k * sizeof(int), sizeof fd);
        m.fds.push_back(fd);
      }
    }
  }
  for (std::string_view rest(text.data(), static_cast<std::size_t>(n)); !rest.empty();) {
    const std::size_t end = std::min(rest.find('\0'), rest.size());
    m.words.emplace_back(rest.substr(0, end));
    rest.remove_prefix(std::min(rest.size(), end + 1));
  }
  return m;
}

// A run's plan from its message: "build" or "case" (with ",no-userns"), its folder, memory,
// processes, file size and seconds, then the command; the descriptors its input, output,
// messages, report, and a build's program file. The descriptors are moved to 0 to 4, where the
// run's launcher keeps them, and no other of the supervisor's is left open.
std::optional<LaunchPlan> plan_of(Message& m) {
  constexpr std::size_t kWords = 6;
  if (m.words.size() <= kWords || m.fds.size() < 4) {
    return std::nullopt;
  }
  LaunchPlan plan;
  plan.build = m.words[0].starts_with("build");
  plan.no_userns = m.words[0].ends_with(",no-userns");
  plan.folder = m.words[1];
  const auto number = [&](std::size_t k) {
    return static_cast<rlim_t>(std::strtoull(m.words[k].c_str(), nullptr, 10));
  };
  plan.memory = number(2);
  plan.processes = number(3);
  plan.file_size = number(4);
  plan.seconds = number(5);
  for (std::size_t k = kWords; k < m.words.size(); k++) {
    plan.command.push_back(m.words[k].data());
  }
  plan.command.push_back(nullptr);
  plan.report = 3;
  plan.program = plan.build && m.fds.size() > 4 ? 4 : -1;
  return plan;
}

// Puts the descriptors given at 0, 1, 2, ... and closes every other. Only calls that are safe
// after fork.
bool place(const std::vector<int>& fds) {
  std::array<int, kMostHanded> high{};
  const std::size_t n = std::min(fds.size(), kMostHanded);
  for (std::size_t k = 0; k < n; k++) {
    high.at(k) = fcntl(fds[k], F_DUPFD_CLOEXEC, 64);
    if (high.at(k) < 0) {
      return false;
    }
  }
  for (std::size_t k = 0; k < n; k++) {
    if (dup2(high.at(k), static_cast<int>(k)) < 0) {
      return false;
    }
  }
  close_between(static_cast<unsigned>(n), ~0U);
  return true;
}

// clone3's arguments, as the kernel takes them.
struct CloneArgs {
  std::uint64_t flags = 0;
  std::uint64_t pidfd = 0;
  std::uint64_t child_tid = 0;
  std::uint64_t parent_tid = 0;
  std::uint64_t exit_signal = 0;
  std::uint64_t stack = 0;
  std::uint64_t stack_size = 0;
  std::uint64_t tls = 0;
};

// Starts the run's own launcher, in new namespaces in a sandbox; its pidfd, or -1.
pid_t start_run(Message& m, const Supervision& how, int& pidfd) {
  auto plan = plan_of(m);
  if (!plan) {
    return -1;
  }
  CloneArgs args;
  args.flags = CLONE_PIDFD | (how.sandboxed ? CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWIPC : 0);
  args.pidfd = reinterpret_cast<std::uintptr_t>(&pidfd);
  args.exit_signal = SIGCHLD;
  const auto pid = static_cast<pid_t>(syscall(SYS_clone3, &args, sizeof args));
  if (pid == 0) {
    if (!place(m.fds)) {
      _exit(1);
    }
    begin_run(*plan, how);
  }
  if (pid < 0 && m.fds.size() >= 4) {
    const std::string said = "status 0 errno " + std::to_string(errno) + "\n";
    [[maybe_unused]] const bool told = write_fully(m.fds[3], said);
  }
  return pid;
}

// A run under way: its launcher, and what the supervisor knows of the grader while it waits.
struct Running {
  pid_t pid = -1;
  int pidfd = -1;
  bool sandboxed = true;
  bool open = true;                // the grader's end is open
  std::optional<Message>* next{};  // the next run's order, if it came early
};

// Ends the run: its launcher, which takes its PID namespace with it; without a sandbox, its
// process group too.
void stop_run(const Running& run) {
  kill(run.pid, SIGKILL);
  if (!run.sandboxed) {
    kill(-run.pid, SIGKILL);
  }
}

// Takes what the grader says while a run is under way: "kill", the end of its socket, or the next
// run's order, which is kept.
void hear(int control, Running& run) {
  Message m = receive(control);
  if (m.closed) {
    run.open = false;
    stop_run(run);
  } else if (!m.words.empty() && m.words[0] == "kill") {
    close_all(m.fds);
    stop_run(run);
  } else {
    *run.next = std::move(m);
  }
}

// Waits for the run to end, ending it when the grader says "kill"; false when the grader has
// closed its end, and the run has been ended for that. The grader may order the next run as soon
// as this one's pipes are closed, which can be before it has been waited for here: that order is
// kept, and taken once this run is over.
bool wait_run(int control, Running& run) {
  for (;;) {
    const bool listen = run.open && !*run.next;
    std::array<pollfd, 2> waits = {{{run.pidfd, POLLIN, 0}, {listen ? control : -1, POLLIN, 0}}};
    if (poll(waits.data(), waits.size(), -1) < 0 && errno != EINTR) {
      stop_run(run);
    }
    if (listen && (waits[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      hear(control, run);
    }
    if ((waits[0].revents & POLLIN) != 0) {
      int status = 0;
      while (waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (!run.sandboxed) {
        kill(-run.pid, SIGKILL);  // whatever the command left running in its group
      }
      return run.open;
    }
  }
}

// Empties the build's folder once its run is over, so that what the build left takes none of the
// student's memory while the cases run; no case sees it, as each mounts its own /case over it.
void empty_case_folder() {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(kCaseFolder, error)) {
    fs::remove_all(entry.path(), error);
  }
}

// The supervisor: takes the student's runs one after another until the grader closes its end.
int supervise(int control, const Supervision& how) {
  std::optional<Message> next;
  for (;;) {
    Message m = next ? std::move(*next) : receive(control);
    next.reset();
    if (m.closed) {
      return 0;
    }
    int pidfd = -1;
    const bool build = !m.words.empty() && m.words[0].starts_with("build");
    const pid_t pid = m.words.empty() || m.words[0] == "kill" ? -1 : start_run(m, how, pidfd);
    close_all(m.fds);
    if (pid < 0) {
      continue;
    }
    Running run{pid, pidfd, how.sandboxed, true, &next};
    const bool open = wait_run(control, run);
    close(pidfd);
    if (build && how.sandboxed) {
      empty_case_folder();
    }
    if (!open) {
      return 0;
    }
  }
}

// The launcher's main: "supervise CONTROL SCRATCH MODE", the socket it takes the runs on, the size
// of a run's folders (0 for no bound) and "sandbox" or "plain".
int launch(int argc, char** argv) {
  // Not dumpable, so that no program of a run can reach the supervisor's descriptors through /proc.
  prctl(PR_SET_DUMPABLE, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (argc < 5) {
    return 1;
  }
  const int control = std::atoi(argv[2]);
  fcntl(control, F_SETFD, FD_CLOEXEC);
  Supervision how;
  const std::string_view scratch = argv[3];
  how.scratch = scratch == "0" ? "" : "size=" + std::string(scratch);
  how.sandboxed = std::string_view(argv[4]) == "sandbox";
  return supervise(control, how);
}

}  // namespace grade
