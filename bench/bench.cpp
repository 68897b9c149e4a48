// Runs the yardstick and addrtrans side by side on the workloads and says whether addrtrans meets
// its targets. Each round runs A then B, so that a machine that slows down in the middle slows
// both alike; the figures are medians over the rounds. CPU time and peak RSS come from wait4's
// rusage of the program itself. Before timing, both programs' outputs are compared in full.
//
//   addrtrans-bench --yardstick Y --program P --workloads DIR [--dynamic D] [--rounds N] [--smoke]
//
// --dynamic D: also times the start-up of D, the dynamically linked build, for comparison; it has
// no target of its own.
// --smoke: small workloads, for CI; the figures are printed but the targets are not judged.
// Exit status: 0, or 1 when the outputs differ, 2 when a target is missed, 64 for bad usage.
//
// This runner forks the programs, and a forked child's peak RSS starts at its parent's: the runner
// is linked statically and keeps its own memory small, and it prints the peak RSS of a program
// that does nothing as the floor below which no figure can go.

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Sample {
  double cpu = 0;   // user + system seconds
  double wall = 0;  // seconds
  long rss_kib = 0;
};

struct Digest {
  std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  std::uint64_t bytes = 0;
  int status = -1;
  bool operator==(const Digest&) const = default;
};

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::exit(1);
}

// Runs program with standard input from the file in, standard output to out_fd. Returns the
// child's pid.
pid_t spawn(const std::string& program, const std::string& in, int out_fd) {
  const int in_fd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
  if (in_fd < 0) {
    die(in.c_str());
  }
  const pid_t pid = fork();
  if (pid < 0) {
    die("fork");
  }
  if (pid == 0) {
    dup2(in_fd, STDIN_FILENO);
    dup2(out_fd, STDOUT_FILENO);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in_fd);
  return pid;
}

int wait_for(pid_t pid, rusage& usage) {
  int status = 0;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      die("wait4");
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

Sample timed_run(const std::string& program, const std::string& in) {
  static const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const auto start = std::chrono::steady_clock::now();
  rusage usage{};
  const int status = wait_for(spawn(program, in, null_fd), usage);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  if (status != 0) {
    std::fprintf(stderr, "%s < %s: exit status %d\n", program.c_str(), in.c_str(), status);
    std::exit(1);
  }
  return {seconds(usage.ru_utime) + seconds(usage.ru_stime), wall.count(), usage.ru_maxrss};
}

// Runs program once with its output read through a pipe and hashed, so that two outputs of
// hundreds of megabytes are compared without keeping either.
Digest digest_run(const std::string& program, const std::string& in) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    die("pipe");
  }
  const pid_t pid = spawn(program, in, fds[1]);
  close(fds[1]);
  Digest d;
  static std::array<unsigned char, 1 << 16> buffer;
  for (;;) {
    const ssize_t n = read(fds[0], buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    for (ssize_t i = 0; i < n; ++i) {
      d.hash = (d.hash ^ buffer[static_cast<std::size_t>(i)]) * 1099511628211ULL;
    }
    d.bytes += static_cast<std::uint64_t>(n);
  }
  close(fds[0]);
  rusage usage{};
  d.status = wait_for(pid, usage);
  return d;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Figures {
  double yard = 0;  // the yardstick's median
  double ours = 0;  // addrtrans's median
  long yard_rss = 0;
  long ours_rss = 0;
};

// Alternates A and B for the given number of rounds. Peak RSS is the highest seen in any round.
Figures side_by_side(const std::string& yardstick, const std::string& program, const std::string& in, int rounds,
                     bool wall_time) {
  std::vector<double> a;
  std::vector<double> b;
  Figures f;
  for (int i = 0; i < rounds; ++i) {
    const Sample s = timed_run(yardstick, in);
    const Sample t = timed_run(program, in);
    a.push_back(wall_time ? s.wall : s.cpu);
    b.push_back(wall_time ? t.wall : t.cpu);
    f.yard_rss = std::max(f.yard_rss, s.rss_kib);
    f.ours_rss = std::max(f.ours_rss, t.rss_kib);
  }
  f.yard = median(a);
  f.ours = median(b);
  return f;
}

void usage() {
  std::fputs("usage: addrtrans-bench --yardstick Y --program P --workloads DIR [--dynamic D] [--rounds N] [--smoke]\n",
             stderr);
  std::exit(64);
}

}  // namespace

int main(int argc, char** argv) {
  std::string yardstick;
  std::string program;
  std::string dir;
  std::string dynamic;
  int rounds = 7;
  bool smoke = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--yardstick" && has_value) {
      yardstick = argv[++i];
    } else if (arg == "--program" && has_value) {
      program = argv[++i];
    } else if (arg == "--workloads" && has_value) {
      dir = argv[++i];
    } else if (arg == "--dynamic" && has_value) {
      dynamic = argv[++i];
    } else if (arg == "--rounds" && has_value) {
      rounds = std::atoi(argv[++i]);
    } else if (arg == "--smoke") {
      smoke = true;
    } else {
      usage();
    }
  }
  if (yardstick.empty() || program.empty() || dir.empty() || rounds < 1) {
    usage();
  }

  const std::string_view names[] = {"many", "bigpage", "bigseg", "start"};
  bool agree = true;
  for (const std::string_view name : names) {
    const std::string in = dir + "/" + std::string(name);
    const Digest a = digest_run(yardstick, in);
    const Digest b = digest_run(program, in);
    std::printf("%-8s output: %llu bytes, %s\n", std::string(name).c_str(), static_cast<unsigned long long>(b.bytes),
                a == b ? "identical" : "DIFFERENT");
    agree = agree && a == b;
  }
  if (!agree) {
    std::puts("the outputs differ: no figures");
    return 1;
  }

  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
  const Sample floor = timed_run("/bin/true", dir + "/start");
  std::printf("\n%d rounds, %d cores to run on; peak RSS of a program that does nothing: %ld KiB\n\n", rounds, cores,
              floor.rss_kib);
  std::printf("%-8s %-5s %12s %12s %7s %8s   %14s %14s %10s\n", "workload", "time", "yardstick", "addrtrans", "ratio",
              "target", "yardstick RSS", "addrtrans RSS", "RSS limit");

  std::vector<std::string> missed;
  // A time target of 0 is none: the row is for comparison only.
  const auto judge = [&](std::string_view name, const Figures& f, double time_target, long rss_limit,
                         const char* time_kind) {
    const double ratio = f.ours / f.yard;
    char target[16] = "       -";
    if (time_target > 0) {
      std::snprintf(target, sizeof target, "%8.3f", time_target);
    }
    std::printf("%-8s %-5s %10.4f s %10.4f s %7.3f %s   %10ld KiB %10ld KiB %6ld KiB\n", std::string(name).c_str(),
                time_kind, f.yard, f.ours, ratio, target, f.yard_rss, f.ours_rss, rss_limit);
    if (time_target > 0 && ratio > time_target) {
      missed.push_back(std::string(name) + " " + time_kind + " time");
    }
    if (rss_limit > 0 && f.ours_rss > rss_limit) {
      missed.push_back(std::string(name) + " peak RSS");
    }
  };

  const auto at = [&](std::string_view name) { return dir + "/" + std::string(name); };
  const Figures many = side_by_side(yardstick, program, at("many"), rounds, false);
  judge("many", many, 0.125, 4096, "cpu");
  for (const std::string_view name : {"bigpage", "bigseg"}) {
    const Figures f = side_by_side(yardstick, program, at(name), rounds, false);
    judge(name, f, 0.125, static_cast<long>(1.15 * static_cast<double>(f.yard_rss)) + 4096, "cpu");
  }
  const Figures start = side_by_side(yardstick, program, at("start"), rounds * 40, true);
  judge("start", start, 0.8, 0, "wall");
  if (!dynamic.empty()) {
    const Figures f = side_by_side(yardstick, dynamic, at("start"), rounds * 40, true);
    judge("start-dy", f, 0, 0, "wall");
  }

  long many10_rss = 0;
  for (int i = 0; i < 3; ++i) {
    many10_rss = std::max(many10_rss, timed_run(program, at("many10")).rss_kib);
  }
  const long flat_limit = many.ours_rss + 256;
  std::printf("\nmany10 (ten times the questions): addrtrans peak RSS %ld KiB, flat limit %ld KiB\n", many10_rss,
              flat_limit);
  if (many10_rss > flat_limit) {
    missed.push_back("many10 peak RSS not flat");
  }

  if (smoke) {
    std::puts("\nsmoke run: the outputs agree; the workloads are too small to judge the targets");
    return 0;
  }
  if (missed.empty()) {
    std::puts("\nall targets met");
    return 0;
  }
  std::printf("\ntargets missed:");
  for (const std::string& m : missed) {
    std::printf(" [%s]", m.c_str());
  }
  std::puts("");
  return 2;
}
