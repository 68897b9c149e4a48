// The command line: the options, their bounds, and the usage text.

#include "grade.h"

namespace grade {

constexpr std::string_view kUsage =
    "usage: addrtrans-grade [options] CASES STUDENTS\n"
    "\n"
    "Runs each student's program in the folder STUDENTS on every case of CASES, a\n"
    "vpl_evaluate.cases file as addrtrans's page saves it, each student in a\n"
    "sandbox of their own, and prints one line a student: the cases passed, and\n"
    "what went wrong in the first that failed. STUDENTS holds one entry a student:\n"
    "a program, a source file, or a folder of sources, as Moodle's \"Download all\n"
    "submissions\", Canvas's \"Download Submissions\" or GitHub Classroom gives\n"
    "them, or a plain folder of entries named by the students' usernames; sources\n"
    "are built first.\n"
    "\n"
    "  --time-limit SECONDS     the most a case may take (default 10)\n"
    "  --output-limit BYTES     the most a case may write (default 1M)\n"
    "  --memory-limit BYTES     the address space a case may use, or none (default 512M)\n"
    "  --process-limit N        the processes a case may run at once (default 64)\n"
    "  --file-size-limit BYTES  the largest file a case may write (default 16M)\n"
    "  --scratch-size BYTES     the room of each of a case's folders (default 64M)\n"
    "  --build COMMAND          how sources are built (default: every C source as\n"
    "                           C17 and C++ source as C++20 in the folder's tree,\n"
    "                           linked into addrtrans; else Java, else Python)\n"
    "  --build-time-limit SECONDS  the most a build may take (default 60)\n"
    "  --ignore-cr              remove every CR from what a program writes\n"
    "  --csv FILE               where the gradebook goes (default grades.csv)\n"
    "  --feedback FOLDER        where each student's feedback goes (default feedback)\n"
    "  --moodle-worksheet NAME.csv  fill in Moodle's grading worksheet, written as\n"
    "                           NAME-graded.csv\n"
    "  --canvas-gradebook NAME.csv  grade a column of Canvas's gradebook export:\n"
    "                           NAME-graded.csv is the file to import\n"
    "  --brightspace-gradebook NAME.csv  the same for Brightspace's grades export\n"
    "  --blackboard-gradebook NAME.xls  the same for Blackboard's Grade Center\n"
    "                           download (.xls or .csv): NAME-graded.xls or .csv\n"
    "  --gradebook-column TITLE  the column to grade where the gradebook has several\n"
    "  --variation ID           grade on the cases of VPL's variation ID\n"
    "  --jobs N                 how many students at once (default: one a core)\n"
    "  --no-sandbox             run the programs without a sandbox, with your rights\n"
    "  -h, --help               this text\n"
    "  --version                the version\n"
    "\n"
    "BYTES may end in K, M or G. See man addrtrans-grade for the details.\n";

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

// The keys of the long options. take_value finds an option's name in kOptions at its key's place,
// so the table lists the options in the order of their keys.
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
  kCanvas,
  kBrightspace,
  kBlackboard,
  kColumn,
};

constexpr std::size_t kKeys = kColumn - kTimeLimit + 1;

// Each key's option at its place, then --help, which is -h, and the end of the table.
constexpr std::array<option, kKeys + 2> kOptions = {{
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
    {"version", no_argument, nullptr, kVersion},
    {"canvas-gradebook", required_argument, nullptr, kCanvas},
    {"brightspace-gradebook", required_argument, nullptr, kBrightspace},
    {"blackboard-gradebook", required_argument, nullptr, kBlackboard},
    {"gradebook-column", required_argument, nullptr, kColumn},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
}};

// Whether every key's option stands at its key's place in the table.
constexpr bool in_key_order(const std::array<option, kKeys + 2>& table) {
  for (std::size_t k = 0; k < kKeys; k++) {
    if (table.at(k).val != kTimeLimit + static_cast<int>(k)) {
      return false;
    }
  }
  return true;
}

static_assert(in_key_order(kOptions), "kOptions lists the options in the order of their keys");

constexpr long long kMiB = 1LL << 20;
constexpr long long kGiB = 1LL << 30;

// The bounds of each option that takes a number, in one table: the reader and the message that
// states them are both made from it.
enum class Unit { kSeconds, kCount, kBytes };
struct Bound {
  int key;
  Unit unit;
  long long least;
  long long most;
};
constexpr std::array<Bound, 8> kBounds = {{
    {kTimeLimit, Unit::kSeconds, 1, 3600},
    {kOutputLimit, Unit::kBytes, 1, kGiB},
    {kMemoryLimit, Unit::kBytes, 16 * kMiB, 64 * kGiB},
    {kProcessLimit, Unit::kCount, 1, 4096},
    {kFileSizeLimit, Unit::kBytes, kMiB, 16 * kGiB},
    {kScratchSize, Unit::kBytes, kMiB, 16 * kGiB},
    {kBuildTimeLimit, Unit::kSeconds, 1, 3600},
    {kJobs, Unit::kCount, 1, 256},
}};

// A size as the options take it: in G, M or K where it is a whole number of them.
std::string size_words(long long bytes) {
  for (const auto& [unit, letter] : {std::pair{kGiB, "G"}, {kMiB, "M"}, {1LL << 10, "K"}}) {
    if (bytes >= unit && bytes % unit == 0) {
      return std::to_string(bytes / unit) + letter;
    }
  }
  return bytes == 1 ? "1 byte" : std::to_string(bytes) + " bytes";
}

// What an option's value must be, in words.
std::string bound_words(const Bound& b) {
  switch (b.unit) {
    case Unit::kSeconds:
      return "a whole number of seconds from " + std::to_string(b.least) + " to " + std::to_string(b.most);
    case Unit::kCount:
      return "a whole number from " + std::to_string(b.least) + " to " + std::to_string(b.most);
    case Unit::kBytes:
      break;
  }
  return "a size from " + size_words(b.least) + " to " + size_words(b.most);
}

// Takes one option's value into the options, or says what it takes.
void take_value(Options& options, int key, std::string_view word) {
  const auto* bound = std::find_if(kBounds.begin(), kBounds.end(), [&](const Bound& b) { return b.key == key; });
  if (bound == kBounds.end()) {
    return;
  }
  const bool none = key == kMemoryLimit && word == "none";
  std::optional<long long> value = none ? std::optional<long long>(0) : std::nullopt;
  if (!none && bound->unit == Unit::kBytes) {
    const auto bytes = bytes_of(word, bound->least, bound->most);
    value = bytes ? std::optional<long long>(static_cast<long long>(*bytes)) : std::nullopt;
  } else if (!none) {
    value = number_of(word, bound->least, bound->most);
  }
  if (!value) {
    usage_error(std::string("--") + kOptions.at(static_cast<std::size_t>(key - kTimeLimit)).name + " takes " +
                bound_words(*bound) + (key == kMemoryLimit ? ", or none" : "") + ", not \"" + std::string(word) + "\"");
  }
  const auto size = static_cast<std::size_t>(*value);
  switch (key) {
    case kTimeLimit:
      options.limits.seconds = static_cast<int>(*value);
      break;
    case kOutputLimit:
      options.limits.output = size;
      break;
    case kMemoryLimit:
      options.limits.memory = size;
      break;
    case kProcessLimit:
      options.limits.processes = static_cast<long>(*value);
      break;
    case kFileSizeLimit:
      options.limits.file_size = size;
      break;
    case kScratchSize:
      options.limits.scratch = size;
      break;
    case kBuildTimeLimit:
      options.build_seconds = static_cast<int>(*value);
      break;
    case kJobs:
      options.jobs = static_cast<long>(*value);
      break;
    default:
      break;
  }
}

// The option that names a course's gradebook of the platform's.
std::string_view gradebook_option(Platform platform) {
  switch (platform) {
    case Platform::kCanvas:
      return "--canvas-gradebook";
    case Platform::kBrightspace:
      return "--brightspace-gradebook";
    case Platform::kBlackboard:
      return "--blackboard-gradebook";
    case Platform::kMoodle:
      break;
  }
  return "--moodle-worksheet";
}

// The platform whose gradebook the option of the key names.
Platform platform_of(int key) {
  switch (key) {
    case kCanvas:
      return Platform::kCanvas;
    case kBrightspace:
      return Platform::kBrightspace;
    case kBlackboard:
      return Platform::kBlackboard;
    default:
      return Platform::kMoodle;
  }
}

// Takes the course's gradebook and its platform. A gradebook taken already is refused, since the
// grader fills in one; an empty name never is taken, so a gradebook named is one taken.
void take_gradebook(Options& options, int key, std::string_view word) {
  const Platform platform = platform_of(key);
  const std::string name(gradebook_option(platform));
  if (!options.gradebook.empty()) {
    usage_error(std::string(gradebook_option(options.platform))
                    .append(" and ")
                    .append(name)
                    .append(" both name a course's gradebook; the grader fills in one"));
  }
  options.gradebook = word;
  options.platform = platform;
  if (options.gradebook.empty()) {
    usage_error(name + " takes a file, not an empty text");
  }
}

// Refuses the option that getopt_long could not take, the command line's word given: one it does
// not know (key '?'), or one that lacks its value (key ':').
[[noreturn]] void refuse_option(int key, std::string_view given) {
  if (key == ':') {
    usage_error(std::string(given) + " needs a value");
  }
  usage_error("unknown option " + (optopt != 0 ? std::string("-") + static_cast<char>(optopt) : std::string(given)));
}

// Takes one option of the command line, with its value or an empty one, into the options.
void take_option(Options& options, int key, std::string_view word) {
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
    case kCanvas:
    case kBrightspace:
    case kBlackboard:
      take_gradebook(options, key, word);
      break;
    case kColumn:
      options.column = word;
      break;
    case kVariation:
      options.variation = word;
      break;
    default:
      take_value(options, key, word);
  }
}

Options options_of(int argc, char** argv) {
  Options options;
  opterr = 0;  // the messages of refuse_option say more than getopt's
  for (;;) {
    const int key = getopt_long(argc, argv, ":h", kOptions.data(), nullptr);
    if (key == -1) {
      break;
    }
    if (key == ':' || key == '?') {
      refuse_option(key, argv[optind - 1]);
    }
    take_option(options, key, optarg == nullptr ? "" : optarg);
  }
  if (!options.column.empty() && (options.gradebook.empty() || options.platform == Platform::kMoodle)) {
    usage_error(
        "--gradebook-column names a column of the gradebook of --canvas-gradebook, --brightspace-gradebook or "
        "--blackboard-gradebook; Moodle's worksheet has one");
  }
  if (argc - optind != 2) {
    usage_error("it takes a cases file and a folder of students' programs");
  }
  options.cases = argv[optind];
  options.students = argv[optind + 1];
  return options;
}

}  // namespace grade
