// Grading: what a case's run did against what was expected, the class's runs several at once,
// and each student's line.

#include "build_script.h"
#include "grade.h"

namespace grade {

// The first line where what the program wrote differs from what was expected, both sides shown.
std::string first_difference(std::string_view expected, std::string_view got) {
  for (std::size_t line = 1;; line++) {
    const std::size_t e_end = std::min(expected.find('\n'), expected.size());
    const std::size_t g_end = std::min(got.find('\n'), got.size());
    const std::string_view e = expected.substr(0, e_end);
    const std::string_view g = got.substr(0, g_end);
    const bool e_broken = e_end < expected.size();  // the line has its line break
    const bool g_broken = g_end < got.size();
    if (e != g || e_broken != g_broken) {
      const std::string text = "line " + std::to_string(line) + ": ";
      if (got.empty() && !expected.empty()) {
        return text + "expected " + shown(e, 0) + ", got nothing more";
      }
      if (expected.empty()) {
        return text + "expected nothing more, got " + shown(g, 0);
      }
      std::size_t column = 0;
      while (column < e.size() && column < g.size() && e[column] == g[column]) {
        column++;
      }
      return text + "expected " + shown(e, column) + (e_broken ? "" : " (no line break after it)") + ", got " +
             shown(g, column) + (g_broken ? "" : " (no line break after it)");
    }
    expected.remove_prefix(std::min(expected.size(), e_end + 1));
    got.remove_prefix(std::min(got.size(), g_end + 1));
  }
}

// The launcher's report, "status S errno E": the program's wait status and, if it could not be
// started, why; nullopt when the report never came whole.
struct Ended {
  int status = 0;
  int error = 0;
};

std::optional<Ended> report_of(const std::string& report) {
  const std::size_t end = report.find('\n');
  Ended ended;
  if (end == std::string::npos || std::sscanf(report.c_str(), "status %d errno %d", &ended.status, &ended.error) != 2) {
    return std::nullopt;
  }
  return ended;
}

std::string signal_name(int signal) {
  std::string name = strsignal(signal);
  if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') {
    name[0] = static_cast<char>(name[0] | 0x20);
  }
  return name;
}

// Why a run ended without its report: what bwrap or the grader said, on one line.
std::string lost_run(const Run& run) {
  if (!run.not_started.empty()) {
    return run.not_started;
  }
  const std::string_view errors = run.got[kErrors];
  const std::string_view first = trimmed(errors.substr(0, errors.find('\n')));
  if (!first.empty()) {
    return "could not be started: " + escaped(first, false);
  }
  return std::string(kEndedEarly);
}

// What went wrong in a case, in words, or an empty text when it passed.
std::string fault_of(const Run& run, const Case& c, const Options& options) {
  if (run.timed_out) {
    return "stopped after " + std::to_string(options.limits.seconds) + " s";
  }
  if (run.flooded) {
    return "stopped: it wrote more than " + counted(options.limits.output, "byte");
  }
  const auto ended = report_of(run.got[kReport]);
  if (!ended) {
    return lost_run(run);
  }
  if (ended->error != 0) {
    return "could not be started: " + error_text(ended->error);
  }
  std::string output = run.got[kOutput];
  if (options.ignore_cr) {
    std::erase(output, '\r');
  }
  std::string fault;
  if (WIFSIGNALED(ended->status)) {
    const int signal = WTERMSIG(ended->status);
    fault = "killed by signal " + std::to_string(signal) + " (" + signal_name(signal) + ")";
  } else if (WEXITSTATUS(ended->status) != c.status) {
    fault =
        "ended with status " + std::to_string(WEXITSTATUS(ended->status)) + ", expected " + std::to_string(c.status);
  }
  if (output != c.output) {
    fault += (fault.empty() ? "" : "; ") + first_difference(c.output, output);
  }
  if (!fault.empty() && run.out_of_memory) {
    fault +=
        " (its processes together went past the memory limit of " + std::to_string(options.limits.memory) + " bytes)";
  }
  return fault;
}

// The first line of a compiler's messages that says what is wrong: an error, or else its first;
// a file's name as the default build gives it, ./name, shown as the student wrote it, name.
std::string first_error(std::string_view messages) {
  std::string_view first;
  while (!messages.empty()) {
    const std::size_t end = std::min(messages.find('\n'), messages.size());
    std::string_view line = trimmed(messages.substr(0, end));
    messages.remove_prefix(std::min(messages.size(), end + 1));
    if (line.starts_with("./")) {
      line.remove_prefix(2);
    }
    if (first.empty()) {
      first = line;
    }
    if (line.find("error") != std::string_view::npos || line.find("undefined reference") != std::string_view::npos) {
      return escaped(line, false);
    }
  }
  return escaped(first, false);
}

// What a build did: an empty text when it made a program, which the launcher has then copied into
// the grader's file; else why the student's program does not build.
std::string build_fault(const Run& run, const Options& options) {
  if (run.timed_out) {
    return "does not build: stopped after " + std::to_string(options.build_seconds) + " s";
  }
  if (run.flooded) {
    return "does not build: stopped: it wrote more than " + std::to_string(options.limits.output) + " bytes";
  }
  const std::string& report = run.got[kReport];
  const auto ended = report_of(report);
  if (!ended) {
    return "does not build: " + lost_run(run);
  }
  if (ended->error != 0) {
    return "does not build: the build command could not be started: " + error_text(ended->error);
  }
  const std::string messages = first_error(run.got[kErrors]);
  if (WIFSIGNALED(ended->status)) {
    const int signal = WTERMSIG(ended->status);
    return "does not build: " + (messages.empty() ? "the build command was killed by signal " + std::to_string(signal) +
                                                        " (" + signal_name(signal) + ")"
                                                  : messages);
  }
  if (WEXITSTATUS(ended->status) != 0) {
    return "does not build: " +
           (messages.empty() ? "the build command ended with status " + std::to_string(WEXITSTATUS(ended->status))
                             : messages);
  }
  const std::string_view program = std::string_view(report).substr(report.find('\n') + 1);
  int error = 0;
  if (program == "program made\n") {
    return "";
  }
  if (program == "program none\n") {
    return "does not build: the build command made no file named addrtrans";
  }
  if (program == "program not-a-file\n") {
    return "does not build: the addrtrans it made is not a regular file";
  }
  if (program == "program larger\n") {
    return "does not build: the program it made is larger than " + std::to_string(options.limits.file_size) +
           " bytes (--file-size-limit)";
  }
  if (std::sscanf(std::string(program).c_str(), "program unreadable %d", &error) == 1) {
    return "does not build: cannot read the addrtrans it made: " + error_text(error);
  }
  if (std::sscanf(std::string(program).c_str(), "program unkept %d", &error) == 1) {
    return "does not build: cannot keep the program it made: " + error_text(error);
  }
  return "does not build: " + lost_run(run);
}

// Everything the grading loop works with. Each student's runs go one after another through a box
// of their own, the build first; the boxes of --jobs students run side by side.
class Grading {
 public:
  Grading(const Options& options, const Sandbox& sandbox, const std::vector<Case>& cases,
          std::vector<Student>& students)
      : options_(options),
        sandbox_(sandbox),
        cases_(cases),
        students_(students),
        results_(students.size()),
        pending_(students.size()) {}

  // Runs everything, handing each student's result on in the students' order as soon as it is
  // known; false when a signal stopped it, which is then named.
  bool run_all(int signals, const std::function<void(const Student&, const Result&)>& done, int& stopped_by) {
    plan();
    const long long cores = sysconf(_SC_NPROCESSORS_ONLN);
    const std::size_t jobs = static_cast<std::size_t>(options_.jobs > 0 ? options_.jobs : std::max(1LL, cores));
    while (handed_on_ < students_.size() || !boxes_.empty()) {
      while (handed_on_ < students_.size() && results_[handed_on_].left == 0) {
        done(students_[handed_on_], results_[handed_on_]);
        handed_on_++;
      }
      while (!waiting_.empty() && boxes_.size() < jobs) {
        const std::size_t student = waiting_.front();
        waiting_.pop_front();
        open_box(student);
      }
      settle();
      if (boxes_.empty()) {
        continue;
      }
      if (!watch(boxes_, signals, options_, stopped_by)) {
        stop_all();
        return false;
      }
      settle();
    }
    return true;
  }

  std::size_t handed_on() const { return handed_on_; }

 private:
  void plan() {
    for (std::size_t s = 0; s < students_.size(); s++) {
      Result& r = results_[s];
      r.faults.assign(cases_.size(), "");
      const Submission& sub = students_[s].submission;
      if (sub.kind == Submission::Kind::kRefused) {
        r.refusal = sub.refusal;
      } else if (sub.kind == Submission::Kind::kSources) {
        r.left = 1 + cases_.size();
        pending_[s].push_back(Job{s, std::nullopt});
      } else if (keep_program(s, sub.program, r)) {
        r.left = cases_.size();
        for (std::size_t k = 0; k < cases_.size(); k++) {
          pending_[s].push_back(Job{s, k});
        }
      }
      if (!pending_[s].empty()) {
        waiting_.push_back(s);
      }
    }
  }

  // The student's program, copied into the scratch folder: there, every run can see it, even as
  // nobody, and nothing the student's folder does later changes it. False, with the reason, when it
  // cannot be read, or is larger than a case may write.
  bool keep_program(std::size_t student, const std::string& from, Result& r) const {
    r.program = program_path(student);
    std::string why;
    const int fd = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd >= 0 && fstat(fd, &status) == 0 && static_cast<std::uintmax_t>(status.st_size) > options_.limits.file_size) {
      close(fd);
      r.refusal = "not taken: the program is larger than " + std::to_string(options_.limits.file_size) +
                  " bytes (--file-size-limit)";
      return false;
    }
    if (fd < 0) {
      why = error_text(errno);
    }
    const auto bytes = fd < 0 ? std::nullopt : contents_of(fd, why);
    if (!bytes || !keep_file(r.program, *bytes, why)) {
      r.refusal = "not a program: it cannot be read: " + why;
      return false;
    }
    return true;
  }

  // Where the grader keeps a student's program, copied in or built.
  static std::string program_path(std::size_t student) { return g_scratch + "/program." + std::to_string(student); }

  // The memory a run may use, 0 for no bound: a compiler needs more than a case is given.
  std::size_t memory_of(bool build) const {
    const std::size_t memory = options_.limits.memory;
    return build && memory != 0 ? std::max(memory, std::size_t{2} << 30) : memory;
  }

  // Starts a box for the student's runs that are left, and hands it the first. The box's cgroup,
  // where the grader makes them, holds its memory, its runs' folders included, and its processes,
  // bubblewrap's and the launchers' too. A box that cannot be started takes its first run with it,
  // which says why.
  void open_box(std::size_t student) {
    Box box;
    box.student = student;
    Run run;
    run.job = pending_[student].front();
    pending_[student].pop_front();
    const bool build = !run.job.case_index;
    Start start;
    int program = -1;
    if (!sandbox_.cgroups.parents.empty()) {
      box.memory = memory_of(build);
      box.groups = make_run_group(sandbox_.cgroups, GroupBounds{box.memory, options_.limits.processes + 4});
      if (box.groups.empty()) {
        run.not_started = "could not be started: cannot make its cgroup: " + error_text(errno);
      }
      for (const std::string& group : box.groups) {
        start.join.push_back(group + "/cgroup.procs");
      }
    }
    if (run.not_started.empty() && build) {
      program = program_file(run);
    }
    if (run.not_started.empty()) {
      box_start(run, start);
    }
    if (run.not_started.empty()) {
      fork_box(box, start);
    }
    close_all(start.given);
    if (box.pid < 0) {
      box.exited = true;
    }
    boxes_.push_back(std::move(box));
    hand_over(boxes_.back(), std::move(run), program);
  }

  // A build's program file, made anew in the grader's scratch folder before its box starts, so
  // that the box can show it to the cases read-only once the build has filled it in; the grader
  // gives the build's launcher the file open, for no run to reach it by its name. -1, with the
  // reason given to the run, where it cannot be made.
  static int program_file(Run& run) {
    const std::string program = program_path(run.job.student);
    unlink(program.c_str());
    const int fd = open(program.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0555);
    if (fd < 0) {
      run.not_started = "cannot make a file for its program in " + g_scratch + ": " + error_text(errno);
    }
    return fd;
  }

  // A file that bwrap copies into the sandbox: where it is, where it goes, how, and its rights.
  struct Given {
    std::string path;
    std::string as;
    const char* operation;
    const char* perms;
    int flags = 0;  // O_NOFOLLOW for a file inside a submission, where a link could point anywhere
  };

  // Opens a file that bwrap copies into the sandbox with the operation given; false, with the
  // reason given to the run, when it cannot be read.
  static bool give(Run& run, Start& start, const Given& given) {
    const int fd = open(given.path.c_str(), O_RDONLY | O_CLOEXEC | given.flags);
    if (fd < 0) {
      run.not_started = "could not be started: cannot read " + given.path + ": " + error_text(errno);
      return false;
    }
    start.given.push_back(fd);
    start.args.insert(start.args.end(), {"--perms", given.perms, given.operation, std::to_string(fd), given.as});
    return true;
  }

  // A box's start: in the sandbox, bwrap with the launcher as its first process, the student's
  // program read-only (a build's once it is built) and, for a build, the student's files in its
  // folder; without a sandbox, the grader itself as the launcher.
  void box_start(Run& run, Start& start) const {
    const std::string scratch = sandbox_.on ? std::to_string(options_.limits.scratch) : "0";
    const std::vector<std::string> launcher = {kLauncher, "supervise", "{control}", scratch,
                                               sandbox_.on ? "sandbox" : "plain"};
    if (!sandbox_.on) {
      start.exec = "/proc/self/exe";
      start.args = launcher;
      start.own_group = true;
      return;
    }
    start.exec = sandbox_.bwrap;
    start.args = sandbox_.base;
    start.as_nobody = sandbox_.as_nobody;
    if (!run.job.case_index) {
      build_folder(run, start);
    }
    start.args.insert(start.args.end(),
                      {"--ro-bind", sandbox_.launcher, kLauncher, "--ro-bind", program_path(run.job.student), kProgram,
                       "--remount-ro", "/", "--chdir", kCaseFolder, "--"});
    start.args.insert(start.args.end(), launcher.begin(), launcher.end());
  }

  // The build's folder in the sandbox: the student's files, copies that the build may change, not
  // read-only views, on bwrap's tmpfs of the scratch size. Sources that would not fit are not copied in,
  // and the build is not started.
  void build_folder(Run& run, Start& start) const {
    const Submission& sub = students_[run.job.student].submission;
    if (sandbox_.sized) {
      std::uintmax_t total = 0;
      for (const auto& [path, name] : sub.files) {
        std::error_code error;
        const std::uintmax_t size = fs::file_size(path, error);
        total += error ? 0 : size;
      }
      if (total > options_.limits.scratch) {
        run.not_started = "its files take " + std::to_string(total) + " bytes, more than the " +
                          std::to_string(options_.limits.scratch) + " bytes of its build's folder (--scratch-size)";
        return;
      }
    }
    for (const auto& [path, name] : sub.files) {
      if (!give(run, start, Given{path, std::string(kCaseFolder) + "/" + name, "--file", "0644", O_NOFOLLOW})) {
        return;
      }
    }
  }

  // The run's order to the launcher: its mode, its folder, its limits and its command.
  std::vector<std::string> words_of(const Run& run) const {
    const bool build = !run.job.case_index;
    const Limits& l = options_.limits;
    const std::size_t memory = memory_of(build);
    const int seconds = (build ? options_.build_seconds : l.seconds) + 1;
    std::vector<std::string> words = {
        std::string(build ? "build" : "case") + (sandbox_.on && !sandbox_.userns_disabled ? ",no-userns" : ""),
        sandbox_.on ? std::string(kCaseFolder) : run.folder,
        std::to_string(memory == 0 ? RLIM_INFINITY : memory),
        std::to_string(l.processes + 2),
        std::to_string(l.file_size),
        std::to_string(seconds)};
    if (build) {
      const std::string command = !options_.build.empty() ? options_.build : std::string(kDefaultBuild);
      words.insert(words.end(), {"/bin/sh", "-c", command});
    } else {
      words.emplace_back(sandbox_.on ? std::string(kProgram) : results_[run.job.student].program);
    }
    return words;
  }

  // Without a sandbox, each run's folder of the grader's own, removed when the run is done, with a
  // build's sources copied in.
  void plain_folder(Run& run) const {
    std::string folder = g_scratch + "/run.XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
      run.not_started = "could not be started: cannot make a folder in " + g_scratch + ": " + error_text(errno);
      return;
    }
    run.folder = folder;
    if (!run.job.case_index) {
      std::error_code error;
      for (const auto& [path, name] : students_[run.job.student].submission.files) {
        const fs::path to = fs::path(run.folder) / name;
        fs::create_directories(to.parent_path(), error);
        if (!fs::copy_file(path, to, error)) {
          run.not_started = "could not be started: cannot copy " + path + ": " + error.message();
          return;
        }
      }
    }
  }

  // Hands the run to its box, its cgroup bounded for it: a build's memory is not a case's.
  void hand_over(Box& box, Run run, int program) {
    const bool build = !run.job.case_index;
    int input = -1;
    if (run.not_started.empty() && !sandbox_.on) {
      plain_folder(run);
    }
    if (run.not_started.empty()) {
      input = build ? open("/dev/null", O_RDONLY | O_CLOEXEC) : input_of(cases_[*run.job.case_index].input);
      if (input < 0) {
        run.not_started = "could not be started: cannot hold its input: " + error_text(errno);
      }
    }
    if (run.not_started.empty() && box.memory != memory_of(build)) {
      if (!bound_memory(sandbox_.cgroups, box.groups, box.memory, memory_of(build))) {
        run.not_started = "could not be started: cannot bound its cgroup's memory: " + error_text(errno);
      } else {
        box.memory = memory_of(build);
      }
    }
    if (run.not_started.empty()) {
      send_run(box, run, RunOrder{words_of(run), input, program});
      if (run.ended) {
        kill_box(box, sandbox_.on);  // the runs left go to a new box
      }
    }
    for (const int fd : {input, program}) {
      if (fd >= 0) {
        close(fd);
      }
    }
    const double seconds = build ? options_.build_seconds : options_.limits.seconds;
    run.deadline = now() + seconds;
    run.give_up = run.deadline + kGrace;
    box.run = std::move(run);
  }

  // Takes each run that is over and hands its box the next; closes each box whose runs are all
  // done, and removes it once it has ended. A box that has ended before its runs were done gives
  // them to a new box.
  void settle() {
    for (std::size_t i = boxes_.size(); i-- > 0;) {
      Box& box = boxes_[i];
      if (box.run && is_over(*box.run)) {
        take(box);
      }
      std::deque<Job>& left = pending_[box.student];
      if (!box.run && !box.closed && !box.exited && !left.empty()) {
        Run next;
        next.job = left.front();
        left.pop_front();
        hand_over(box, std::move(next), -1);
      } else if (!box.run && !box.closed) {
        // No run follows: the launcher ends when the grader's end is closed, and the box with it.
        if (box.control >= 0) {
          shutdown(box.control, SHUT_RDWR);
        }
        box.closed = true;
      }
      if (box.exited && !box.run) {
        if (!left.empty()) {
          waiting_.push_front(box.student);
        }
        remove_run_group(box.groups);
        close_box(box);
        boxes_.erase(boxes_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }

  // Takes a run that is over: a case's fault, or a build's program and its student's cases. A run
  // given up on while its pipes were still open leaves its box in no known state: the box is
  // ended, and the student's runs that are left go to a new one.
  void take(Box& box) {
    Run& run = *box.run;
    if (std::any_of(run.fds.begin(), run.fds.end(), [](int fd) { return fd >= 0; })) {
      kill_box(box, sandbox_.on);
    }
    close_run(run);
    if (!run.folder.empty()) {
      remove_tree(run.folder);
    }
    const long long kills = memory_kills(sandbox_.cgroups, box.groups);
    run.out_of_memory = kills > box.oom_kills;
    box.oom_kills = kills;
    if (run.got[kErrors].empty()) {
      run.got[kErrors] = box.said;  // why a run ended with no report, where bwrap said it
    }
    box.said.clear();  // what bwrap says later is the next run's
    Result& r = results_[run.job.student];
    if (run.job.case_index) {
      r.faults[*run.job.case_index] = fault_of(run, cases_[*run.job.case_index], options_);
      r.left--;
    } else {
      take_build(run, r);
    }
    box.run.reset();
  }

  void take_build(const Run& run, Result& r) {
    r.refusal = build_fault(run, options_);
    r.program = program_path(run.job.student);
    if (!r.refusal.empty()) {
      unlink(r.program.c_str());
    }
    if (r.refusal.empty()) {
      r.left--;
      for (std::size_t k = cases_.size(); k-- > 0;) {
        pending_[run.job.student].push_front(Job{run.job.student, k});
      }
    } else {
      r.left = 0;
    }
  }

  // Ends every box.
  void stop_all() {
    for (Box& box : boxes_) {
      kill_box(box, sandbox_.on);
      if (box.pid > 0 && !box.exited) {
        waitpid(box.pid, nullptr, 0);
      }
      if (box.run) {
        close_run(*box.run);
        if (!box.run->folder.empty()) {
          remove_tree(box.run->folder);
        }
      }
      remove_run_group(box.groups);
      close_box(box);
    }
    boxes_.clear();
  }

  const Options& options_;
  const Sandbox& sandbox_;
  const std::vector<Case>& cases_;
  std::vector<Student>& students_;
  std::vector<Result> results_;
  std::vector<std::deque<Job>> pending_;  // each student's runs not yet handed to a box
  std::deque<std::size_t> waiting_;       // the students whose runs wait for a box
  std::vector<Box> boxes_;
  std::size_t handed_on_ = 0;
};

// The cases a student passed: none where none ran.
std::size_t passed_of(const Result& r) {
  if (!r.refusal.empty()) {
    return 0;
  }
  return static_cast<std::size_t>(std::count(r.faults.begin(), r.faults.end(), ""));
}

// The student's line: the cases passed, and what went wrong in the first that failed, or why none
// ran; the name shown so that no name can break the line.
std::string line_of(const Student& s, const std::vector<Case>& cases, const Result& r) {
  std::string line =
      escaped(s.name, false) + ": " + std::to_string(passed_of(r)) + " of " + counted(cases.size(), "case") + " passed";
  if (!r.refusal.empty()) {
    return line + "; " + escaped(r.refusal, false) + "\n";
  }
  for (std::size_t k = 0; k < cases.size(); k++) {
    if (!r.faults[k].empty()) {
      return line + "; first failed: \"" + escaped(cases[k].name, false) + "\": " + r.faults[k] + "\n";
    }
  }
  return line + "\n";
}

Graded grade_class(const Options& options, const Sandbox& sandbox, const std::vector<Case>& cases,
                   std::vector<Student>& students, int signals,
                   const std::function<void(const Student&, const Result&)>& done) {
  Grading grading(options, sandbox, cases, students);
  Graded graded;
  graded.whole = grading.run_all(signals, done, graded.stopped_by);
  graded.handed_on = grading.handed_on();
  return graded;
}

}  // namespace grade
