// addrtrans-grade: grades a class's own programs, case by case, on a lab machine. It reads the
// cases of a VPL file (vpl_evaluate.cases, as addrtrans's page saves it), runs each student's
// program on every case in a scratch folder of its own, with a time limit and an output limit,
// and prints one line a student and a CSV for the gradebook.
//
// The file reads top to bottom: the options, the cases file, running one case, comparing what
// the program wrote with what was expected, the students' grading, the gradebook, and main.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Writing, every write checked
// ---------------------------------------------------------------------------------------------

// Writes the whole text to the file descriptor; a write that fails ends the grader, since a
// report that does not reach its reader is no report.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      const char* what = fd == STDOUT_FILENO ? "standard output" : "the CSV file";
      std::string line = std::string("addrtrans-grade: cannot write ") + what + ": " + std::strerror(errno) + "\n";
      (void)!write(STDERR_FILENO, line.data(), line.size());
      std::exit(2);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void say(std::string_view text) { write_all(STDOUT_FILENO, text); }

[[noreturn]] void fail(const std::string& why) {
  const std::string line = "addrtrans-grade: " + why + "\n";
  (void)!write(STDERR_FILENO, line.data(), line.size());
  std::exit(2);
}

// ---------------------------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------------------------

constexpr std::string_view kUsage =
    "usage: addrtrans-grade [options] CASES STUDENTS\n"
    "\n"
    "Runs each student's program in the folder STUDENTS on every case of CASES, a\n"
    "vpl_evaluate.cases file as addrtrans's page saves it, and prints one line a\n"
    "student: the cases passed, and what went wrong in the first that failed.\n"
    "Each entry of STUDENTS is one student's program, named after the student;\n"
    "build them first. A case passes when the program writes exactly the expected\n"
    "output and ends with the expected status (0 unless the case says otherwise).\n"
    "\n"
    "  --time-limit SECONDS   the most a case may take (default 10)\n"
    "  --output-limit BYTES   the most a case may write (default 1048576)\n"
    "  --ignore-cr            remove every CR from what a program writes before comparing\n"
    "  --csv FILE             where the gradebook goes (default grades.csv)\n"
    "  --jobs N               how many cases run at once (default: one a core)\n"
    "  --help                 this text\n";

struct Options {
  int time_limit = 10;
  std::size_t output_limit = 1024 * 1024;
  bool ignore_cr = false;
  std::string csv = "grades.csv";
  long long jobs = 0;  // 0: one a core
  std::string cases;
  std::string students;
};

// A whole number from least to most, all of the word and nothing else; nullopt for anything else.
std::optional<long long> number_of(std::string_view word, long long least, long long most) {
  long long value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (word.empty() || error != std::errc() || end != word.data() + word.size() || value < least || value > most) {
    return std::nullopt;
  }
  return value;
}

Options options_of(int argc, char** argv) {
  Options options;
  std::vector<std::string> operands;
  for (int i = 1; i < argc; i++) {
    const std::string_view arg = argv[i];
    const auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) {
        fail(std::string(arg) + " needs a value (see --help)");
      }
      return argv[++i];
    };
    if (arg == "--help") {
      say(kUsage);
      std::exit(0);
    } else if (arg == "--time-limit") {
      const std::string_view word = value();
      const auto seconds = number_of(word, 1, 3600);
      if (!seconds) {
        fail("--time-limit takes a whole number of seconds from 1 to 3600, not \"" + std::string(word) + "\"");
      }
      options.time_limit = static_cast<int>(*seconds);
    } else if (arg == "--output-limit") {
      const std::string_view word = value();
      const auto bytes = number_of(word, 1, 1LL << 30);
      if (!bytes) {
        fail("--output-limit takes a whole number of bytes from 1 to 1073741824, not \"" + std::string(word) + "\"");
      }
      options.output_limit = static_cast<std::size_t>(*bytes);
    } else if (arg == "--jobs") {
      const std::string_view word = value();
      const auto jobs = number_of(word, 1, 1024);
      if (!jobs) {
        fail("--jobs takes a whole number from 1 to 1024, not \"" + std::string(word) + "\"");
      }
      options.jobs = *jobs;
    } else if (arg == "--ignore-cr") {
      options.ignore_cr = true;
    } else if (arg == "--csv") {
      options.csv = value();
    } else if (arg.starts_with("-") && arg != "-") {
      fail("unknown option " + std::string(arg) + " (see --help)");
    } else {
      operands.emplace_back(arg);
    }
  }
  if (operands.size() != 2) {
    fail("it takes a cases file and a folder of students' programs (see --help)");
  }
  options.cases = operands[0];
  options.students = operands[1];
  return options;
}

// ---------------------------------------------------------------------------------------------
// The cases file
// ---------------------------------------------------------------------------------------------

struct Case {
  std::string name;
  std::string input;
  std::string output;
  int status = 0;
};

// The statement a line begins, as VPL reads one: the letters before the line's first "=", in
// lower case; empty for a line of text.
std::string statement_of(std::string_view line) {
  const std::size_t at = line.find('=');
  std::string name;
  if (at == std::string_view::npos) {
    return name;
  }
  for (const char c : line.substr(0, at)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      name += static_cast<char>(c | 0x20);
    }
  }
  return name;
}

// The statements that end an input or an output that runs over several lines: any that VPL's
// checkers know, so that a file reads here as it reads there; the grader then refuses those it
// cannot do.
bool ends_text(const std::string& statement) {
  constexpr std::string_view kStatements =
      " case input inputend output outputend gradereduction failmessage failoutputmessage passmessage"
      " timeoutmessage failexitcodemessage programtorun programarguments expectedexitcode variation"
      " timelimit multilineend finalreportmessage casetitleformat failmark passmark errormark timeoutmark ";
  return !statement.empty() && kStatements.find(" " + statement + " ") != std::string_view::npos;
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// Reads the cases: "case = NAME", "expected exit code = N" (its absolute value is the status the
// case asks for, 0 without it), "input =" and "output =" with the text that follows up to the
// next statement, the output in double quotes, compared as exact text. Other statements are
// refused, since the grader could not do what they ask.
std::vector<Case> cases_of(const std::string& path, const std::string& text) {
  std::vector<Case> cases;
  std::string* open = nullptr;  // the input or output that the lines go on
  std::size_t line_number = 0;
  const auto where = [&] { return path + ", line " + std::to_string(line_number) + ": "; };
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end;
    std::string_view line(text.data() + start, end - start);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    start = end + 1;
    line_number++;
    const std::string statement = statement_of(line);
    if (open != nullptr && !ends_text(statement)) {
      *open += line;
      *open += '\n';
      continue;
    }
    open = nullptr;
    const std::string_view value = statement.empty() ? line : line.substr(line.find('=') + 1);
    if (statement == "case") {
      cases.push_back(Case{std::string(trimmed(value)), {}, {}, 0});
    } else if (trimmed(line).empty() || trimmed(line).starts_with('#')) {
      continue;
    } else if (cases.empty()) {
      fail(where() + "a case's statements must follow its \"case =\" line");
    } else if (statement == "input" || statement == "output") {
      std::string& into = statement == "input" ? cases.back().input : cases.back().output;
      into = value.starts_with(' ') ? value.substr(1) : value;
      into += '\n';
      open = &into;
    } else if (statement == "expectedexitcode") {
      const auto code = number_of(trimmed(value), -255, 255);
      if (!code) {
        fail(where() + "an expected exit code is a whole number from -255 to 255");
      }
      cases.back().status = static_cast<int>(*code < 0 ? -*code : *code);
    } else {
      fail(where() +
           "the grader compares outputs as exact text and takes only the statements case, input, "
           "output and expected exit code");
    }
  }
  for (Case& c : cases) {
    // The input is each of its lines with its line break; the output is the text between its
    // quotes, as VPL takes an exact text.
    const std::string_view quoted = trimmed(c.output);
    if (quoted.size() < 2 || !quoted.starts_with('"') || !quoted.ends_with('"')) {
      fail(path + ": case \"" + c.name + "\": its output must stand in double quotes, as exact text");
    }
    c.output = quoted.substr(1, quoted.size() - 2);
  }
  if (cases.empty()) {
    fail(path + ": no case in it");
  }
  return cases;
}

std::string contents_of(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fail("cannot read " + path + ": " + std::strerror(errno));
  }
  std::string text;
  char block[65536];
  for (;;) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      fail("cannot read " + path + ": " + std::strerror(errno));
    }
    if (n == 0) {
      break;
    }
    text.append(block, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

// The first bytes of a file, or none when it cannot be read.
std::string head_of(const std::string& path) {
  std::string head(4096, '\0');
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t n = fd < 0 ? 0 : read(fd, head.data(), head.size());
  if (fd >= 0) {
    close(fd);
  }
  head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return head;
}

// ---------------------------------------------------------------------------------------------
// Running one case
// ---------------------------------------------------------------------------------------------

struct Run {
  std::string output;      // what the program wrote, up to the output limit
  bool timed_out = false;  // stopped at the time limit
  bool flooded = false;    // wrote more than the output limit, and was stopped
  int status = -1;         // its exit status, when it ended by itself
  int signal = 0;          // the signal that killed it, when one did
  int exec_error = 0;      // errno of a program that could not be started
};

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A file that holds the input, already removed from its folder, for the program's standard input:
// a file rather than a pipe, so that a program that reads nothing cannot block the grader.
int input_file(const std::string& folder, const std::string& input) {
  std::string name = folder + "/input.XXXXXX";
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    fail("cannot make a file in " + folder + ": " + std::strerror(errno));
  }
  unlink(name.c_str());
  write_all(fd, input);
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// The child's side: its own process group (so that the whole group can be stopped), the scratch
// folder as its working folder, the input as standard input, the pipe as standard output and
// nothing as standard error. Only calls that are safe after fork; the environment is made before.
[[noreturn]] void start_program(const char* program, const char* scratch, int input, int output, int report,
                                char** env) {
  setpgid(0, 0);
  const int null = open("/dev/null", O_WRONLY);
  if (chdir(scratch) != 0 || dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 || null < 0 ||
      dup2(null, STDERR_FILENO) < 0) {
    const int error = errno;
    (void)!write(report, &error, sizeof error);
    _exit(127);
  }
  signal(SIGPIPE, SIG_DFL);
  char* const args[] = {const_cast<char*>(program), nullptr};
  execve(program, args, env);
  const int error = errno;
  (void)!write(report, &error, sizeof error);
  _exit(127);
}

// The environment a student's program gets: the grader's own, with PWD naming the scratch folder
// and no OLDPWD, so that neither leads the program to the folder the grader was started in.
std::vector<std::string> environment_for(const std::string& scratch) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; e++) {
    const std::string_view entry = *e;
    if (!entry.starts_with("PWD=") && !entry.starts_with("OLDPWD=")) {
      env.emplace_back(entry);
    }
  }
  env.push_back("PWD=" + scratch);
  return env;
}

Run run_case(const std::string& program, const std::string& scratch, const Case& c, const Options& options) {
  Run run;
  const int input = input_file(scratch, c.input);
  int output[2];
  int report[2];  // where the child says why the program could not be started
  if (pipe2(output, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) {
    fail(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  std::vector<std::string> env_text = environment_for(scratch);
  std::vector<char*> env;
  for (std::string& e : env_text) {
    env.push_back(e.data());
  }
  env.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    fail(std::string("cannot start a program: ") + std::strerror(errno));
  }
  if (pid == 0) {
    start_program(program.c_str(), scratch.c_str(), input, output[1], report[1], env.data());
  }
  setpgid(pid, pid);  // as the child does, so that the group exists whichever runs first
  close(input);
  close(output[1]);
  close(report[1]);
  const double deadline = now() + options.time_limit;
  char block[65536];
  for (;;) {
    const double left = deadline - now();
    if (left <= 0) {
      run.timed_out = true;
      break;
    }
    pollfd wait_for{output[0], POLLIN, 0};
    const int ready = poll(&wait_for, 1, static_cast<int>(left * 1000) + 1);
    if (ready < 0 && errno != EINTR) {
      fail(std::string("cannot wait for a program: ") + std::strerror(errno));
    }
    if (ready <= 0) {
      continue;
    }
    const ssize_t n = read(output[0], block, sizeof block);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;  // every writer has closed the pipe
    }
    const std::size_t room = options.output_limit - run.output.size();
    run.output.append(block, std::min(room, static_cast<std::size_t>(n)));
    if (static_cast<std::size_t>(n) > room) {
      run.flooded = true;
      break;
    }
  }
  // Whatever the program left running is stopped with it.
  kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!run.timed_out && !run.flooded) {
    if (WIFEXITED(status)) {
      run.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      run.signal = WTERMSIG(status);
    }
  }
  int error = 0;
  if (read(report[0], &error, sizeof error) == static_cast<ssize_t>(sizeof error)) {
    run.exec_error = error;
  }
  close(output[0]);
  close(report[0]);
  return run;
}

// ---------------------------------------------------------------------------------------------
// Comparing, and saying what differs
// ---------------------------------------------------------------------------------------------

// A line as the teacher reads it: in double quotes, so that blanks at its end show, with a CR, a
// tab, any other control character, a quote and a backslash written out; a long line is shown
// around the given column only.
std::string shown(std::string_view line, std::size_t column) {
  constexpr std::size_t kWidth = 100;
  std::string text = "\"";
  const std::size_t from = column > kWidth / 2 ? column - kWidth / 2 : 0;
  const std::size_t to = std::min(line.size(), from + kWidth);
  if (from > 0) {
    text += "...";
  }
  for (const char c : line.substr(from, to - from)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\t') {
      text += "\\t";
    } else if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      constexpr std::string_view kHex = "0123456789abcdef";
      text += "\\x";
      text += kHex[byte >> 4];
      text += kHex[byte & 0xf];
    } else {
      text += c;
    }
  }
  if (to < line.size()) {
    text += "...";
  }
  return text + "\"";
}

// The first line where what the program wrote differs from what was expected, both sides shown.
std::string first_difference(std::string_view expected, std::string_view got) {
  std::size_t line = 1;
  for (;;) {
    const std::size_t e_end = std::min(expected.find('\n'), expected.size());
    const std::size_t g_end = std::min(got.find('\n'), got.size());
    const std::string_view e = expected.substr(0, e_end);
    const std::string_view g = got.substr(0, g_end);
    const bool e_broken = e_end < expected.size();  // the line has its line break
    const bool g_broken = g_end < got.size();
    if (e != g || e_broken != g_broken) {
      std::string text = "line " + std::to_string(line) + ": ";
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
      text += "expected " + shown(e, column) + (e_broken ? "" : " (no line break after it)") + ", got " +
              shown(g, column) + (g_broken ? "" : " (no line break after it)");
      return text;
    }
    expected.remove_prefix(std::min(expected.size(), e_end + 1));
    got.remove_prefix(std::min(got.size(), g_end + 1));
    line++;
  }
}

// What went wrong with a run, in words, or an empty text when the case passed.
std::string fault_of(const Run& run, const Case& c, const Options& options) {
  if (run.exec_error != 0) {
    return std::string("could not be started: ") + std::strerror(run.exec_error);
  }
  if (run.timed_out) {
    return "stopped after " + std::to_string(options.time_limit) + " s";
  }
  if (run.flooded) {
    return "stopped: it wrote more than " + std::to_string(options.output_limit) + " bytes";
  }
  std::string output = run.output;
  if (options.ignore_cr) {
    std::erase(output, '\r');
  }
  std::string fault;
  if (run.signal != 0) {
    std::string name = strsignal(run.signal);
    if (!name.empty()) {
      name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    }
    fault = "killed by signal " + std::to_string(run.signal) + " (" + name + ")";
  } else if (run.status != c.status) {
    fault = "ended with status " + std::to_string(run.status) + ", expected " + std::to_string(c.status);
  }
  if (output != c.output) {
    fault += (fault.empty() ? "" : "; ") + first_difference(c.output, output);
  }
  return fault;
}

// ---------------------------------------------------------------------------------------------
// The students
// ---------------------------------------------------------------------------------------------

// Why the file cannot be run as a program, or an empty text when it can: a source file or a
// script that is not executable says what to do.
std::string not_a_program(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) {
    return "not a program: it is not a file";
  }
  const std::string head = head_of(path.string());
  const bool runnable = access(path.c_str(), X_OK) == 0;
  const bool binary = head.starts_with(
      "\x7f"
      "ELF");
  const bool script = head.starts_with("#!");
  if (runnable && (binary || script)) {
    return "";
  }
  if (!binary && head.find('\0') == std::string::npos) {
    return script ? "not a program: a script that is not executable (chmod +x it)"
                  : "not a program: a source file; build each student's program first (see the README)";
  }
  return "not a program: it is not executable";
}

struct Grade {
  std::string name;
  std::vector<bool> passed;
  std::string line;
};

// What one case of one student's program did: an empty text when it passed. Each case runs in a
// folder of its own, which the program may fill, made anew and removed after.
std::string fault_in_case(const std::string& program, const std::string& folder, const Case& c,
                          const Options& options) {
  std::error_code error;
  if (!fs::create_directory(folder, error)) {
    fail("cannot make the folder " + folder + ": " + error.message());
  }
  const std::string fault = fault_of(run_case(program, folder, c, options), c, options);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(folder, error);
  return fault;
}

// The student's line: the cases passed, and what went wrong in the first that failed.
std::string line_of(const std::string& name, const std::vector<Case>& cases, const std::vector<std::string>& faults) {
  std::size_t passed = 0;
  std::string first;
  for (std::size_t k = 0; k < cases.size(); k++) {
    passed += faults[k].empty() ? 1 : 0;
    if (!faults[k].empty() && first.empty()) {
      first = "; first failed: \"" + cases[k].name + "\": " + faults[k];
    }
  }
  return name + ": " + std::to_string(passed) + " of " + std::to_string(cases.size()) + " cases passed" + first + "\n";
}

// Runs every case of every student's program, several at once, each case in a process of its own
// that sends back what went wrong, so that a program that hangs holds up only its own cases; hands
// each student's grade on, in the students' order, as soon as it is known.
template <typename Done>
void grade_all(const std::vector<fs::path>& students, const std::string& scratch, const std::vector<Case>& cases,
               const Options& options, Done done) {
  const std::size_t n = cases.size();
  std::vector<std::string> programs;  // the absolute path, or empty where it is not a program
  std::vector<std::string> refusals;
  std::vector<std::vector<std::string>> faults(students.size(), std::vector<std::string>(n));
  std::vector<std::size_t> left(students.size(), n);  // cases not yet run
  for (const fs::path& student : students) {
    refusals.push_back(not_a_program(student));
    programs.push_back(refusals.back().empty() ? fs::absolute(student).string() : "");
  }
  struct Worker {
    pid_t pid;
    int from;
    std::size_t student;
    std::size_t k;
    std::string said;
  };
  const long long cores = sysconf(_SC_NPROCESSORS_ONLN);
  const std::size_t jobs = static_cast<std::size_t>(options.jobs > 0 ? options.jobs : std::max(1LL, cores));
  std::vector<Worker> running;
  std::size_t next = 0;       // the next run, as student * n + case
  std::size_t handed_on = 0;  // the students whose grades are handed on
  while (handed_on < students.size()) {
    // Grades handed on in order, as soon as every case of the next student has run.
    while (handed_on < students.size() && (left[handed_on] == 0 || programs[handed_on].empty())) {
      const std::string& name = students[handed_on].filename().string();
      Grade g{name, std::vector<bool>(n, false), {}};
      if (programs[handed_on].empty()) {
        g.line = name + ": 0 of " + std::to_string(n) + " cases passed; " + refusals[handed_on] + "\n";
      } else {
        for (std::size_t k = 0; k < n; k++) {
          g.passed[k] = faults[handed_on][k].empty();
        }
        g.line = line_of(name, cases, faults[handed_on]);
      }
      done(g);
      handed_on++;
    }
    while (next < students.size() * n && running.size() < jobs) {
      const std::size_t student = next / n;
      const std::size_t k = next % n;
      next++;
      if (programs[student].empty()) {
        continue;
      }
      int result[2];
      if (pipe2(result, O_CLOEXEC) != 0) {
        fail(std::string("cannot make a pipe: ") + std::strerror(errno));
      }
      const std::string folder = scratch + "/" + std::to_string(next);
      const pid_t pid = fork();
      if (pid < 0) {
        fail(std::string("cannot start a worker: ") + std::strerror(errno));
      }
      if (pid == 0) {
        close(result[0]);
        write_all(result[1], fault_in_case(programs[student], folder, cases[k], options));
        _exit(0);
      }
      close(result[1]);
      running.push_back({pid, result[0], student, k, {}});
    }
    if (running.empty()) {
      continue;
    }
    std::vector<pollfd> waits;
    for (const Worker& w : running) {
      waits.push_back({w.from, POLLIN, 0});
    }
    if (poll(waits.data(), waits.size(), -1) < 0 && errno != EINTR) {
      fail(std::string("cannot wait for the workers: ") + std::strerror(errno));
    }
    for (std::size_t i = running.size(); i-- > 0;) {
      if (waits[i].revents == 0) {
        continue;
      }
      Worker& w = running[i];
      char block[4096];
      const ssize_t got = read(w.from, block, sizeof block);
      if (got > 0) {
        w.said.append(block, static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) {
        continue;
      }
      close(w.from);
      int status = 0;
      while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::exit(2);  // the worker has said why on standard error
      }
      faults[w.student][w.k] = w.said;
      left[w.student]--;
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The gradebook
// ---------------------------------------------------------------------------------------------

std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    return std::string(text);
  }
  std::string field = "\"";
  for (const char c : text) {
    field += c == '"' ? "\"\"" : std::string(1, c);
  }
  return field + "\"";
}

std::string csv_of(const std::vector<Case>& cases, const std::vector<Grade>& grades) {
  std::string csv = "student,passed,total";
  for (const Case& c : cases) {
    csv += "," + csv_field(c.name);
  }
  csv += "\r\n";
  for (const Grade& g : grades) {
    csv += csv_field(g.name) + "," + std::to_string(std::count(g.passed.begin(), g.passed.end(), true)) + "," +
           std::to_string(cases.size());
    for (const bool passed : g.passed) {
      csv += passed ? ",1" : ",0";
    }
    csv += "\r\n";
  }
  return csv;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);  // a reader gone is a failed write, which ends the grader
  const Options options = options_of(argc, argv);
  // The cases are read once, before any student's program runs, and kept in memory only.
  const std::vector<Case> cases = cases_of(options.cases, contents_of(options.cases));
  std::error_code error;
  std::vector<fs::path> students;
  for (const fs::directory_entry& entry : fs::directory_iterator(options.students, error)) {
    if (!entry.path().filename().string().starts_with('.')) {
      students.push_back(entry.path());
    }
  }
  if (error) {
    fail("cannot read the folder " + options.students + ": " + error.message());
  }
  std::sort(students.begin(), students.end());
  std::string scratch = (fs::temp_directory_path(error) / "addrtrans-grade.XXXXXX").string();
  if (mkdtemp(scratch.data()) == nullptr) {
    fail("cannot make a scratch folder: " + std::string(std::strerror(errno)));
  }
  std::vector<Grade> grades;
  grade_all(students, scratch, cases, options, [&](const Grade& g) {
    grades.push_back(g);
    say(g.line);
  });
  fs::remove_all(scratch, error);
  const int csv = open(options.csv.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (csv < 0) {
    fail("cannot write " + options.csv + ": " + std::strerror(errno));
  }
  write_all(csv, csv_of(cases, grades));
  if (close(csv) != 0) {
    fail("cannot write " + options.csv + ": " + std::strerror(errno));
  }
  say(std::to_string(grades.size()) + " students, " + std::to_string(cases.size()) + " cases; the gradebook is in " +
      options.csv + "\n");
  return 0;
}
