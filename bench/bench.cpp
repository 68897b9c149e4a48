// Runs the yardstick and addrtrans side by side on the workloads and says whether addrtrans meets
// its targets. The targets are judged on instructions, counted by callgrind: a count is the same
// on every run, where CPU times on a shared machine vary by more than the margins judged. CPU
// times (wall time for the start-up), the medians of rounds that run A then B, are printed beside
// them, and so is the peak RSS, which has limits of its own. Before anything is measured, both
// programs' outputs are compared in full.
//
//   addrtrans-bench --yardstick Y --program P --workloads DIR [--dynamic D] [--valgrind V]
//                   [--rounds N] [--smoke]
//
// --dynamic D: D is the dynamically linked, hardened build, as the Debian package has it: its
// instructions on the three large workloads are judged against P's (the package is to be as fast
// as the static build), and its start-up is shown beside P's.
// --valgrind V: the valgrind to count with (default: valgrind, from PATH).
// --smoke: small workloads, for CI; the figures are printed but the targets are not judged.
// Exit status: 0, or 1 when the outputs differ or a program fails, 2 when a target is missed, 64
// for bad usage.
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

// Runs the command with standard input from the file in, standard output to out_fd and standard
// error to err_fd, or left as it is if err_fd is negative. Returns the child's pid.
pid_t spawn(const std::vector<std::string>& command, const std::string& in, int out_fd, int err_fd = -1) {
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
    if (err_fd >= 0) {
      dup2(err_fd, STDERR_FILENO);
    }
    std::vector<char*> argv;
    for (const std::string& word : command) {
      argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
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

int null_output() {
  static const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

Sample timed_run(const std::string& program, const std::string& in) {
  const int null_fd = null_output();
  const auto start = std::chrono::steady_clock::now();
  rusage usage{};
  const int status = wait_for(spawn({program}, in, null_fd), usage);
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
  const pid_t pid = spawn({program}, in, fds[1]);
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

// An instruction count under way: callgrind runs the program and writes its totals to a file.
// Counts are started together and collected afterwards, so that they use every core.
struct Count {
  pid_t pid;
  std::string file;
};

Count start_count(const std::string& valgrind, const std::string& program, const std::string& in) {
  static int serial = 0;
  const std::string file = in + ".callgrind." + std::to_string(serial++);
  return {
      spawn({valgrind, "--tool=callgrind", "--callgrind-out-file=" + file, program}, in, null_output(), null_output()),
      file};
}

std::uint64_t finish_count(const Count& count) {
  rusage usage{};
  const int status = wait_for(count.pid, usage);
  std::FILE* f = std::fopen(count.file.c_str(), "r");
  unsigned long long total = 0;
  bool found = false;
  if (f != nullptr) {
    char line[256];
    while (!found && std::fgets(line, sizeof line, f) != nullptr) {
      found = std::sscanf(line, "totals: %llu", &total) == 1 || std::sscanf(line, "summary: %llu", &total) == 1;
    }
    std::fclose(f);
    std::remove(count.file.c_str());
  }
  if (status != 0 || !found) {
    std::fprintf(stderr, "callgrind on %s: exit status %d%s\n", count.file.c_str(), status,
                 found ? "" : ", no instruction count");
    std::exit(1);
  }
  return total;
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
  std::fputs(
      "usage: addrtrans-bench --yardstick Y --program P --workloads DIR [--dynamic D] [--valgrind V]\n"
      "                       [--rounds N] [--smoke]\n",
      stderr);
  std::exit(64);
}

// The workloads judged, each with its targets, in the order they are printed. start is timed by
// the wall clock, in many more rounds, since it is too short for CPU time; its peak RSS has no
// limit, and the start-up of a dynamic program is the loader's, not the program's.
struct Workload {
  std::string_view name;
  double target;     // addrtrans's instructions over the yardstick's, at most
  bool wall_time;    // timed by the wall clock rather than CPU time
  int rounds_times;  // the rounds of time, as a multiple of --rounds
  long rss_kib;      // the peak RSS limit beyond the share of the yardstick's below; 0 for none
  double rss_of_yardstick;
  bool dynamic_judged;  // the hardened build's instructions judged against the static one's
};
constexpr Workload kWorkloads[] = {
    {"many", 0.070, false, 1, 4096, 0.0, true},
    {"bigpage", 0.056, false, 1, 4096, 1.15, true},
    {"bigseg", 0.055, false, 1, 4096, 1.15, true},
    {"start", 0.8, true, 40, 0, 0.0, false},
};
constexpr double kDynamicTarget = 1.05;  // the hardened build's instructions over the static one's
constexpr long kFlatKib = 256;           // how much more many10 may take at its peak than many

struct Options {
  std::string yardstick, program, dir, dynamic, valgrind = "valgrind";
  int rounds = 7;
  bool smoke = false;
};

Options options_of(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    std::string* value = arg == "--yardstick"   ? &o.yardstick
                         : arg == "--program"   ? &o.program
                         : arg == "--workloads" ? &o.dir
                         : arg == "--dynamic"   ? &o.dynamic
                         : arg == "--valgrind"  ? &o.valgrind
                                                : nullptr;
    if (value != nullptr && has_value) {
      *value = argv[++i];
    } else if (arg == "--rounds" && has_value) {
      o.rounds = std::atoi(argv[++i]);
    } else if (arg == "--smoke") {
      o.smoke = true;
    } else {
      usage();
    }
  }
  if (o.yardstick.empty() || o.program.empty() || o.dir.empty() || o.rounds < 1) {
    usage();
  }
  return o;
}

// Both programs write the same bytes for every workload; says so for each.
bool outputs_agree(const Options& o) {
  bool agree = true;
  for (const Workload& w : kWorkloads) {
    const std::string in = o.dir + "/" + std::string(w.name);
    const Digest a = digest_run(o.yardstick, in);
    const Digest b = digest_run(o.program, in);
    std::printf("%-8s output: %llu bytes, %s\n", std::string(w.name).c_str(), static_cast<unsigned long long>(b.bytes),
                a == b ? "identical" : "DIFFERENT");
    agree = agree && a == b;
  }
  return agree;
}

struct Instructions {
  std::uint64_t yard, ours, dyn;
};

// The instruction counts of every workload, all started at once.
std::vector<Instructions> count_all(const Options& o) {
  struct Counts {
    Count yard, ours, dyn;
  };
  std::vector<Counts> started;
  for (const Workload& w : kWorkloads) {
    const std::string in = o.dir + "/" + std::string(w.name);
    started.push_back({start_count(o.valgrind, o.yardstick, in), start_count(o.valgrind, o.program, in),
                       o.dynamic.empty() ? Count{-1, ""} : start_count(o.valgrind, o.dynamic, in)});
  }
  std::vector<Instructions> counted;
  for (const Counts& c : started) {
    counted.push_back({finish_count(c.yard), finish_count(c.ours), c.dyn.pid < 0 ? 0 : finish_count(c.dyn)});
  }
  return counted;
}

// One row of the first table, judged against the workload's targets; gives the program's figures.
Figures judge(const Options& o, const Workload& w, const Instructions& n, std::vector<std::string>& missed) {
  const Figures f =
      side_by_side(o.yardstick, o.program, o.dir + "/" + std::string(w.name), o.rounds * w.rounds_times, w.wall_time);
  const double ratio = static_cast<double>(n.ours) / static_cast<double>(n.yard);
  const long limit =
      w.rss_kib == 0 ? 0 : w.rss_kib + static_cast<long>(w.rss_of_yardstick * static_cast<double>(f.yard_rss));
  const std::string shown_limit = limit == 0 ? "-" : std::to_string(limit) + " KiB";
  std::printf("%-8s %15llu %15llu %7.3f %7.3f   %9.3f   %9ld KiB %9ld KiB %10s\n", std::string(w.name).c_str(),
              static_cast<unsigned long long>(n.yard), static_cast<unsigned long long>(n.ours), ratio, w.target,
              f.ours / f.yard, f.yard_rss, f.ours_rss, shown_limit.c_str());
  if (ratio > w.target) {
    missed.push_back(std::string(w.name) + " instructions");
  }
  if (limit > 0 && f.ours_rss > limit) {
    missed.push_back(std::string(w.name) + " peak RSS");
  }
  return f;
}

// The hardened dynamic build against the static one, and both start-ups beside the yardstick's.
void judge_dynamic(const Options& o, const std::vector<Instructions>& counted, const Figures& start,
                   std::vector<std::string>& missed) {
  std::printf("\nthe dynamic, hardened build against the static one (%s)\n", o.dynamic.c_str());
  std::printf("%-8s %15s %15s %7s %7s\n", "workload", "static", "dynamic", "ratio", "target");
  for (std::size_t i = 0; i < std::size(kWorkloads); ++i) {
    const Workload& w = kWorkloads[i];
    const double ratio = static_cast<double>(counted[i].dyn) / static_cast<double>(counted[i].ours);
    const std::string target = w.dynamic_judged ? std::to_string(kDynamicTarget).substr(0, 5) : "-";
    std::printf("%-8s %15llu %15llu %7.3f %7s\n", std::string(w.name).c_str(),
                static_cast<unsigned long long>(counted[i].ours), static_cast<unsigned long long>(counted[i].dyn),
                ratio, target.c_str());
    if (w.dynamic_judged && ratio > kDynamicTarget) {
      missed.push_back("dynamic " + std::string(w.name) + " instructions");
    }
  }
  const Figures f = side_by_side(o.yardstick, o.dynamic, o.dir + "/start", o.rounds * 40, true);
  std::printf("start-up, wall time: the dynamic build %.2f ms, the static %.2f ms, the yardstick %.2f ms\n",
              f.ours * 1e3, start.ours * 1e3, f.yard * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = options_of(argc, argv);
  if (!outputs_agree(o)) {
    std::puts("the outputs differ: no figures");
    return 1;
  }
  const std::vector<Instructions> counted = count_all(o);

  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
  const Sample floor = timed_run("/bin/true", o.dir + "/start");
  std::printf(
      "\ninstructions counted by callgrind; %d rounds of CPU time (wall time for start), %d cores to run on;\n"
      "peak RSS of a program that does nothing: %ld KiB\n\n",
      o.rounds, cores, floor.rss_kib);
  std::printf("%-8s %15s %15s %7s %7s   %9s   %13s %13s %10s\n", "workload", "yardstick", "addrtrans", "ratio",
              "target", "time ratio", "yardstick RSS", "addrtrans RSS", "RSS limit");
  std::vector<std::string> missed;
  std::vector<Figures> figures;
  for (std::size_t i = 0; i < std::size(kWorkloads); ++i) {
    figures.push_back(judge(o, kWorkloads[i], counted[i], missed));
  }
  const auto figures_of = [&](std::string_view name) {
    for (std::size_t i = 0; i < std::size(kWorkloads); ++i) {
      if (kWorkloads[i].name == name) {
        return figures[i];
      }
    }
    return Figures{};
  };
  if (!o.dynamic.empty()) {
    judge_dynamic(o, counted, figures_of("start"), missed);
  }
  long many10_rss = 0;
  for (int i = 0; i < 3; ++i) {
    many10_rss = std::max(many10_rss, timed_run(o.program, o.dir + "/many10").rss_kib);
  }
  const long flat_limit = figures_of("many").ours_rss + kFlatKib;
  std::printf("\nmany10 (ten times the questions): addrtrans peak RSS %ld KiB, flat limit %ld KiB\n", many10_rss,
              flat_limit);
  if (many10_rss > flat_limit) {
    missed.push_back("many10 peak RSS not flat");
  }

  if (o.smoke) {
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
