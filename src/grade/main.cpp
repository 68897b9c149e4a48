// addrtrans-grade's main: the options, the cases, the class, the sandbox, then every run, and the
// gradebooks written.

#include "grade.h"

namespace grade {
namespace {

// The signals that stop the grader, taken in its loop, so that it ends every run and removes its
// scratch before it goes.
int stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&set, s);
  }
  sigprocmask(SIG_BLOCK, &set, nullptr);
  const int fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) {
    fail("cannot take signals: " + error_text(errno));
  }
  return fd;
}

struct Outputs {
  int csv = -1;
  std::optional<Worksheet> worksheet;
  std::map<std::string, int> feedback_names;
  std::map<std::string, std::pair<std::size_t, std::string>> by_id;  // for the worksheet
};

void hand_on(const Options& options, const std::vector<Case>& cases, Outputs& out, const Student& s, const Result& r) {
  say(line_of(s, cases, r));
  write_all(Target{out.csv, options.csv}, csv_row(s, cases, r));
  const std::string file = options.feedback + "/" + feedback_name(s.name, out.feedback_names);
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    fail("cannot write " + file + ": " + error_text(errno));
  }
  write_all(Target{fd, file}, feedback_of(s, cases, r));
  if (close(fd) != 0) {
    fail("cannot write " + file + ": " + error_text(errno));
  }
  if (!s.id.empty() && s.handed_in) {
    out.by_id[s.id] = {passed_of(r), moodle_feedback(cases, r)};
  }
}

}  // namespace
}  // namespace grade

int main(int argc, char** argv) {
  using namespace grade;  // NOLINT(google-build-using-namespace)
  if (argc >= 8 && std::string_view(argv[0]) == kLauncher) {
    return launch(argc, argv);
  }
  signal(SIGPIPE, SIG_IGN);  // a reader gone is a failed write, which ends the grader
  const Options options = options_of(argc, argv);
  // The cases are read once, before any student's program runs, and kept in memory only.
  const std::vector<Case> cases = cases_for(cases_of(options.cases, contents_or_fail(options.cases)), options);
  std::vector<Student> students = class_of(options.students);
  Outputs out;
  if (!options.worksheet.empty()) {
    out.worksheet = worksheet_of(options.worksheet);
    add_absent(students, *out.worksheet);
  }
  const int signals = stop_signals();
  make_scratch();
  const Sandbox sandbox = sandbox_of(options);
  // Every file the grader writes is opened before any program runs, so that a wrong path fails
  // at once.
  if (out.worksheet) {
    out.worksheet->fd = output_file(out.worksheet->out);
  }
  check_feedback_folder(options.feedback);
  out.csv = output_file(options.csv);
  write_all(Target{out.csv, options.csv}, csv_header(cases));
  const Graded graded = grade_class(options, sandbox, cases, students, signals,
                                    [&](const Student& s, const Result& r) { hand_on(options, cases, out, s, r); });
  clean_up();
  if (!graded.whole) {
    if (out.worksheet) {
      unlink(out.worksheet->out.c_str());
    }
    tell(std::string("stopped by SIG") + sigabbrev_np(graded.stopped_by) + " after grading " +
         std::to_string(graded.handed_on) + " of " + std::to_string(students.size()) + " students; " + options.csv +
         " holds those");
    return 128 + graded.stopped_by;
  }
  if (close(out.csv) != 0) {
    fail("cannot write " + options.csv + ": " + error_text(errno));
  }
  std::string last = std::to_string(students.size()) + " students, " + std::to_string(cases.size()) +
                     " cases; the gradebook is in " + options.csv + ", each student's feedback in " + options.feedback +
                     "/";
  if (out.worksheet) {
    fill_worksheet(*out.worksheet, out.by_id, cases.size());
    last += ", the Moodle worksheet filled in is " + out.worksheet->out;
  }
  if (!sandbox.on) {
    last += "; graded without a sandbox (--no-sandbox): the programs ran with your rights";
  }
  say(last + "\n");
  return 0;
}
