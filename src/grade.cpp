// addrtrans-grade: grades a class's own programs, case by case, on a lab machine. It reads the
// cases of a VPL file (vpl_evaluate.cases, as addrtrans's page saves it), takes the class as the
// course hands it over (programs, sources, Moodle's or GitHub Classroom's folders), builds what
// needs building, runs every case of every student in a sandbox of its own, and writes one line
// a student, a gradebook, a feedback file for each student and, if asked, Moodle's grading
// worksheet filled in.
//
// The sandbox is bubblewrap's (bwrap): each run gets new namespaces, a read-only view of the
// system, a private scratch folder on a sized tmpfs, and limits on time, output, memory,
// processes and file size. Inside it, this same executable is the run's first process (the
// launcher): it sets the limits, starts the program, reports its exact wait status, and ends the
// run, which ends whatever the program left running.
//
// The file reads top to bottom: writing and cleaning up, the options, the cases file, the class,
// the launcher, the sandbox's command line, runs and their event loop, comparing, grading, the
// gradebook and the Moodle worksheet, and main.

#include <fcntl.h>
#include <getopt.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifndef ADDRTRANS_VERSION
#define ADDRTRANS_VERSION "unknown"
#endif

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kName = "addrtrans-grade";
// Where the sandbox holds the launcher and the program, and the run's own writable folder.
constexpr const char* kLauncher = "/run/addrtrans-grade/launch";
constexpr const char* kProgram = "/run/addrtrans-grade/program";
constexpr const char* kCaseFolder = "/case";
// The user that runs the cases when the grader itself runs as root: nobody, which is 65534 on
// Debian, Ubuntu and Fedora alike. A number, not a name, so that no name service is asked.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// ---------------------------------------------------------------------------------------------
// Writing, every write checked; cleaning up on every way out
// ---------------------------------------------------------------------------------------------

// The grader's own scratch folder (built programs, and the runs' folders without a sandbox),
// removed on every way out.
std::string g_scratch;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

void remove_tree(const std::string& path) {
  if (path.empty()) {
    return;
  }
  std::error_code error;
  // A run may have taken its own rights away from a folder it made: they are given back first.
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
  }
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(path, error);
}

void clean_up() {
  remove_tree(g_scratch);
  g_scratch.clear();
}

// Writes the whole text; false when a write fails, with errno saying why.
bool write_fully(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void tell(std::string_view text) {
  const std::string line = std::string(kName) + ": " + std::string(text) + "\n";
  if (!write_fully(STDERR_FILENO, line)) {
    // Nothing is left to tell it to.
  }
}

// Ends the grader on an error that leaves it nothing to grade: status 2, the scratch removed.
[[noreturn]] void fail(std::string_view why) {
  tell(why);
  clean_up();
  std::exit(2);
}

// A usage error: the message, and where to read more.
[[noreturn]] void usage_error(std::string_view why) {
  tell(std::string(why) + "\nTry '" + std::string(kName) + " --help', or see man " + std::string(kName) + ".");
  std::exit(2);
}

// A file the grader writes, and its name as a message gives it.
struct Target {
  int fd = -1;
  std::string name;
};

// Writes the text; a failed write ends the grader, since a report that does not reach its reader
// is no report.
void write_all(const Target& to, std::string_view text) {
  if (!write_fully(to.fd, text)) {
    fail("cannot write " + to.name + ": " + std::strerror(errno));
  }
}

void say(std::string_view text) { write_all(Target{STDOUT_FILENO, "standard output"}, text); }

std::string error_text(int error) { return std::strerror(error); }

// ---------------------------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------------------------

constexpr std::string_view kUsage =
    "usage: addrtrans-grade [options] CASES STUDENTS\n"
    "\n"
    "Runs each student's program in the folder STUDENTS on every case of CASES, a\n"
    "vpl_evaluate.cases file as addrtrans's page saves it, each case in a sandbox,\n"
    "and prints one line a student: the cases passed, and what went wrong in the\n"
    "first that failed. STUDENTS holds one entry a student: a program, a source\n"
    "file, or a folder of sources, as Moodle's \"Download all submissions\" or\n"
    "GitHub Classroom gives them; sources are built first.\n"
    "\n"
    "  --time-limit SECONDS     the most a case may take (default 10)\n"
    "  --output-limit BYTES     the most a case may write (default 1M)\n"
    "  --memory-limit BYTES     the address space a case may use, or none (default 512M)\n"
    "  --process-limit N        the processes a case may run at once (default 64)\n"
    "  --file-size-limit BYTES  the largest file a case may write (default 16M)\n"
    "  --scratch-size BYTES     the room of a case's scratch folder (default 64M)\n"
    "  --build COMMAND          how sources are built (default: by their endings,\n"
    "                           cc -O2 -o addrtrans *.c or c++ -O2 -o addrtrans *.cpp)\n"
    "  --build-time-limit SECONDS  the most a build may take (default 60)\n"
    "  --ignore-cr              remove every CR from what a program writes\n"
    "  --csv FILE               where the gradebook goes (default grades.csv)\n"
    "  --feedback FOLDER        where each student's feedback goes (default feedback)\n"
    "  --moodle-worksheet FILE  fill in Moodle's grading worksheet, as FILE-graded.csv\n"
    "  --variation ID           grade on the cases of VPL's variation ID\n"
    "  --jobs N                 how many runs at once (default: one a core)\n"
    "  --no-sandbox             run the programs without a sandbox, with your rights\n"
    "  -h, --help               this text\n"
    "  --version                the version\n"
    "\n"
    "BYTES may end in K, M or G. See man addrtrans-grade for the details.\n";

// The limits of one run, each an option.
struct Limits {
  int seconds = 10;
  std::size_t output = std::size_t{1} << 20;
  std::size_t memory = std::size_t{512} << 20;  // 0: none
  long processes = 64;
  std::size_t file_size = std::size_t{16} << 20;
  std::size_t scratch = std::size_t{64} << 20;
};

struct Options {
  Limits limits;
  int build_seconds = 60;
  std::string build;  // empty: chosen by the sources' endings
  bool ignore_cr = false;
  bool sandbox = true;
  std::string csv = "grades.csv";
  std::string feedback = "feedback";
  std::string worksheet;
  std::string variation;
  long jobs = 0;  // 0: one a core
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

// A size in bytes, whole, with an optional K, M or G (powers of 1024), from least to most.
std::optional<std::size_t> bytes_of(std::string_view word, long long least, long long most) {
  int shift = 0;
  if (!word.empty()) {
    const std::string_view kSuffixes = "KMG";
    const std::size_t at = kSuffixes.find(static_cast<char>(word.back() & ~0x20));
    if (at != std::string_view::npos && word.back() != '\0') {
      shift = 10 * static_cast<int>(at + 1);
      word.remove_suffix(1);
    }
  }
  const auto value = number_of(word, 0, most);
  if (!value || *value > (most >> shift) || (*value << shift) < least) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(*value << shift);
}

// The options that take a value, each with its bounds and its message.
enum Key : int {
  kTimeLimit = 256,
  kOutputLimit,
  kMemoryLimit,
  kProcessLimit,
  kFileSizeLimit,
  kScratchSize,
  kBuild,
  kBuildTimeLimit,
  kIgnoreCr,
  kCsv,
  kFeedback,
  kWorksheet,
  kJobs,
  kNoSandbox,
  kVariation,
  kVersion,
};

constexpr std::array<option, 18> kOptions = {{
    {"time-limit", required_argument, nullptr, kTimeLimit},
    {"output-limit", required_argument, nullptr, kOutputLimit},
    {"memory-limit", required_argument, nullptr, kMemoryLimit},
    {"process-limit", required_argument, nullptr, kProcessLimit},
    {"file-size-limit", required_argument, nullptr, kFileSizeLimit},
    {"scratch-size", required_argument, nullptr, kScratchSize},
    {"build", required_argument, nullptr, kBuild},
    {"build-time-limit", required_argument, nullptr, kBuildTimeLimit},
    {"ignore-cr", no_argument, nullptr, kIgnoreCr},
    {"csv", required_argument, nullptr, kCsv},
    {"feedback", required_argument, nullptr, kFeedback},
    {"moodle-worksheet", required_argument, nullptr, kWorksheet},
    {"jobs", required_argument, nullptr, kJobs},
    {"no-sandbox", no_argument, nullptr, kNoSandbox},
    {"variation", required_argument, nullptr, kVariation},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
}};

constexpr long long kGiB = 1LL << 30;

// Takes one option's value into the options, or says what it takes.
void take_value(Options& options, int key, std::string_view word) {
  const auto need = [&](auto value, std::string_view what) {
    if (!value) {
      usage_error(std::string("--") + kOptions.at(static_cast<std::size_t>(key - kTimeLimit)).name + " takes " +
                  std::string(what) + ", not \"" + std::string(word) + "\"");
    }
    return *value;
  };
  switch (key) {
    case kTimeLimit:
      options.limits.seconds =
          static_cast<int>(need(number_of(word, 1, 3600), "a whole number of seconds from 1 to 3600"));
      break;
    case kOutputLimit:
      options.limits.output = need(bytes_of(word, 1, kGiB), "a size from 1 byte to 1G");
      break;
    case kMemoryLimit:
      options.limits.memory =
          word == "none" ? 0 : need(bytes_of(word, 16LL << 20, 64 * kGiB), "a size from 16M to 64G, or none");
      break;
    case kProcessLimit:
      options.limits.processes = static_cast<long>(need(number_of(word, 1, 4096), "a whole number from 1 to 4096"));
      break;
    case kFileSizeLimit:
      options.limits.file_size = need(bytes_of(word, 1LL << 20, 16 * kGiB), "a size from 1M to 16G");
      break;
    case kScratchSize:
      options.limits.scratch = need(bytes_of(word, 1LL << 20, 16 * kGiB), "a size from 1M to 16G");
      break;
    case kBuildTimeLimit:
      options.build_seconds =
          static_cast<int>(need(number_of(word, 1, 3600), "a whole number of seconds from 1 to 3600"));
      break;
    case kJobs:
      options.jobs = static_cast<long>(need(number_of(word, 1, 256), "a whole number from 1 to 256"));
      break;
    default:
      break;
  }
}

Options options_of(int argc, char** argv) {
  Options options;
  opterr = 0;  // the messages below say more than getopt's
  for (;;) {
    const int key = getopt_long(argc, argv, ":h", kOptions.data(), nullptr);
    if (key == -1) {
      break;
    }
    const std::string_view word = optarg == nullptr ? "" : optarg;
    switch (key) {
      case 'h':
        say(kUsage);
        std::exit(0);
      case kVersion:
        say(std::string(kName) + " " + ADDRTRANS_VERSION + "\n");
        std::exit(0);
      case kIgnoreCr:
        options.ignore_cr = true;
        break;
      case kNoSandbox:
        options.sandbox = false;
        break;
      case kBuild:
        options.build = word;
        if (options.build.empty()) {
          usage_error("--build takes a command, not an empty text");
        }
        break;
      case kCsv:
        options.csv = word;
        break;
      case kFeedback:
        options.feedback = word;
        break;
      case kWorksheet:
        options.worksheet = word;
        break;
      case kVariation:
        options.variation = word;
        break;
      case ':':
        usage_error(std::string(argv[optind - 1]) + " needs a value");
      case '?':
        usage_error("unknown option " + std::string(optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                                                : std::string(argv[optind - 1])));
      default:
        take_value(options, key, word);
    }
  }
  if (argc - optind != 2) {
    usage_error("it takes a cases file and a folder of students' programs");
  }
  options.cases = argv[optind];
  options.students = argv[optind + 1];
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
  std::string variation;  // the variation it counts for, in lower case, or empty for every one
};

// Every word that VPL's checkers (the older vpl_evaluate.cpp and the newer one) read as a
// statement: the letters before a line's first "=", in lower case. A line that begins with one
// ends an input or an output; the page's writer refuses any line of text that would.
constexpr std::array<std::string_view, 23> kVplStatements = {"case",
                                                             "input",
                                                             "inputend",
                                                             "output",
                                                             "outputend",
                                                             "gradereduction",
                                                             "failmessage",
                                                             "failoutputmessage",
                                                             "passmessage",
                                                             "timeoutmessage",
                                                             "failexitcodemessage",
                                                             "programtorun",
                                                             "programarguments",
                                                             "expectedexitcode",
                                                             "variation",
                                                             "timelimit",
                                                             "multilineend",
                                                             "finalreportmessage",
                                                             "casetitleformat",
                                                             "failmark",
                                                             "passmark",
                                                             "errormark",
                                                             "timeoutmark"};

// The statements that say only what a student is shown, which the grader passes over: they do not
// change what passes.
constexpr std::array<std::string_view, 5> kMessageStatements = {"failmessage", "failoutputmessage", "passmessage",
                                                                "timeoutmessage", "failexitcodemessage"};

bool is_one_of(std::string_view word, const auto& list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// The statement a line begins, as VPL reads one, or an empty text for a line of text.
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
  return is_one_of(name, kVplStatements) ? name : std::string();
}

std::string lower(std::string_view text) {
  std::string low(text);
  std::transform(low.begin(), low.end(), low.begin(),
                 [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c); });
  return low;
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// Reads a cases file line by line: "case = NAME" starts a case, "input =" and "output =" take the
// text that follows up to the next statement, "expected exit code = N" asks for the status |N|.
// Each case takes each of them once; anything the grader could not check as VPL would is refused,
// with the file and the line.
class CasesReader {
 public:
  explicit CasesReader(std::string path) : path_(std::move(path)) {}

  std::vector<Case> read(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
      text.remove_prefix(3);
    }
    if (trimmed(text).empty()) {
      fail(path_ + ": it holds no case: it is empty");
    }
    while (!text.empty()) {
      const std::size_t end = std::min(text.find('\n'), text.size());
      std::string_view line = text.substr(0, end);
      text.remove_prefix(std::min(text.size(), end + 1));
      if (line.ends_with('\r')) {
        line.remove_suffix(1);
      }
      line_++;
      take(line);
    }
    finish();
    return std::move(cases_);
  }

 private:
  [[noreturn]] void refuse(const std::string& why) const {
    fail(path_ + ", line " + std::to_string(line_) + ": " + why);
  }

  void take(std::string_view line) {
    const std::string statement = statement_of(line);
    if (open_ != nullptr && statement.empty()) {
      *open_ += line;
      *open_ += '\n';
      return;
    }
    open_ = nullptr;
    if (statement.empty()) {
      if (!trimmed(line).empty() && !trimmed(line).starts_with('#')) {
        refuse("a line of text outside an input or an output: \"" + std::string(trimmed(line)) + "\"");
      }
      return;
    }
    const std::string_view value = line.substr(line.find('=') + 1);
    if (statement == "case") {
      if (trimmed(value).empty()) {
        refuse("a case needs a name after \"case =\"");
      }
      cases_.push_back(Case{std::string(trimmed(value)), {}, {}, 0, {}});
      seen_.clear();
      return;
    }
    if (cases_.empty()) {
      refuse("\"" + std::string(trimmed(line.substr(0, line.find('=')))) +
             " =\" stands before the first \"case =\" line; the grader takes no statement for every case");
    }
    take_statement(statement, value);
  }

  void take_statement(const std::string& statement, std::string_view value) {
    if (is_one_of(statement, kMessageStatements)) {
      return;  // what a student is shown; it changes nothing that passes
    }
    if (statement != "input" && statement != "output" && statement != "expectedexitcode" && statement != "variation") {
      refuse(
          "the grader compares outputs as exact text and takes only case, input, output, expected exit code, "
          "variation and the messages; it cannot do what \"" +
          statement + "\" asks as VPL would");
    }
    if (seen_.find(statement) != std::string::npos) {
      refuse("a second \"" + statement + "\" in case \"" + cases_.back().name +
             "\": VPL's checkers would not agree on which counts");
    }
    seen_ += statement + " ";
    Case& c = cases_.back();
    if (statement == "variation") {
      c.variation = lower(trimmed(value));
      return;
    }
    if (statement == "expectedexitcode") {
      const auto code = number_of(trimmed(value), -255, 255);
      if (!code) {
        refuse("an expected exit code is a whole number from -255 to 255, not \"" + std::string(trimmed(value)) + "\"");
      }
      c.status = static_cast<int>(*code < 0 ? -*code : *code);
      return;
    }
    std::string& into = statement == "input" ? c.input : c.output;
    into = value.starts_with(' ') ? value.substr(1) : value;
    into += '\n';
    open_ = &into;
  }

  // The output is the text between its double quotes, as VPL takes an exact text.
  void finish() {
    if (cases_.empty()) {
      fail(path_ + ": it holds no case: no line begins with \"case =\"");
    }
    for (Case& c : cases_) {
      const std::string_view quoted = trimmed(c.output);
      if (quoted.size() < 2 || !quoted.starts_with('"') || !quoted.ends_with('"')) {
        fail(path_ + ": case \"" + c.name + "\": its output must stand in double quotes, as exact text");
      }
      c.output = quoted.substr(1, quoted.size() - 2);
    }
  }

  std::string path_;
  std::size_t line_ = 0;
  std::vector<Case> cases_;
  std::string* open_ = nullptr;  // the input or output that lines of text go on
  std::string seen_;             // the statements of the case so far
};

// The cases that count for the variation asked for: those of that variation and those of none. A
// file whose cases have variations needs one named, since VPL gives each student a variation of
// their own and the grader cannot know whose is whose.
std::vector<Case> cases_for(std::vector<Case> cases, const Options& options) {
  std::vector<std::string> variations;
  for (const Case& c : cases) {
    if (!c.variation.empty() && !is_one_of(c.variation, variations)) {
      variations.push_back(c.variation);
    }
  }
  const std::string variation = lower(options.variation);
  if (variations.empty() && variation.empty()) {
    return cases;
  }
  if (!is_one_of(variation, variations)) {
    std::string names;
    for (const std::string& v : variations) {
      names += (names.empty() ? "" : ", ") + v;
    }
    fail(options.cases + ": " +
         (variations.empty() ? "it has no variations" : "its cases are for the variations " + names) +
         (variation.empty() ? ": name one with --variation" : ", not " + variation));
  }
  std::erase_if(cases, [&](const Case& c) { return !c.variation.empty() && c.variation != variation; });
  return cases;
}

// The whole of a file, or the reason it cannot be read.
std::optional<std::string> contents_of(const std::string& path, std::string& why) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = error_text(errno);
    return std::nullopt;
  }
  std::string text;
  std::array<char, 65536> block{};
  for (;;) {
    const ssize_t n = read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      why = error_text(errno);
      close(fd);
      return std::nullopt;
    }
    if (n == 0) {
      break;
    }
    text.append(block.data(), static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

std::string contents_or_fail(const std::string& path) {
  std::string why;
  const auto text = contents_of(path, why);
  if (!text) {
    fail("cannot read " + path + ": " + why);
  }
  return *text;
}

// Writes a new file that everyone may read and run but no one may change; false, with the reason.
bool keep_file(const std::string& path, std::string_view bytes, std::string& why) {
  unlink(path.c_str());  // a probe's, in the grader's own folder
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0555);
  const bool kept = fd >= 0 && write_fully(fd, bytes);
  why = error_text(errno);
  return (fd < 0 || close(fd) == 0) && kept;
}

// ---------------------------------------------------------------------------------------------
// The class: what each entry of the students' folder is
// ---------------------------------------------------------------------------------------------

// What a student handed in, as the grader takes it.
struct Submission {
  enum class Kind { kProgram, kSources, kRefused };
  Kind kind = Kind::kRefused;
  std::string program;                                     // kProgram: its path
  std::vector<std::pair<std::string, std::string>> files;  // kSources: path, and name in the build folder
  bool cxx = false;                                        // kSources: C++ by the files' endings
  std::string refusal;                                     // kRefused: why, in words
};

struct Student {
  std::string name;                // as shown
  std::string id;                  // Moodle's participant number, GitHub's login, or empty
  std::vector<fs::path> entries;   // the entries of the students' folder that are theirs
  std::vector<std::string> parts;  // for each entry, the file name that a flat Moodle download gives
  Submission submission;
  bool handed_in = true;  // false for a participant the worksheet lists and the download does not
};

bool ends_with_any(std::string_view name, std::initializer_list<std::string_view> endings) {
  return std::any_of(endings.begin(), endings.end(), [&](std::string_view e) { return name.ends_with(e); });
}

bool is_cxx_source(std::string_view name) { return ends_with_any(name, {".cpp", ".cc", ".cxx", ".c++", ".C"}); }
bool is_source(std::string_view name) {
  return is_cxx_source(name) || ends_with_any(name, {".c", ".h", ".hpp", ".hh", ".hxx"});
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

// What a single file is: a program that runs as it is, a source to build, or neither, and why.
Submission submission_of_file(const fs::path& path, const std::string& name) {
  Submission s;
  const std::string head = head_of(path.string());
  const bool runnable = access(path.c_str(), X_OK) == 0;
  const bool binary = head.starts_with(
      "\x7f"
      "ELF");
  if (runnable && (binary || head.starts_with("#!"))) {
    s.kind = Submission::Kind::kProgram;
    s.program = fs::absolute(path).string();
  } else if (is_source(name)) {
    s.kind = Submission::Kind::kSources;
    s.files.emplace_back(path.string(), name);
    s.cxx = is_cxx_source(name);
  } else if (name.ends_with(".zip")) {
    s.refusal = "not taken: " + name + " is a .zip, which the grader does not unpack; unpack it and grade again";
  } else if (head.empty()) {
    s.refusal = "not a program: " + name + " is an empty file";
  } else if (binary) {
    s.refusal = "not a program: " + name + " is not executable (chmod +x it)";
  } else if (head.starts_with("#!")) {
    s.refusal = "not a program: " + name + " is a script that is not executable (chmod +x it)";
  } else {
    s.refusal = "not a program: " + name + " is neither a program nor a source file (.c, .cpp)";
  }
  return s;
}

constexpr std::size_t kMostFiles = 500;

// The regular files of a submitted folder, with their names relative to it; hidden entries (a
// repository's .git) and symbolic links are passed over, since a link could point anywhere.
void files_of(const fs::path& folder, std::vector<std::pair<std::string, std::string>>& files) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator() && files.size() <= kMostFiles; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with('.')) {
      if (it->is_directory(error)) {
        it.disable_recursion_pending();
      }
      continue;
    }
    if (it->is_regular_file(error) && !it->is_symlink(error)) {
      files.emplace_back(it->path().string(), it->path().lexically_relative(folder).string());
    }
  }
}

// What a student's entries hold together: one file alone is taken as it is; folders (and the
// files of a flat Moodle download) are a program if they hold just one, sources if they hold any.
Submission submission_of(const Student& student) {
  std::error_code error;
  if (student.entries.size() == 1 && student.parts[0].empty() && !fs::is_directory(student.entries[0], error)) {
    if (!fs::is_regular_file(student.entries[0], error)) {
      return Submission{Submission::Kind::kRefused, {}, {}, false, "not a program: it is not a file"};
    }
    return submission_of_file(student.entries[0], student.entries[0].filename().string());
  }
  std::vector<std::pair<std::string, std::string>> files;
  for (std::size_t k = 0; k < student.entries.size(); k++) {
    if (fs::is_directory(student.entries[k], error)) {
      files_of(student.entries[k], files);
    } else if (fs::is_regular_file(student.entries[k], error)) {
      files.emplace_back(student.entries[k].string(), student.parts[k]);
    }
  }
  Submission s;
  if (files.size() > kMostFiles) {
    s.refusal = "not taken: more than " + std::to_string(kMostFiles) + " files";
    return s;
  }
  s.kind = Submission::Kind::kSources;
  for (const auto& [path, name] : files) {
    s.cxx = s.cxx || is_cxx_source(name);
    if (is_source(name)) {
      s.files = files;
    }
  }
  if (!s.files.empty()) {
    return s;
  }
  if (files.size() == 1) {
    return submission_of_file(files[0].first, files[0].second);
  }
  s.kind = Submission::Kind::kRefused;
  const bool zip = std::any_of(files.begin(), files.end(), [](const auto& f) { return f.second.ends_with(".zip"); });
  s.refusal = files.empty() ? "nothing submitted: no file to grade"
              : zip         ? "not taken: the submission is a .zip, which the grader does not unpack; unpack it and "
                              "grade again"
                            : "not a program: no program and no source file (.c, .cpp) among its files";
  return s;
}

// A Moodle download's entry, "Full Name_12345_assignsubmission_file_" (a folder) or the same
// followed by a file's name (a flat download): the name, the participant number, and the file.
struct MoodleName {
  std::string name;
  std::string id;
  std::string part;
};

std::optional<MoodleName> moodle_name_of(const std::string& entry) {
  const std::size_t marker = entry.find("_assignsubmission_");
  if (marker == std::string::npos) {
    return std::nullopt;
  }
  const std::size_t id_at = entry.rfind('_', marker - 1);
  const std::size_t plugin_end = entry.find('_', marker + std::string_view("_assignsubmission_").size());
  if (id_at == std::string::npos || id_at == 0 || plugin_end == std::string::npos) {
    return std::nullopt;
  }
  const std::string id = entry.substr(id_at + 1, marker - id_at - 1);
  if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return MoodleName{entry.substr(0, id_at), id, entry.substr(plugin_end + 1)};
}

// GitHub Classroom names each student's repository "<assignment>-<login>": where every entry is
// a repository and they share such a prefix, the rest of each name is the student's login.
std::string classroom_prefix(const std::vector<fs::path>& entries) {
  std::error_code error;
  if (entries.size() < 2) {
    return "";
  }
  std::string prefix = entries[0].filename().string();
  for (const fs::path& entry : entries) {
    if (!fs::exists(entry / ".git", error)) {
      return "";
    }
    const std::string name = entry.filename().string();
    const auto [a, b] = std::mismatch(prefix.begin(), prefix.end(), name.begin(), name.end());
    prefix.erase(a, prefix.end());
  }
  const std::size_t dash = prefix.rfind('-');
  return dash == std::string::npos ? "" : prefix.substr(0, dash + 1);
}

std::vector<Student> class_of(const std::string& folder) {
  std::error_code error;
  std::vector<fs::path> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    if (!entry.path().filename().string().starts_with('.')) {
      entries.push_back(entry.path());
    }
  }
  if (error) {
    fail("cannot read the folder " + folder + ": " + error.message());
  }
  std::sort(entries.begin(), entries.end());
  const std::string prefix = classroom_prefix(entries);
  std::map<std::string, Student> students;  // by the name shown, so that the report is in its order
  for (const fs::path& entry : entries) {
    const std::string file = entry.filename().string();
    const auto moodle = moodle_name_of(file);
    Student s;
    if (moodle) {
      s = Student{moodle->name + " (" + moodle->id + ")", moodle->id, {}, {}, {}, true};
    } else if (!prefix.empty()) {
      s = Student{file.substr(prefix.size()), file.substr(prefix.size()), {}, {}, {}, true};
    } else {
      s = Student{file, "", {}, {}, {}, true};
    }
    Student& into = students.try_emplace(s.name, s).first->second;
    into.entries.push_back(entry);
    into.parts.push_back(moodle ? moodle->part : "");
  }
  std::vector<Student> all;
  for (auto& [name, s] : students) {
    s.submission = submission_of(s);
    all.push_back(std::move(s));
  }
  return all;
}

// ---------------------------------------------------------------------------------------------
// The launcher: the run's first process, inside the sandbox
// ---------------------------------------------------------------------------------------------

// What the launcher is told: its mode (a case, or a build whose program it sends back), the
// descriptor it reports on, the limits, and the command.
struct LaunchPlan {
  bool build = false;
  int report = -1;
  rlim_t memory = 0;
  rlim_t processes = 0;
  rlim_t file_size = 0;
  rlim_t seconds = 0;
  std::vector<char*> command;
};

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
      const int error = errno;
      [[maybe_unused]] const ssize_t said = write(told, &error, sizeof error);
      _exit(127);
    }
  }
  if (!plan.build) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDERR_FILENO) < 0) {
      _exit(127);
    }
  }
  for (int fd = 3; fd < 1024; fd++) {
    if (fd != told) {
      close(fd);
    }
  }
  execv(plan.command[0], plan.command.data());
  const int error = errno;
  [[maybe_unused]] const ssize_t said = write(told, &error, sizeof error);
  _exit(127);
}

// Sends the file that a build made back to the grader, after its report: a regular file, never a
// link that could point elsewhere.
void send_program(int report) {
  const int fd = open("addrtrans", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat about {};
  if (fd < 0 || fstat(fd, &about) != 0 || !S_ISREG(about.st_mode)) {
    return;
  }
  std::array<char, 65536> block{};
  for (ssize_t n = 0; (n = read(fd, block.data(), block.size())) > 0;) {
    if (!write_fully(report, std::string_view(block.data(), static_cast<std::size_t>(n)))) {
      break;
    }
  }
  close(fd);
}

// The launcher's main: starts the command under its limits, waits for it (taking in, as the first
// process of its namespace, every orphan of the run), and reports its wait status and, if it could
// not be started, the reason: "status S errno E". Then it ends, and the run with it.
int launch(int argc, char** argv) {
  // Not dumpable, so that no program of the run can reach the report through /proc.
  prctl(PR_SET_DUMPABLE, 0);
  assert(argc >= 8);
  LaunchPlan plan;
  plan.build = std::string_view(argv[1]) == "build";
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
  if (!write_fully(plan.report, "status " + std::to_string(status) + " errno " + std::to_string(error) + "\n")) {
    _exit(1);
  }
  if (plan.build && error == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    send_program(plan.report);
  }
  _exit(0);
}

// ---------------------------------------------------------------------------------------------
// The sandbox's command line
// ---------------------------------------------------------------------------------------------

// What every run shares: bwrap, whether its tmpfs takes a size, and the user that runs it.
struct Sandbox {
  bool on = true;
  std::string bwrap;              // its absolute path
  bool sized = true;              // this bwrap limits a tmpfs's size
  bool as_nobody = false;         // the grader runs as root: the runs run as nobody
  std::vector<std::string> base;  // the arguments every run shares
  std::string launcher;           // the grader's own copy of itself, which each run binds
};

// The system's folders a program or a script needs, read-only; the top-level links into /usr
// (bin, lib, ... on a merged /usr) as links, and those that are folders bound as they are.
std::vector<std::string> system_view() {
  std::vector<std::string> args = {"--ro-bind", "/usr", "/usr", "--ro-bind", "/etc", "/etc"};
  for (const char* top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(top, error);
    if (fs::is_symlink(status)) {
      args.insert(args.end(), {"--symlink", fs::read_symlink(top, error).string(), top});
    } else if (fs::is_directory(status)) {
      args.insert(args.end(), {"--ro-bind", top, top});
    }
  }
  return args;
}

std::vector<std::string> base_arguments(const Sandbox& sandbox, const Limits& limits) {
  std::vector<std::string> args = {sandbox.bwrap,    "--unshare-all",
                                   "--unshare-user", "--die-with-parent",
                                   "--new-session",  "--as-pid-1",
                                   "--clearenv",     "--setenv",
                                   "PATH",           "/usr/local/bin:/usr/bin:/bin",
                                   "--setenv",       "HOME",
                                   kCaseFolder};
  const std::vector<std::string> view = system_view();
  args.insert(args.end(), view.begin(), view.end());
  args.insert(args.end(), {"--proc", "/proc", "--dev", "/dev"});
  for (const char* folder : {"/tmp", kCaseFolder}) {
    if (sandbox.sized) {
      args.insert(args.end(), {"--size", std::to_string(limits.scratch)});
    }
    args.insert(args.end(), {"--tmpfs", folder});
  }
  return args;
}

// ---------------------------------------------------------------------------------------------
// Runs: one case or one build, started, watched, and ended
// ---------------------------------------------------------------------------------------------

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// What a run is for: a student's build, or one of their cases.
struct Job {
  std::size_t student = 0;
  std::optional<std::size_t> case_index;  // none: the build
};

// A run under way, and then what it did.
struct Run {
  Job job;
  pid_t pid = -1;
  int pidfd = -1;
  std::array<int, 3> fds = {-1, -1, -1};  // its standard output, its standard error, the report
  std::array<std::string, 3> got;         // what each has said, up to its limit
  double deadline = 0;                    // when it is stopped
  double give_up = 0;                     // when the grader stops waiting for its pipes
  bool exited = false;
  int bwrap_status = 0;
  bool timed_out = false;
  bool flooded = false;
  std::string not_started;  // why the grader could not start it
  std::string folder;       // its own folder, without a sandbox
};

constexpr std::size_t kOutput = 0;
constexpr std::size_t kErrors = 1;
constexpr std::size_t kReport = 2;
constexpr std::size_t kMostErrors = std::size_t{64} << 10;
constexpr double kGrace = 5;  // the most a run's pipes are waited for once it has ended

// Everything a run needs that is made before fork: the files it is given, the arguments, and where
// its descriptors go.
struct Start {
  std::string exec;  // what the child runs: bwrap, or without a sandbox the grader itself
  std::vector<std::string> args;
  std::vector<int> given;  // descriptors the child keeps: the data that bwrap copies in
  int input = -1;
  int output = -1;
  int errors = -1;
  int report = -1;
  const char* folder = "/";
  bool as_nobody = false;
  bool own_group = false;
};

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

// ---------------------------------------------------------------------------------------------
// Comparing, and saying what differs
// ---------------------------------------------------------------------------------------------

// Text as the teacher reads it on one line: a CR, a tab, a line break and any other control
// character written out, and, in quotes, a quote and a backslash too; a long text is shown around
// the given column only.
std::string escaped(std::string_view line, bool quoted, std::size_t column = 0) {
  constexpr std::size_t kWidth = 100;
  std::string text = quoted ? "\"" : "";
  const std::size_t from = quoted && column > kWidth / 2 ? column - kWidth / 2 : 0;
  const std::size_t to = quoted ? std::min(line.size(), from + kWidth) : line.size();
  if (from > 0) {
    text += "...";
  }
  for (const char c : line.substr(from, to - from)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r' || c == '\t' || c == '\n') {
      text += c == '\r' ? "\\r" : c == '\t' ? "\\t" : "\\n";
    } else if (quoted && (c == '"' || c == '\\')) {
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
  return quoted ? text + "\"" : text;
}

std::string shown(std::string_view line, std::size_t column) { return escaped(line, true, column); }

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
  return "it ended its sandbox before it ended itself";
}

// What went wrong in a case, in words, or an empty text when it passed.
std::string fault_of(const Run& run, const Case& c, const Options& options) {
  if (run.timed_out) {
    return "stopped after " + std::to_string(options.limits.seconds) + " s";
  }
  if (run.flooded) {
    return "stopped: it wrote more than " + std::to_string(options.limits.output) + " bytes";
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
  return fault;
}

// The first line of a compiler's messages that says what is wrong: an error, or else its first.
std::string first_error(std::string_view messages) {
  std::string_view first;
  while (!messages.empty()) {
    const std::size_t end = std::min(messages.find('\n'), messages.size());
    const std::string_view line = trimmed(messages.substr(0, end));
    messages.remove_prefix(std::min(messages.size(), end + 1));
    if (first.empty()) {
      first = line;
    }
    if (line.find("error") != std::string_view::npos || line.find("undefined reference") != std::string_view::npos) {
      return escaped(line, false);
    }
  }
  return escaped(first, false);
}

// What a build did: an empty text when it made a program, which the run's report holds after its
// first line; else why the student's program does not build.
std::string build_fault(const Run& run, const Options& options) {
  if (run.timed_out) {
    return "does not build: stopped after " + std::to_string(options.build_seconds) + " s";
  }
  const auto ended = report_of(run.got[kReport]);
  if (!ended) {
    return "does not build: " + lost_run(run);
  }
  if (ended->error != 0) {
    return "does not build: the build command could not be started: " + error_text(ended->error);
  }
  const std::string messages = first_error(run.got[kErrors]);
  if (!WIFEXITED(ended->status) || WEXITSTATUS(ended->status) != 0) {
    return "does not build: " +
           (messages.empty() ? "the build command ended with status " + std::to_string(WEXITSTATUS(ended->status))
                             : messages);
  }
  if (run.got[kReport].size() <= run.got[kReport].find('\n') + 1) {
    return "does not build: the build command made no file named addrtrans";
  }
  if (run.got[kReport].size() > options.limits.file_size + 64) {
    return "does not build: the program it made is larger than " + std::to_string(options.limits.file_size) + " bytes";
  }
  return "";
}

// ---------------------------------------------------------------------------------------------
// Grading: the class's runs, several at once, and each student's results
// ---------------------------------------------------------------------------------------------

struct Result {
  std::string refusal;              // why none of the cases ran
  std::vector<std::string> faults;  // for each case, what went wrong; empty where it passed
  std::size_t left = 0;             // runs not yet done, the build included
  std::string program;              // what the cases run: the submitted or the built program
};

// Everything the grading loop works with.
class Grading {
 public:
  Grading(const Options& options, const Sandbox& sandbox, const std::vector<Case>& cases,
          std::vector<Student>& students)
      : options_(options), sandbox_(sandbox), cases_(cases), students_(students), results_(students.size()) {}

  // Runs everything, handing each student's result on in the students' order as soon as it is
  // known; false when a signal stopped it, which is then named.
  template <typename Done>
  bool run_all(int signals, Done done, int& stopped_by) {
    plan();
    const long long cores = sysconf(_SC_NPROCESSORS_ONLN);
    const std::size_t jobs = static_cast<std::size_t>(options_.jobs > 0 ? options_.jobs : std::max(1LL, cores));
    while (handed_on_ < students_.size()) {
      while (handed_on_ < students_.size() && results_[handed_on_].left == 0) {
        done(students_[handed_on_], results_[handed_on_]);
        handed_on_++;
      }
      while (!queue_.empty() && running_.size() < jobs) {
        const Job job = queue_.front();
        queue_.pop_front();
        begin(job);
      }
      collect();  // the runs that could not even start
      if (running_.empty()) {
        continue;
      }
      if (!watch(running_, signals, options_, stopped_by)) {
        stop_all();
        return false;
      }
      collect();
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
        queue_.push_back(Job{s, std::nullopt});
      } else if (keep_program(s, sub.program, r)) {
        r.left = cases_.size();
        for (std::size_t k = 0; k < cases_.size(); k++) {
          queue_.push_back(Job{s, k});
        }
      }
    }
  }

  void begin(const Job& job) {
    Run run;
    run.job = job;
    Start start = job.case_index ? case_start(run, *job.case_index) : build_start(run);
    if (!run.folder.empty()) {
      start.folder = run.folder.c_str();
    }
    if (run.not_started.empty()) {
      fork_run(run, start);
    }
    close_all(start.given);
    if (start.input >= 0) {
      close(start.input);
    }
    const double seconds = job.case_index ? options_.limits.seconds : options_.build_seconds;
    run.deadline = now() + seconds;
    run.give_up = run.deadline + kGrace;
    running_.push_back(std::move(run));
  }

  // The student's program, copied into the scratch folder: there, every run can see it, even as
  // nobody, and nothing the student's folder does later changes it. False, with the reason, when it
  // cannot be read.
  static bool keep_program(std::size_t student, const std::string& from, Result& r) {
    r.program = g_scratch + "/program." + std::to_string(student);
    std::string why;
    const auto bytes = contents_of(from, why);
    if (!bytes || !keep_file(r.program, *bytes, why)) {
      r.refusal = "not a program: it cannot be read: " + why;
      return false;
    }
    return true;
  }

  // The launcher's arguments, which come after bwrap's, or stand alone without a sandbox.
  std::vector<std::string> launcher_args(bool build) const {
    const Limits& l = options_.limits;
    const std::size_t memory = build && l.memory != 0 ? std::max(l.memory, std::size_t{2} << 30) : l.memory;
    const int seconds = (build ? options_.build_seconds : l.seconds) + 1;
    return {kLauncher,
            build ? "build" : "case",
            "{report}",
            std::to_string(memory == 0 ? RLIM_INFINITY : memory),
            std::to_string(l.processes + 1),
            std::to_string(l.file_size),
            std::to_string(seconds)};
  }

  // Opens a file that bwrap copies into the sandbox with the operation given; false, with the
  // reason given to the run, when it cannot be read.
  struct Given {
    std::string path;
    std::string as;
    const char* operation;
    const char* perms;
    int flags = 0;  // O_NOFOLLOW for a file inside a submission, where a link could point anywhere
  };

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

  // A run's start: without a sandbox, the grader itself as the launcher, in a folder of the
  // grader's own that is removed when the run is done; in the sandbox, bwrap with the launcher.
  Start start_of(Run& run, bool build) const {
    Start start;
    if (!sandbox_.on) {
      std::string folder = g_scratch + "/run.XXXXXX";
      if (mkdtemp(folder.data()) == nullptr) {
        run.not_started = "could not be started: cannot make a folder in " + g_scratch + ": " + error_text(errno);
      }
      run.folder = folder;
      start.exec = "/proc/self/exe";
      start.args = launcher_args(build);
      start.own_group = true;
      return start;
    }
    start.exec = sandbox_.bwrap;
    start.args = sandbox_.base;
    start.as_nobody = sandbox_.as_nobody;
    start.args.insert(start.args.end(), {"--ro-bind", sandbox_.launcher, kLauncher});
    return start;
  }

  // The end of bwrap's arguments: the root made read-only, the run's folder, and the launcher.
  void end_sandbox_args(Start& start, bool build) const {
    if (sandbox_.on) {
      start.args.insert(start.args.end(), {"--remount-ro", "/", "--chdir", kCaseFolder, "--"});
      const std::vector<std::string> launcher = launcher_args(build);
      start.args.insert(start.args.end(), launcher.begin(), launcher.end());
    }
  }

  Start case_start(Run& run, std::size_t k) {
    Start start = start_of(run, false);
    start.input = input_of(cases_[k].input);
    if (start.input < 0) {
      run.not_started = "could not be started: cannot hold its input: " + error_text(errno);
    }
    const std::string& program = results_[run.job.student].program;
    if (!sandbox_.on) {
      start.args.push_back(program);
      return start;
    }
    start.args.insert(start.args.end(), {"--ro-bind", program, kProgram});
    end_sandbox_args(start, false);
    start.args.emplace_back(kProgram);
    return start;
  }

  Start build_start(Run& run) {
    Start start = start_of(run, true);
    start.input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const Submission& sub = students_[run.job.student].submission;
    const std::string command = !options_.build.empty() ? options_.build
                                : sub.cxx               ? "c++ -O2 -o addrtrans *.cpp"
                                                        : "cc -O2 -o addrtrans *.c";
    if (!sandbox_.on) {
      copy_sources(run, sub);
    } else {
      // Copies that the build may change, not read-only views.
      for (const auto& [path, name] : sub.files) {
        if (!give(run, start, Given{path, std::string(kCaseFolder) + "/" + name, "--file", "0644", O_NOFOLLOW})) {
          break;
        }
      }
    }
    end_sandbox_args(start, true);
    start.args.insert(start.args.end(), {"/bin/sh", "-c", command});
    return start;
  }

  // Without a sandbox, a build's sources are copied into its folder.
  static void copy_sources(Run& run, const Submission& sub) {
    std::error_code error;
    for (const auto& [path, name] : sub.files) {
      const fs::path to = fs::path(run.folder) / name;
      fs::create_directories(to.parent_path(), error);
      if (!fs::copy_file(path, to, error)) {
        run.not_started = "could not be started: cannot copy " + path + ": " + error.message();
        return;
      }
    }
  }

  // Takes each run that is over: a case's fault, or a build's program and its student's cases.
  void collect() {
    for (std::size_t i = running_.size(); i-- > 0;) {
      Run& run = running_[i];
      if (!is_over(run)) {
        continue;
      }
      close_run(run);
      if (!run.folder.empty()) {
        remove_tree(run.folder);
      }
      Result& r = results_[run.job.student];
      if (run.job.case_index) {
        r.faults[*run.job.case_index] = fault_of(run, cases_[*run.job.case_index], options_);
        r.left--;
      } else {
        take_build(run, r);
      }
      running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }

  void take_build(const Run& run, Result& r) {
    r.refusal = build_fault(run, options_);
    if (r.refusal.empty()) {
      r.program = g_scratch + "/program." + std::to_string(run.job.student);
      const std::string& report = run.got[kReport];
      std::string why;
      if (!keep_file(r.program, std::string_view(report).substr(report.find('\n') + 1), why)) {
        r.refusal = "does not build: cannot keep the program it made: " + why;
      }
    }
    if (r.refusal.empty()) {
      r.left--;
      // Its cases go first, so that the students' lines come out as early as they can.
      for (std::size_t k = cases_.size(); k-- > 0;) {
        queue_.push_front(Job{run.job.student, k});
      }
    } else {
      r.left = 0;
    }
  }

  void stop_all() {
    for (Run& run : running_) {
      stop(run, sandbox_.on);
      if (run.pid > 0 && !run.exited) {
        waitpid(run.pid, nullptr, 0);
      }
      close_run(run);
    }
    running_.clear();
  }

  const Options& options_;
  const Sandbox& sandbox_;
  const std::vector<Case>& cases_;
  std::vector<Student>& students_;
  std::vector<Result> results_;
  std::deque<Job> queue_;
  std::vector<Run> running_;
  std::size_t handed_on_ = 0;
};

// The student's line: the cases passed, and what went wrong in the first that failed, or why none
// ran; the name shown so that no name can break the line.
std::size_t passed_of(const Result& r) {
  if (!r.refusal.empty()) {
    return 0;
  }
  return static_cast<std::size_t>(std::count(r.faults.begin(), r.faults.end(), ""));
}

std::string line_of(const Student& s, const std::vector<Case>& cases, const Result& r) {
  std::string line = escaped(s.name, false) + ": " + std::to_string(passed_of(r)) + " of " +
                     std::to_string(cases.size()) + " cases passed";
  if (!r.refusal.empty()) {
    return line + "; " + r.refusal + "\n";
  }
  for (std::size_t k = 0; k < cases.size(); k++) {
    if (!r.faults[k].empty()) {
      return line + "; first failed: \"" + escaped(cases[k].name, false) + "\": " + r.faults[k] + "\n";
    }
  }
  return line + "\n";
}

// A student's feedback, every case passed or failed, to hand back as it is.
std::string feedback_of(const Student& s, const std::vector<Case>& cases, const Result& r) {
  std::string text = "Feedback for " + escaped(s.name, false) + ": " + std::to_string(passed_of(r)) + " of " +
                     std::to_string(cases.size()) + " cases passed.\n\n";
  if (!r.refusal.empty()) {
    return text + "No case ran: " + r.refusal + "\n";
  }
  for (std::size_t k = 0; k < cases.size(); k++) {
    text += (r.faults[k].empty() ? "passed  " : "FAILED  ") + escaped(cases[k].name, false) + "\n";
    if (!r.faults[k].empty()) {
      text += "        " + r.faults[k] + "\n";
    }
  }
  return text;
}

// ---------------------------------------------------------------------------------------------
// The gradebook, the feedback folder and the Moodle worksheet
// ---------------------------------------------------------------------------------------------

// A CSV field: quoted where it must be, and never a live formula in a spreadsheet: a field that
// begins with =, +, -, @, a tab or a CR gets a leading quote mark.
std::string csv_field(std::string_view text) {
  std::string field(text);
  if (!field.empty() && std::string_view("=+-@\t\r").find(field[0]) != std::string_view::npos) {
    field.insert(0, "'");
  }
  if (field.find_first_of(",\"\r\n") == std::string::npos) {
    return field;
  }
  std::string quoted = "\"";
  for (const char c : field) {
    quoted += c == '"' ? "\"\"" : std::string(1, c);
  }
  return quoted + "\"";
}

std::string csv_header(const std::vector<Case>& cases) {
  std::string csv = "student,id,passed,total";
  for (const Case& c : cases) {
    csv += "," + csv_field(c.name);
  }
  return csv + "\r\n";
}

std::string csv_row(const Student& s, const std::vector<Case>& cases, const Result& r) {
  std::string row = csv_field(s.name) + "," + csv_field(s.id) + "," + std::to_string(passed_of(r)) + "," +
                    std::to_string(cases.size());
  for (std::size_t k = 0; k < cases.size(); k++) {
    row += r.refusal.empty() && r.faults[k].empty() ? ",1" : ",0";
  }
  return row + "\r\n";
}

// The file a student's feedback goes to: their name, with what a file name cannot hold replaced,
// and a number where two names would come out the same.
std::string feedback_name(const std::string& name, std::map<std::string, int>& taken) {
  std::string file;
  for (const char c : name.substr(0, 200)) {
    file += c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '_' : c;
  }
  if (file.empty() || file.starts_with('.')) {
    file.insert(0, "_");
  }
  const int seen = taken[file]++;
  return file + (seen == 0 ? "" : " (" + std::to_string(seen + 1) + ")") + ".txt";
}

// One record of a CSV file, its fields and its own text, so that a record left alone is written
// back byte for byte.
struct Record {
  std::vector<std::string> fields;
  std::string text;
  std::string ending;
};

std::vector<Record> records_of(std::string_view text) {
  std::vector<Record> records;
  while (!text.empty()) {
    Record r;
    std::string field;
    bool quoted = false;
    std::size_t at = 0;
    for (; at < text.size(); at++) {
      const char c = text[at];
      if (quoted) {
        if (c == '"' && at + 1 < text.size() && text[at + 1] == '"') {
          field += '"';
          at++;
        } else if (c == '"') {
          quoted = false;
        } else {
          field += c;
        }
      } else if (c == '"') {
        quoted = true;
      } else if (c == ',') {
        r.fields.push_back(std::exchange(field, ""));
      } else if (c == '\n' || c == '\r') {
        break;
      } else {
        field += c;
      }
    }
    r.fields.push_back(field);
    r.text = text.substr(0, at);
    const std::size_t ending = at < text.size() && text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2
                               : at < text.size()                                                                   ? 1
                                                                                                                    : 0;
    r.ending = text.substr(at, ending);
    text.remove_prefix(at + ending);
    records.push_back(std::move(r));
  }
  return records;
}

// Moodle's grading worksheet: its records, and the columns the offline grading importer reads.
struct Worksheet {
  std::string in;
  std::string out;
  int fd = -1;
  std::string bom;
  std::vector<Record> records;
  std::size_t identifier = 0;
  std::size_t grade = 0;
  std::size_t maximum = 0;
  std::optional<std::size_t> comments;
};

std::size_t column_of(const Worksheet& w, std::string_view name, bool needed) {
  const std::vector<std::string>& header = w.records.at(0).fields;
  const auto it = std::find(header.begin(), header.end(), name);
  if (it == header.end() && needed) {
    fail(w.in + ": not a Moodle grading worksheet: it has no \"" + std::string(name) + "\" column");
  }
  return static_cast<std::size_t>(it - header.begin());
}

Worksheet worksheet_of(const std::string& path) {
  Worksheet w;
  w.in = path;
  std::string text = contents_or_fail(path);
  if (text.starts_with("\xEF\xBB\xBF")) {
    w.bom = text.substr(0, 3);
    text.erase(0, 3);
  }
  w.records = records_of(text);
  if (w.records.empty()) {
    fail(path + ": not a Moodle grading worksheet: it is empty");
  }
  w.identifier = column_of(w, "Identifier", true);
  w.grade = column_of(w, "Grade", true);
  w.maximum = column_of(w, "Maximum Grade", true);
  column_of(w, "Last modified (grade)", true);
  const std::size_t comments = column_of(w, "Feedback comments", false);
  if (comments < w.records[0].fields.size()) {
    w.comments = comments;
  }
  w.out = (path.ends_with(".csv") ? path.substr(0, path.size() - 4) : path) + "-graded.csv";
  return w;
}

// A grade as Moodle reads it: the share of cases passed of the maximum, to two decimals.
std::string grade_text(std::size_t passed, std::size_t total, std::string maximum) {
  std::replace(maximum.begin(), maximum.end(), ',', '.');
  char* end = nullptr;
  const double most = std::strtod(maximum.c_str(), &end);
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.2f",
                most * static_cast<double>(passed) / static_cast<double>(std::max<std::size_t>(total, 1)));
  return text.data();
}

// Feedback as Moodle shows it, HTML: the count, and each case failed with what went wrong.
std::string moodle_feedback(const std::vector<Case>& cases, const Result& r) {
  std::string text = std::to_string(passed_of(r)) + " of " + std::to_string(cases.size()) + " cases passed.";
  if (!r.refusal.empty()) {
    text += " No case ran: " + r.refusal;
  }
  for (std::size_t k = 0; r.refusal.empty() && k < cases.size(); k++) {
    if (!r.faults[k].empty()) {
      text += " Failed \"" + escaped(cases[k].name, false) + "\": " + r.faults[k] + ".";
    }
  }
  std::string html;
  for (const char c : text) {
    html += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
  }
  return html;
}

std::string quoted_record(const std::vector<std::string>& fields) {
  std::string text;
  for (const std::string& f : fields) {
    text += (text.empty() ? "\"" : ",\"");
    for (const char c : f) {
      text += c == '"' ? "\"\"" : std::string(1, c);
    }
    text += "\"";
  }
  return text;
}

// Fills in each graded participant's row; the rows of those who handed nothing in stay as they are.
void fill_worksheet(Worksheet& w, const std::map<std::string, std::pair<std::size_t, std::string>>& by_id,
                    std::size_t total) {
  constexpr std::string_view kParticipant = "Participant ";
  std::string text = w.bom;
  for (std::size_t k = 0; k < w.records.size(); k++) {
    Record& r = w.records[k];
    const std::string id = r.fields.size() > w.identifier && r.fields[w.identifier].starts_with(kParticipant)
                               ? r.fields[w.identifier].substr(kParticipant.size())
                               : "";
    const auto it = k == 0 || id.empty() ? by_id.end() : by_id.find(id);
    if (it != by_id.end() && r.fields.size() == w.records[0].fields.size()) {
      r.fields[w.grade] = grade_text(it->second.first, total, r.fields[w.maximum]);
      if (w.comments) {
        r.fields[*w.comments] = it->second.second;
      }
      r.text = quoted_record(r.fields);
    }
    text += r.text + r.ending;
  }
  write_all(Target{w.fd, w.out}, text);
  if (close(w.fd) != 0) {
    fail("cannot write " + w.out + ": " + error_text(errno));
  }
}

// ---------------------------------------------------------------------------------------------
// Main
// ---------------------------------------------------------------------------------------------

// Opens a file the grader writes, before any program runs, so that a wrong path fails at once.
int output_file(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    fail("cannot write " + path + ": " + error_text(errno) + "; name another file");
  }
  return fd;
}

void check_feedback_folder(const std::string& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (!fs::is_directory(folder, error) || access(folder.c_str(), W_OK | X_OK) != 0) {
    fail("cannot write into the feedback folder " + folder + ": " +
         (fs::exists(folder, error) ? error_text(EACCES) : error_text(ENOENT)) + "; name another with --feedback");
  }
}

// The grader's scratch folder, with a name no one can guess, where TMPDIR (or /tmp) says.
void make_scratch() {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  std::string folder = base + "/addrtrans-grade.XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) {
    fail("cannot make a scratch folder in " + base + " (TMPDIR): " + error_text(errno) +
         "; set TMPDIR to a folder you can write");
  }
  g_scratch = folder;
}

std::string find_bwrap() {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const std::size_t end = std::min(dirs.find(':'), dirs.size());
    std::string candidate = std::string(dirs.substr(0, end)) + "/bwrap";
    if (end > 0 && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    dirs.remove_prefix(std::min(dirs.size(), end + 1));
  }
  return "";
}

// Runs one empty run in the sandbox; the first line bwrap says when it fails, or an empty text.
std::string try_sandbox(const Sandbox& sandbox, const Options& options) {
  std::vector<Case> nothing = {Case{"probe", "", "", 0, {}}};
  std::vector<Student> none(1);
  none[0].submission.kind = Submission::Kind::kProgram;
  none[0].submission.program = "/bin/true";
  Options quiet = options;
  quiet.jobs = 1;
  Grading probe(quiet, sandbox, nothing, none);
  std::string said;
  int stopped_by = 0;
  probe.run_all(
      -1, [&](const Student&, const Result& r) { said = r.faults[0]; }, stopped_by);
  return said;
}

Sandbox sandbox_of(const Options& options) {
  Sandbox sandbox;
  sandbox.on = options.sandbox;
  const bool root = geteuid() == 0;
  if (!sandbox.on) {
    if (root) {
      fail(
          "as root, --no-sandbox would run the students' programs with root's rights: run it as an ordinary user, "
          "or with the sandbox");
    }
    return sandbox;
  }
  sandbox.as_nobody = root;
  // As root, the runs' user may go through the scratch folder to what each run binds, but not
  // list it.
  if (root && chmod(g_scratch.c_str(), 0711) != 0) {
    fail("cannot open the scratch folder " + g_scratch + " to the runs: " + error_text(errno));
  }
  sandbox.launcher = g_scratch + "/launcher";
  std::string why;
  const auto self = contents_of("/proc/self/exe", why);
  if (!self || !keep_file(sandbox.launcher, *self, why)) {
    fail("cannot copy the grader into its scratch folder " + g_scratch + ": " + why);
  }
  sandbox.bwrap = find_bwrap();
  if (sandbox.bwrap.empty()) {
    fail(
        "bwrap is not installed: install the package bubblewrap (apt install bubblewrap), or grade with "
        "--no-sandbox, which runs the programs with your rights");
  }
  sandbox.base = base_arguments(sandbox, options.limits);
  std::string said = try_sandbox(sandbox, options);
  if (said.find("--size") != std::string::npos) {
    sandbox.sized = false;  // an older bwrap: the scratch is then limited by the file size alone
    sandbox.base = base_arguments(sandbox, options.limits);
    said = try_sandbox(sandbox, options);
  }
  if (said.find("bwrap: ") != std::string::npos) {
    fail("the sandbox cannot be made (" + said +
         "); the kernel must allow unprivileged user namespaces (sysctl kernel.unprivileged_userns_clone=1, "
         "or on Ubuntu kernel.apparmor_restrict_unprivileged_userns=0), or grade with --no-sandbox");
  }
  if (!said.empty()) {
    fail("the sandbox cannot be made: " + said + "; or grade with --no-sandbox");
  }
  return sandbox;
}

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

// The participants whom the worksheet lists and the download does not hold, each with a line and
// a row that say so; their rows of the worksheet stay as they are.
void add_absent(std::vector<Student>& students, const Worksheet& w) {
  constexpr std::string_view kParticipant = "Participant ";
  const std::vector<std::string>& header = w.records.at(0).fields;
  const std::size_t name =
      static_cast<std::size_t>(std::find(header.begin(), header.end(), "Full name") - header.begin());
  for (std::size_t k = 1; k < w.records.size(); k++) {
    const std::vector<std::string>& fields = w.records[k].fields;
    if (fields.size() != header.size() || !fields[w.identifier].starts_with(kParticipant)) {
      continue;
    }
    const std::string id = fields[w.identifier].substr(kParticipant.size());
    if (std::none_of(students.begin(), students.end(), [&](const Student& s) { return s.id == id; })) {
      Student absent{(name < fields.size() ? fields[name] : "Participant") + " (" + id + ")", id, {}, {}, {}, false};
      absent.submission.refusal = "nothing submitted: the download holds nothing of theirs";
      students.push_back(std::move(absent));
    }
  }
  std::sort(students.begin(), students.end(), [](const Student& a, const Student& b) { return a.name < b.name; });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 8 && std::string_view(argv[0]) == kLauncher) {
    return launch(argc, argv);
  }
  signal(SIGPIPE, SIG_IGN);  // a reader gone is a failed write, which ends the grader
  const Options options = options_of(argc, argv);
  // The cases are read once, before any student's program runs, and kept in memory only.
  const std::vector<Case> cases = cases_for(CasesReader(options.cases).read(contents_or_fail(options.cases)), options);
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
  Grading grading(options, sandbox, cases, students);
  int stopped_by = 0;
  const bool whole = grading.run_all(
      signals, [&](const Student& s, const Result& r) { hand_on(options, cases, out, s, r); }, stopped_by);
  clean_up();
  if (!whole) {
    if (out.worksheet) {
      unlink(out.worksheet->out.c_str());
    }
    tell(std::string("stopped by SIG") + sigabbrev_np(stopped_by) + " after grading " +
         std::to_string(grading.handed_on()) + " of " + std::to_string(students.size()) + " students; " + options.csv +
         " holds those");
    return 128 + stopped_by;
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
