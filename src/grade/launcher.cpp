// The launcher: the run's first process, inside the sandbox. It sets the run's limits, starts
// the command, reports its exact wait status, and ends the run, which ends whatever the command
// left running.

#include "grade.h"

namespace grade {

// What the launcher is told: its mode (a case, or a build and the grader's file that the program
// it makes is copied into; and whether it must keep the run from making user namespaces itself),
// the descriptor it reports on, the limits, and the command.
struct LaunchPlan {
  bool build = false;
  bool no_userns = false;
  int program = -1;
  int report = -1;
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

// Closes every descriptor above standard error but the one given: in two calls where the kernel
// has close_range, and one by one below the usual limit of descriptors where it has not. Only
// calls that are safe after fork.
void close_all_but(int kept) {
  const auto k = static_cast<unsigned>(kept);
  const bool closed = (k <= 3 || close_range(3, k - 1, 0) == 0) && close_range(std::max(k + 1, 3U), ~0U, 0) == 0;
  if (closed) {
    return;
  }
  for (int fd = 3; fd < 1024; fd++) {
    if (fd != kept) {
      close(fd);
    }
  }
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
      _exit(127);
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

// The launcher's main: starts the command under its limits, waits for it (taking in, as the first
// process of its namespace, every orphan of the run), and reports its wait status and, if it could
// not be started, the reason: "status S errno E". Then it ends, and the run with it.
int launch(int argc, char** argv) {
  // Not dumpable, so that no program of the run can reach the report through /proc.
  prctl(PR_SET_DUMPABLE, 0);
  assert(argc >= 8);
  LaunchPlan plan;
  const std::string_view mode = argv[1];
  plan.build = mode.starts_with("build:");
  plan.no_userns = mode.ends_with(",no-userns");
  if (plan.build) {
    plan.program = std::atoi(argv[1] + 6);
    fcntl(plan.program, F_SETFD, FD_CLOEXEC);
  }
  const auto number = [&](int k) { return static_cast<rlim_t>(std::strtoull(argv[k], nullptr, 10)); };
  plan.report = static_cast<int>(number(2));
  plan.memory = number(3);
  plan.processes = number(4);
  plan.file_size = number(5);
  plan.seconds = number(6);
  plan.command.assign(argv + 7, argv + argc);
  plan.command.push_back(nullptr);
  fcntl(plan.report, F_SETFD, FD_CLOEXEC);
  std::array<int, 2> told{};
  if (pipe2(told.data(), O_CLOEXEC) != 0) {
    return 1;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    const std::string said = "status 0 errno " + std::to_string(errno) + "\n";
    return write_fully(plan.report, said) ? 0 : 1;
  }
  if (pid == 0) {
    exec_limited(plan, told[1]);
  }
  close(told[1]);
  int status = 0;
  for (pid_t ended = 0; ended != pid;) {
    ended = wait(&status);
    if (ended < 0 && errno != EINTR) {
      return 1;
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

}  // namespace grade
