// addrtrans-grade: grades a class's own programs, case by case, on a lab machine. It reads the
// cases of a VPL file (vpl_evaluate.cases, as addrtrans's page saves it), takes the class as the
// course hands it over (programs, sources, the folders of Moodle, Canvas or GitHub Classroom),
// builds what needs building, runs every build and case of a student in a sandbox of theirs, and
// writes one line a student, a gradebook, a feedback file for each student and, if asked, the
// course's own gradebook filled in.
//
// The sandbox is bubblewrap's (bwrap), one for each student: a read-only view of the system, and
// this same executable as its first process (the launcher), which takes the student's runs one
// after another from the grader. Each run gets new PID, mount and IPC namespaces of its own, fresh
// scratch folders on sized tmpfs, no capabilities, and limits on time, output, memory, processes
// and file size; its own launcher sets the limits, starts the program, reports its exact wait
// status, and ends the run, which ends whatever the program left running.
//
// This header is what the grader's files share: the types that pass between them and the
// routines that more than one calls. Each file is one part of the work: io (writing, reading,
// the scratch folder), options, cases, class, launcher, sandbox, runs, grading, gradebooks and
// main.

#ifndef ADDRTRANS_GRADE_H
#define ADDRTRANS_GRADE_H

#include <fcntl.h>
#include <getopt.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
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
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifndef ADDRTRANS_VERSION
#define ADDRTRANS_VERSION "unknown"
#endif

namespace grade {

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
// Writing and reading files (io.cpp)
// ---------------------------------------------------------------------------------------------

// The grader's own scratch folder (built programs, and the runs' folders without a sandbox),
// removed on every way out.
extern std::string g_scratch;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

void remove_tree(const std::string& path);
void clean_up();
bool write_fully(int fd, std::string_view text);
void tell(std::string_view text);
[[noreturn]] void fail(std::string_view why);
[[noreturn]] void usage_error(std::string_view why);

// A file the grader writes, and its name as a message gives it.
struct Target {
  int fd = -1;
  std::string name;
};

void write_all(const Target& to, std::string_view text);
void say(std::string_view text);
std::string error_text(int error);
std::string lower(std::string_view text);
std::string_view trimmed(std::string_view text);
std::optional<std::string> contents_of(const std::string& path, std::string& why);
std::optional<std::string> contents_of(int fd, std::string& why);
std::string contents_or_fail(const std::string& path);
bool keep_file(const std::string& path, std::string_view bytes, std::string& why);
std::size_t utf8_length(std::string_view text, std::size_t at);
std::string escaped(std::string_view line, bool quoted, std::size_t column = 0);
std::string counted(std::size_t n, std::string_view thing);
std::string shown(std::string_view line, std::size_t column);
int output_file(const std::string& path);
void check_feedback_folder(const std::string& folder);
void make_scratch();

// The UTF-8 byte-order mark that some editors and platforms put at the start of a text file.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_one_of(std::string_view word, const auto& list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// ---------------------------------------------------------------------------------------------
// Options (options.cpp)
// ---------------------------------------------------------------------------------------------

// The limits of one run, each an option.
struct Limits {
  int seconds = 10;
  std::size_t output = std::size_t{1} << 20;
  std::size_t memory = std::size_t{512} << 20;  // 0: none
  long processes = 64;
  std::size_t file_size = std::size_t{16} << 20;
  std::size_t scratch = std::size_t{64} << 20;
};

// The course's platform whose gradebook the grades go back into.
enum class Platform { kMoodle, kCanvas, kBrightspace, kBlackboard };

struct Options {
  Limits limits;
  int build_seconds = 60;
  std::string build;  // empty: the default build, build.sh
  bool ignore_cr = false;
  bool sandbox = true;
  std::string csv = "grades.csv";
  std::string feedback = "feedback";
  std::string gradebook;  // the gradebook the course's platform exported, or empty
  Platform platform = Platform::kMoodle;
  std::string column;  // the gradebook's column to grade, where it has several
  std::string variation;
  long jobs = 0;  // 0: one a core
  std::string cases;
  std::string students;
};

std::optional<long long> number_of(std::string_view word, long long least, long long most);
std::optional<std::size_t> bytes_of(std::string_view word, long long least, long long most);
Options options_of(int argc, char** argv);

// ---------------------------------------------------------------------------------------------
// The cases file (cases.cpp)
// ---------------------------------------------------------------------------------------------

struct Case {
  std::string name;
  std::string input;
  std::string output;
  int status = 0;
  std::string variation;  // the variation it counts for, in lower case, or empty for every one
  std::optional<std::string> fail_message = std::nullopt;  // what VPL shows a student of it when it fails, if set
};

class CasesReader;
std::vector<Case> cases_of(const std::string& path, std::string_view text);
std::vector<Case> cases_for(std::vector<Case> cases, const Options& options);

// ---------------------------------------------------------------------------------------------
// The class (class.cpp)
// ---------------------------------------------------------------------------------------------

// What a student handed in, as the grader takes it.
struct Submission {
  enum class Kind { kProgram, kSources, kRefused };
  Kind kind = Kind::kRefused;
  std::string program;                                     // kProgram: its path
  std::vector<std::pair<std::string, std::string>> files;  // kSources: path, and name in the build folder
  std::string refusal;                                     // kRefused: why, in words
};

struct Student {
  std::string name;                // as shown
  std::string id;                  // Moodle's participant (or group) number, Canvas's user id, GitHub's login, or empty
  std::vector<fs::path> entries;   // the entries of the students' folder that are theirs, online texts aside
  std::vector<std::string> parts;  // for each entry, the file name that a flat download (Moodle, Canvas) gives
  Submission submission;
  bool handed_in = true;  // false for a participant the worksheet lists and the download does not
};

std::vector<Student> class_of(const std::string& folder);

// ---------------------------------------------------------------------------------------------
// The launcher (launcher.cpp) and the sandbox (sandbox.cpp)
// ---------------------------------------------------------------------------------------------

// The launcher's main, as the first process of a student's box: "supervise CONTROL SCRATCH MODE".
int launch(int argc, char** argv);
// Whether the launcher can keep a run from making user namespaces on this processor, for a bwrap
// that cannot.
bool can_refuse_user_namespaces();

// What every box shares: bwrap, whether its tmpfs takes a size, and the user that runs it.
// Where the boxes' cgroups are made: one folder of cgroup v2, or those of cgroup v1's memory and
// pids hierarchies; none where the grader cannot make one.
struct Cgroups {
  bool v2 = false;
  std::vector<std::string> parents;
};

struct Sandbox {
  bool on = true;
  std::string bwrap;              // its absolute path
  bool sized = true;              // this bwrap limits a tmpfs's size
  bool as_nobody = false;         // the grader runs as root: the boxes run as nobody
  std::vector<std::string> base;  // the arguments every box shares
  std::string launcher;           // the grader's own copy of itself, which each box binds
  bool userns_disabled = true;    // this bwrap takes --disable-userns
  Cgroups cgroups;                // each box's memory and processes bounded as a whole, where any
};

Sandbox sandbox_of(const Options& options);
// What a run that ended without its launcher's report is said to have done.
constexpr std::string_view kEndedEarly = "it ended its sandbox before it ended itself";

// ---------------------------------------------------------------------------------------------
// Each run's cgroup (cgroup.cpp)
// ---------------------------------------------------------------------------------------------

// Makes the grader's own cgroup folders, where it may; a box's cgroup is made under each of them.
Cgroups make_cgroups();
// A box's cgroup, with its bounds: its folders, one for each of the grader's; none when it cannot
// be made.
struct GroupBounds {
  std::size_t memory = 0;  // 0: none
  long processes = 0;
};
std::vector<std::string> make_run_group(const Cgroups& cgroups, const GroupBounds& bounds);
// Bounds a cgroup's memory anew, between two runs; false, with errno, where the kernel refuses.
bool bound_memory(const Cgroups& cgroups, const std::vector<std::string>& folders, std::size_t from, std::size_t to);
// How many processes of the cgroup the kernel has killed for going past its memory, so far.
long long memory_kills(const Cgroups& cgroups, const std::vector<std::string>& folders);
void remove_run_group(const std::vector<std::string>& folders);
// Removes every cgroup the grader made, ending what is left in them; on every way out.
void remove_cgroups();

// ---------------------------------------------------------------------------------------------
// Runs (runs.cpp)
// ---------------------------------------------------------------------------------------------

double now();

// What a run is for: a student's build, or one of their cases.
struct Job {
  std::size_t student = 0;
  std::optional<std::size_t> case_index;  // none: the build
};

// A run under way in its student's box, and then what it did. Its pipes are the grader's own,
// handed to the box's launcher for this run alone: the run is over once all of them are closed,
// which is when every process of the run has ended.
struct Run {
  Job job;
  std::array<int, 3> fds = {-1, -1, -1};  // its standard output, its standard error, the report
  std::array<std::string, 3> got;         // what each has said, up to its limit
  double deadline = 0;                    // when it is stopped
  double give_up = 0;                     // when the grader stops waiting for its pipes
  bool timed_out = false;
  bool flooded = false;
  bool ended = false;          // its report pipe is closed: the launcher's part of it is done
  std::string not_started;     // why the grader could not start it
  std::string folder;          // its own folder, without a sandbox
  bool out_of_memory = false;  // the kernel killed a process of it for its memory
};

// A student's box: one bwrap (without a sandbox, the launcher alone) whose first process, the
// grader's launcher, takes the student's runs one after another over a socket, each in new
// namespaces of its own.
struct Box {
  std::size_t student = 0;
  pid_t pid = -1;
  int pidfd = -1;
  int control = -1;  // the grader's end of the launcher's socket
  int errors = -1;   // bwrap's standard error
  std::string said;  // what bwrap has said there since the last run was taken, up to a limit
  bool exited = false;
  bool closed = false;              // told that no run follows, or killed
  std::optional<Run> run;           // the run under way
  std::vector<std::string> groups;  // its cgroup's folders, if it has one
  std::size_t memory = 0;           // the memory its cgroup is bounded to now
  long long oom_kills = 0;          // the kernel's count of processes killed for memory so far
};

constexpr std::size_t kOutput = 0;
constexpr std::size_t kErrors = 1;
constexpr std::size_t kReport = 2;
constexpr std::size_t kMostErrors = std::size_t{64} << 10;
constexpr double kGrace = 5;  // the most a run's pipes are waited for once it has ended

// Everything a box needs that is made before fork: the files it is given, the arguments, and
// where its descriptors go.
struct Start {
  std::string exec;  // what the child runs: bwrap, or without a sandbox the grader itself
  std::vector<std::string> args;
  std::vector<int> given;  // descriptors the child keeps: the data that bwrap copies in
  bool as_nobody = false;
  bool own_group = false;
  std::vector<std::string> join;  // the cgroup.procs files that the child joins
};

// What the launcher is told of one run: its words (the mode, its folder, its limits and its
// command) and the descriptors it is handed with them.
struct RunOrder {
  std::vector<std::string> words;
  int input = -1;
  int program = -1;  // a build's: the grader's file that the program it makes is copied into
};

void close_all(std::vector<int>& fds);
void fork_box(Box& box, Start& start);
void send_run(Box& box, Run& run, const RunOrder& order);
void end_run(Box& box);
void kill_box(Box& box, bool sandboxed);
int input_of(const std::string& text);
bool is_over(const Run& run);
void close_run(Run& run);
void close_box(Box& box);
bool watch(std::vector<Box>& boxes, int signals, const Options& options, int& stopped_by);

// ---------------------------------------------------------------------------------------------
// Grading (grading.cpp)
// ---------------------------------------------------------------------------------------------

struct Result {
  std::string refusal;              // why none of the cases ran
  std::vector<std::string> faults;  // for each case, what went wrong; empty where it passed
  std::size_t left = 0;             // runs not yet done, the build included
  std::string program;              // what the cases run: the submitted or the built program
};

// How a grading ended: whole, or stopped by a signal after so many students were handed on.
struct Graded {
  bool whole = true;
  int stopped_by = 0;
  std::size_t handed_on = 0;
};

// Runs every build and case of the class, handing each student's result on in the students'
// order as soon as it is known; signals is a signalfd of the signals that stop it, or -1.
Graded grade_class(const Options& options, const Sandbox& sandbox, const std::vector<Case>& cases,
                   std::vector<Student>& students, int signals,
                   const std::function<void(const Student&, const Result&)>& done);
std::size_t passed_of(const Result& r);
std::string line_of(const Student& s, const std::vector<Case>& cases, const Result& r);

// ---------------------------------------------------------------------------------------------
// Gradebooks (gradebooks.cpp)
// ---------------------------------------------------------------------------------------------

// One record of a CSV file: its fields, each field's own bytes, its own text and its line, so that
// a record left alone is written back byte for byte.
struct Record {
  std::vector<std::string> fields;
  std::vector<std::string> raw;
  std::string text;
  std::string ending;
  std::size_t line = 1;
};

// A gradebook that a course's platform exported, and the columns that its import reads.
struct Gradebook {
  Platform platform = Platform::kMoodle;
  std::string in;   // the file read
  std::string out;  // the file to import
  int fd = -1;
  std::string bom;     // the UTF-8 byte-order mark it began with, if any
  bool utf16 = false;  // it is UTF-16, little-endian, and is written back so
  char delimiter = ',';
  std::vector<Record> records;
  std::size_t key = 0;                        // the column a student is found by
  std::optional<std::size_t> other_key;       // Brightspace's OrgDefinedId, where Username is the key
  std::size_t grade = 0;                      // the column graded
  std::optional<std::size_t> maximum;         // Moodle: each row's maximum grade
  double points = 0;                          // the others: the column's points possible
  std::optional<std::size_t> comments;        // Moodle: the feedback comments
  std::vector<std::size_t> names;             // the columns of a student's name
  std::vector<std::size_t> kept;              // the columns that the import file holds (all but Moodle)
  std::optional<std::size_t> points_row;      // Canvas: the "Points Possible" row
  std::vector<std::size_t> listed;            // the records of students, in the file's order
  std::map<std::string, std::size_t> rows;    // each student's key, and their record
  std::map<std::string, std::size_t> others;  // each student's other key, and their record
};

// What a student's row of the course's gradebook is given: the cases passed, and the comment.
struct Mark {
  std::size_t passed = 0;
  std::string comment;
};

std::string feedback_of(const Student& s, const std::vector<Case>& cases, const Result& r);
std::string csv_header(const std::vector<Case>& cases);
std::string csv_row(const Student& s, const std::vector<Case>& cases, const Result& r);
std::string feedback_name(const std::string& name, std::set<std::string>& taken);
std::vector<Record> records_of(std::string_view text, char delimiter = ',');
std::string import_name(const std::string& path);
// A gradebook as a platform exported it: the platform, the file's path and text, and the column
// to grade, which may be empty where the gradebook has only one.
struct Exported {
  Platform platform = Platform::kMoodle;
  std::string path;
  std::string text;
  std::string column;
};
Gradebook gradebook_of(const Exported& exported);
std::optional<std::size_t> row_of(const Gradebook& g, const Student& s);
std::string moodle_feedback(const std::vector<Case>& cases, const Result& r);
std::string import_text(const Gradebook& g, const std::map<std::size_t, Mark>& marks, std::size_t total);
void add_absent(std::vector<Student>& students, const Gradebook& g);
std::string_view platform_name(Platform platform);

}  // namespace grade

#endif
