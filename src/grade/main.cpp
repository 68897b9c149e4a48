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
  std::optional<Gradebook> book;  // the course's gradebook
  std::set<std::string> feedback_names;
  std::map<std::size_t, Mark> marks;  // for each row of the course's gradebook graded
  std::vector<std::string> unlisted;  // the students graded whom that gradebook does not list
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
  if (out.book && s.handed_in) {
    if (const auto row = row_of(*out.book, s)) {
      out.marks[*row] = Mark{passed_of(r), moodle_feedback(cases, r)};
    } else {
      out.unlisted.push_back(escaped(s.name, false));
    }
  }
}

// What the last line says of the course's gradebook: the file to import, and whom it leaves out.
std::string book_said(const Outputs& out) {
  const Gradebook& g = *out.book;
  std::string said = g.platform == Platform::kMoodle
                         ? ", the Moodle worksheet filled in is " + g.out
                         : ", the file to import into " + std::string(platform_name(g.platform)) + " is " + g.out;
  if (!out.unlisted.empty()) {
    constexpr std::size_t kNamed = 10;
    said += "; " + counted(out.unlisted.size(), "student") + " graded that it does not list: ";
    for (std::size_t k = 0; k < std::min(out.unlisted.size(), kNamed); k++) {
      said += (k == 0 ? "" : ", ") + out.unlisted[k];
    }
    if (out.unlisted.size() > kNamed) {
      said += " and " + std::to_string(out.unlisted.size() - kNamed) + " more";
    }
  }
  return said;
}

}  // namespace
}  // namespace grade

int main(int argc, char** argv) {
  using namespace grade;  // NOLINT(google-build-using-namespace)
  if (argc >= 5 && std::string_view(argv[0]) == kLauncher) {
    return launch(argc, argv);
  }
  signal(SIGPIPE, SIG_IGN);  // a reader gone is a failed write, which ends the grader
  const Options options = options_of(argc, argv);
  // The cases are read once, before any student's program runs, and kept in memory only.
  const std::vector<Case> cases = cases_for(cases_of(options.cases, contents_or_fail(options.cases)), options);
  std::vector<Student> students = class_of(options.students);
  Outputs out;
  if (!options.gradebook.empty()) {
    out.book = gradebook_of(
        Exported{options.platform, options.gradebook, contents_or_fail(options.gradebook), options.column});
    add_absent(students, *out.book);
  }
  const int signals = stop_signals();
  make_scratch();
  const Sandbox sandbox = sandbox_of(options);
  // Every file the grader writes is opened before any program runs, so that a wrong path fails
  // at once.
  if (out.book) {
    out.book->fd = output_file(out.book->out);
  }
  check_feedback_folder(options.feedback);
  out.csv = output_file(options.csv);
  write_all(Target{out.csv, options.csv}, csv_header(cases));
  const Graded graded = grade_class(options, sandbox, cases, students, signals,
                                    [&](const Student& s, const Result& r) { hand_on(options, cases, out, s, r); });
  clean_up();
  if (!graded.whole) {
    if (out.book) {
      unlink(out.book->out.c_str());
    }
    tell(std::string("stopped by SIG") + sigabbrev_np(graded.stopped_by) + " after grading " +
         std::to_string(graded.handed_on) + " of " + counted(students.size(), "student") + "; " + options.csv +
         " holds those");
    return 128 + graded.stopped_by;
  }
  if (close(out.csv) != 0) {
    fail("cannot write " + options.csv + ": " + error_text(errno));
  }
  std::string last = counted(students.size(), "student") + ", " + counted(cases.size(), "case") +
                     "; the gradebook is in " + options.csv + ", each student's feedback in " + options.feedback + "/";
  if (out.book) {
    write_all(Target{out.book->fd, out.book->out}, import_text(*out.book, out.marks, cases.size()));
    if (close(out.book->fd) != 0) {
      fail("cannot write " + out.book->out + ": " + error_text(errno));
    }
    last += book_said(out);
  }
  if (!sandbox.on) {
    last += "; graded without a sandbox (--no-sandbox): the programs ran with your rights";
  }
  say(last + "\n");
  return 0;
}
