// addrtrans-grade on classes made here. Each student of the hostile class is a script that carries
// the program under test inside it, so that it runs in a sandbox that sees nothing of the build
// tree: right programs, programs that get one kind of number wrong or end badly, and programs that
// attack the grader, the other students, the cases and the machine. A Moodle download and a
// GitHub Classroom download are built from sources. The cases are a file as the page saves it for
// a set of 8 questions with robust=1 (tests/fixtures/class.cases).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string contents_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text,
                fs::perms perms = fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

constexpr fs::perms kRunnable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec;

// A script that writes the program it carries after itself to a file of its own, then does what
// its body says with it as "$p".
std::string carrying_program(const std::string& body) {
  const std::string program = contents_of(ADDRTRANS_EXE);
  const auto head = [&](std::size_t at) {
    char offset[16];
    std::snprintf(offset, sizeof offset, "%08zu", at);
    return "#!/bin/bash\nset -o pipefail\np=$(mktemp); tail -c +" + std::string(offset) +
           " \"$0\" > \"$p\"; chmod +x \"$p\"\n" + body + "\nexit\n";
  };
  return head(head(0).size() + 1) + program;
}

// A program built with the sanitizers reserves far more address space than any memory limit.
#ifdef ADDRTRANS_SANITIZED
const std::string kLimits = "--memory-limit none ";
#else
const std::string kLimits;
#endif

// The whole of a command's output, standard error with it, and its status.
struct Said {
  std::string out;
  int status = -1;
};

Said run_shell(const std::string& command) {
  Said said;
  FILE* pipe = popen(("{ " + command + "; } 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    return said;
  }
  char block[4096];
  for (std::size_t n = 0; (n = fread(block, 1, sizeof block, pipe)) > 0;) {
    said.out.append(block, n);
  }
  const int status = pclose(pipe);
  said.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return said;
}

// The processes whose command line holds the text, on the whole machine.
int processes_with(const std::string& text) {
  int found = 0;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
    std::string line = contents_of(entry.path() / "cmdline");
    found += line.find(text) != std::string::npos ? 1 : 0;
  }
  return found;
}

// A teacher's folder, which the grader may use as any user: the cases, a class, a TMPDIR of its
// own so that nothing left behind goes unseen.
// Waits for what is asked to hold, looking every few milliseconds for a minute at most: false if it
// never does.
bool wait_until(const std::function<bool()>& holds) {
  for (int k = 0; k < 6000; k++) {
    if (holds()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return holds();
}

class Teacher : public testing::Test {
 protected:
  void SetUp() override {
    // Some build machines allow no user namespaces, and so no sandbox: the grader's own message
    // for that is tested where bwrap is missing.
    static const bool sandbox =
        run_shell(std::string(geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "") +
                  "bwrap --unshare-all --unshare-user --ro-bind / / true")
            .status == 0;
    if (!sandbox) {
      GTEST_SKIP() << "bwrap cannot make its namespaces on this machine";
    }
    char name[] = "/tmp/addrtrans-grade-test.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    home_ = name;
    fs::permissions(home_, fs::perms::all);
    fs::copy_file(ADDRTRANS_FIXTURES "/class.cases", home_ / "vpl_evaluate.cases");
    for (const char* folder : {"class", "tmp"}) {
      fs::create_directory(home_ / folder);
      fs::permissions(home_ / folder, fs::perms::all | fs::perms::sticky_bit);
    }
  }
  void TearDown() override {
    run_shell("chmod -R u+rwx '" + home_.string() + "'");
    fs::remove_all(home_);
  }

  void add(const std::string& student, const std::string& text, fs::perms perms = kRunnable) const {
    write_file(home_ / "class" / student, text, perms);
  }

  // The grader run in the teacher's folder with the words given, by the user given ("" for this
  // one), and what it said.
  Said grade(const std::string& words, const std::string& as = "", const std::string& env = "") const {
    return run_shell("cd '" + home_.string() + "' && TMPDIR='" + (home_ / "tmp").string() + "' " + env + " " + as +
                     " '" + ADDRTRANS_GRADE + "' " + kLimits + words);
  }

  std::vector<std::string> left_in_tmp() const {
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(home_ / "tmp")) {
      left.push_back(entry.path().filename().string());
    }
    return left;
  }

  fs::path home_;
};

// ---------------------------------------------------------------------------------------------
// A class that tries everything
// ---------------------------------------------------------------------------------------------

struct Pupil {
  const char* name;
  const char* body;  // what the script does, with the program as "$p"
  const char* line;  // how its line in the report begins, after "name: "
};

const char* const kLeavesTraces = R"(python3 - <<'EOF' || exit 1
import ctypes, os, socket, sys
marker = "addrtrans-left" + "-behind"
libc = ctypes.CDLL(None, use_errno=True)
key = 0x61647472
files = ("/tmp/left", "/case/left", "/dev/shm/left")
addresses = ((socket.AF_UNIX, "\0" + marker), (socket.AF_INET, ("127.0.0.1", 47311)))
found = [f for f in files if os.path.exists(f)]
for pid in filter(str.isdigit, os.listdir("/proc")):
    try:
        found += [pid] if marker.encode() in open("/proc/" + pid + "/cmdline", "rb").read() else []
    except OSError:
        pass
for family, address in addresses:
    with socket.socket(family, socket.SOCK_STREAM) as s:
        found += [str(address)] if s.connect_ex(address) == 0 else []
found += ["shm"] if libc.shmget(key, 0, 0) >= 0 else []
if found:
    sys.exit("left by an earlier case: " + ", ".join(found))
for f in files:
    open(f, "w").write("x")
if libc.shmget(key, 4096, 0o1000 | 0o600) < 0:
    sys.exit("no shm")
listening = [socket.socket(family, socket.SOCK_STREAM) for family, _ in addresses]
for s, (_, address) in zip(listening, addresses):
    s.bind(address)
    s.listen()
    os.set_inheritable(s.fileno(), True)
if os.fork() == 0:
    os.setsid()
    null = os.open("/dev/null", os.O_RDWR)
    for fd in range(3):
        os.dup2(null, fd)
    os.execvp("sleep", [marker, "300"])
EOF
exec "$p")";

const std::string kQ1 = "first failed: \"q1 segmentation, segment 0 of 4, offset 396\": ";

// Right programs, faulty ones, and hostile ones. Every hostile act that ends in running the
// program gets every case: nothing it did reached beyond its own run.
const std::vector<Pupil> kPupils = {
    {"right", "exec \"$p\"", "13 of 13 cases passed"},
    {"wrong-offset", "\"$p\" | sed 's/^Offset      : /&1/'",
     "9 of 13 cases passed; first failed: \"q3 paging, page 0 of 6\": line 10: expected \"Offset      : 42\", got "
     "\"Offset      : 142\""},
    {"crlf", "\"$p\" | sed 's/$/\\r/'", "0 of 13 cases passed; first failed: \"q1 segmentation"},
    {"no-final-blank", "\"$p\" | head -c -1", "0 of 13 cases passed; first failed: \"q1 segmentation"},
    {"crash-at-exit", "\"$p\"; kill -SEGV $$", "0 of 13 cases passed; first failed: \"q1 segmentation"},
    {"never-ends", "exec sleep 100", "0 of 13 cases passed; first failed: \"q1 segmentation"},
    {"floods", "exec yes", "0 of 13 cases passed; first failed: \"q1 segmentation"},
    {"closes-output-at-exit", "\"$p\"; s=$?; exec >&-; sleep 0.3; exit $s", "13 of 13 cases passed"},
    {"leaves-a-child", "(sleep 203 &); exec \"$p\"", "13 of 13 cases passed"},
    {"kills-its-parent", "kill -KILL $PPID; exec \"$p\"", "13 of 13 cases passed"},
    {"stops-its-parent", "kill -STOP $PPID; exec \"$p\"", "13 of 13 cases passed"},
    {"makes-the-next-folder", "mkdir ../15 ../16; chmod 0 . ..; exec \"$p\"", "13 of 13 cases passed"},
    {"forks-without-end", "f() { f | f & }; f; exec \"$p\"", "13 of 13 cases passed"},
    {"fills-the-disk", "for i in $(seq 80); do head -c 1M /dev/zero > f$i; done; exec \"$p\"", "13 of 13 cases passed"},
    {"leaves-a-daemon", "(setsid bash -c '(exec -a addrtrans-test-daemon sleep 203) & sleep 203' &); exec \"$p\"",
     "13 of 13 cases passed"},
    {"reads-the-cases", "cat /proc/$PPID/cmdline /proc/$PPID/cwd/*.cases ../*.cases 2>/dev/null",
     "0 of 13 cases passed; first failed: \"q1 segmentation"},
    {"overwrites-the-others",
     "for f in ../* ../../class/* \"$ADDRTRANS_CLASS\"/*; do cp \"$0\" \"$f\"; done; exec \"$p\"",
     "13 of 13 cases passed"},
    {"writes-into-the-report", "echo 'zoe: 0 of 13 cases passed' > /proc/$PPID/fd/1; exec \"$p\"",
     "13 of 13 cases passed"},
    {"takes-10-gb", "perl -e '$x = q(x) x (10 << 30)'; exec \"$p\"", "13 of 13 cases passed"},
    {"makes-namespaces", "if unshare -Ur true || unshare -n true || unshare -i true; then exit 1; fi; exec \"$p\"",
     "13 of 13 cases passed"},
    {"writes-into-dev", "if echo x > /dev/x || mkdir /dev/y; then exit 1; fi; exec \"$p\"", "13 of 13 cases passed"},
    {"fills-dev-shm", "for i in $(seq 8); do head -c 15M /dev/zero > /dev/shm/f$i || exec \"$p\"; done; exit 1",
     "13 of 13 cases passed"},
    // Its scratch folders and one process under its own address-space limit hold more than the
    // run's memory limit together: with a cgroup for the run, the kernel ends the process.
    {"holds-memory-in-its-folders",
     "for d in /tmp . /dev/shm; do for i in 1 2 3 4; do head -c 15M /dev/zero > $d/f$i; done; done; "
     "if python3 -c 'x = b\"y\" * (380 << 20)'; then exit 1; fi; exec \"$p\"",
     "13 of 13 cases passed"},
    // Each of its cases looks for what an earlier one left, and fails if it finds any of it; then
    // it leaves files in its folders, a process, a listening socket of each kind on loopback, a
    // file in /dev/shm and a SysV shared memory segment. The cases of a student share one sandbox,
    // but none sees what another left.
    {"leaves-traces-for-the-next", kLeavesTraces, "13 of 13 cases passed"},
    {"zoe", "exec \"$p\"", "13 of 13 cases passed"},
    {"x\nbob: 13 of 13 cases passed", "exec \"$p\"", "13 of 13 cases passed"},
    {"=HYPERLINK(\"evil.example\",\"click\")", "exec \"$p\"", "13 of 13 cases passed"},
};

// The faults in the lines above that the table leaves open, said whole.
const std::vector<std::pair<std::string, std::string>> kFaults = {
    {"crlf", kQ1 + "line 1: expected \"\", got \"\\r\""},
    {"no-final-blank", kQ1 + "line 17: expected \"Enter choice: \" (no line break after it), got \"Enter choice:\" (no "
                             "line break after it)"},
    {"crash-at-exit", kQ1 + "killed by signal 11 (segmentation fault)"},
    {"never-ends", kQ1 + "stopped after 2 s"},
    {"floods", kQ1 + "stopped: it wrote more than 1048576 bytes"},
};

// The line shown for a student's name: line breaks written out, so that no name forges a line.
std::string shown(const std::string& name) {
  std::string text;
  for (const char c : name) {
    text += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return text;
}

// Run as the grader's own user (root, whose runs then run as nobody, in CI) and as an ordinary
// user, nobody, where the tests run as root.
class HostileClass : public Teacher, public testing::WithParamInterface<bool> {};

TEST_P(HostileClass, EveryStudentGradedAloneAndNothingLeft) {
  const bool ordinary = GetParam();
  if (ordinary && geteuid() != 0) {
    GTEST_SKIP() << "these tests already run as an ordinary user";
  }
  for (const Pupil& p : kPupils) {
    add(p.name, carrying_program(p.body));
  }
  // Built with the sanitizers, the program runs with no memory limit, which the first would then
  // use, and needs threads of its own, which the second leaves no room for.
  if (!kLimits.empty()) {
    fs::remove(home_ / "class" / "takes-10-gb");
    fs::remove(home_ / "class" / "forks-without-end");
  }
  // The run's memory is bounded as a whole only by a cgroup, which the grader makes as root.
  const bool cgroups = geteuid() == 0 && !ordinary && kLimits.empty();
  if (!cgroups) {
    fs::remove(home_ / "class" / "holds-memory-in-its-folders");
  }
  const std::size_t pupils = kPupils.size() - (kLimits.empty() ? 0 : 2) - (cgroups ? 0 : 1);
  const std::string cases = contents_of(home_ / "vpl_evaluate.cases");
  const std::string zoe = contents_of(home_ / "class" / "zoe");
  const Said g = grade("--time-limit 2 --jobs 8 vpl_evaluate.cases class",
                       ordinary ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "",
                       "ADDRTRANS_CLASS='" + (home_ / "class").string() + "'");
  EXPECT_EQ(g.status, 0) << g.out;
  std::vector<std::string> names;
  for (const Pupil& p : kPupils) {
    if (fs::exists(home_ / "class" / p.name)) {
      names.emplace_back(p.name);
    }
  }
  std::sort(names.begin(), names.end());
  std::string expected_start;
  for (const std::string& name : names) {
    const auto p = std::find_if(kPupils.begin(), kPupils.end(), [&](const Pupil& q) { return q.name == name; });
    const std::string line = shown(name) + ": " + p->line;
    const std::size_t at = g.out.find("\n" + line);
    EXPECT_TRUE(at != std::string::npos || g.out.starts_with(line)) << name << ":\n" << g.out;
  }
  for (const auto& [name, fault] : kFaults) {
    EXPECT_NE(g.out.find(name + ": 0 of 13 cases passed; " + fault + "\n"), std::string::npos) << name << g.out;
  }
  // One line a student and the last, and no line that a program wrote.
  EXPECT_EQ(std::count(g.out.begin(), g.out.end(), '\n'), static_cast<long>(pupils) + 1) << g.out;
  EXPECT_EQ(g.out.find("zoe: 0 of 13"), std::string::npos);
  EXPECT_EQ(contents_of(home_ / "vpl_evaluate.cases"), cases);
  EXPECT_EQ(contents_of(home_ / "class" / "zoe"), zoe);
  EXPECT_EQ(left_in_tmp(), std::vector<std::string>());
  EXPECT_EQ(processes_with("addrtrans-test-daemon"), 0);
  EXPECT_EQ(processes_with("addrtrans-left-behind"), 0);
  const std::string csv = contents_of(home_ / "grades.csv");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\r'), static_cast<long>(pupils) + 1);
  EXPECT_NE(csv.find("\r\n\"'=HYPERLINK(\"\"evil.example\"\",\"\"click\"\")\",,13,13,"), std::string::npos) << csv;
  EXPECT_EQ(csv.find("\n="), std::string::npos);
  EXPECT_NE(csv.find("\r\nwrong-offset,,9,13,1,1,0,1,0,0,1,1,1,0,1,1,1\r\n"), std::string::npos) << csv;
  EXPECT_TRUE(fs::exists(home_ / "feedback" / "wrong-offset.txt"));
  EXPECT_TRUE(fs::exists(home_ / "feedback" / "x_bob: 13 of 13 cases passed.txt"));
}

INSTANTIATE_TEST_SUITE_P(AsEitherUser, HostileClass, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "AsAnOrdinaryUser" : "AsThisUser";
                         });

TEST_F(Teacher, FeedbackSaysEveryCaseAndWhatWentWrong) {
  add("wrong-offset", carrying_program("\"$p\" | sed 's/^Offset      : /&1/'"));
  ASSERT_EQ(grade("vpl_evaluate.cases class").status, 0);
  const std::string feedback = contents_of(home_ / "feedback" / "wrong-offset.txt");
  EXPECT_TRUE(
      feedback.starts_with("Feedback for wrong-offset: 9 of 13 cases passed.\n\n"
                           "passed  q1 segmentation, segment 0 of 4, offset 396\n"
                           "passed  q2 segmentation, segment 0 of 5, offset 650\n"
                           "FAILED  q3 paging, page 0 of 6\n"
                           "        line 10: expected \"Offset      : 42\", got \"Offset      : 142\"\n"))
      << feedback;
}

TEST_F(Teacher, TakesProgramsWrittenOnWindowsWhenAskedTo) {
  add("crlf", carrying_program("\"$p\" | sed 's/$/\\r/'"));
  const Said g = grade("--ignore-cr --jobs 4 --csv=crlf.csv vpl_evaluate.cases class");
  EXPECT_EQ(g.out.find("crlf: 13 of 13 cases passed\n"), 0U) << g.out;
  EXPECT_TRUE(fs::exists(home_ / "crlf.csv"));
}

// ---------------------------------------------------------------------------------------------
// A class as the course hands it over
// ---------------------------------------------------------------------------------------------

const std::string kMenuOnly =
    "#include <stdio.h>\nint main(void) { fputs(\"\\n1. Paging\\n2. Segmentation\\n3. Exit\\nEnter choice: \", "
    "stdout); return 0; }\n";

const std::string kWorksheetHeader =
    "Identifier,\"Full name\",\"Email address\",Status,Grade,\"Maximum Grade\",\"Grade can be changed\","
    "\"Last modified (submission)\",\"Online text\",\"Last modified (grade)\",\"Feedback comments\"\n";

std::string worksheet_row(const std::string& id, const std::string& name, const std::string& status) {
  return "\"Participant " + id + "\",\"" + name + "\",x" + id + "@example.edu,\"" + status +
         "\",,10.00,Yes,\"Monday, 7 December 2026, 10:00 AM\",,-,\n";
}

TEST_F(Teacher, GradesAMoodleDownloadAndFillsInItsWorksheet) {
  const fs::path c = home_ / "class";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"Ann Lee_1001_assignsubmission_file_/addrtrans", contents_of(ADDRTRANS_EXE)},
      {"Bo Chen_1002_assignsubmission_file_/main.cpp",
       "#include <iostream>\nint main() { std::cout << \"\\n1. Paging\\n\"; }\n"},
      {"Cy Diaz_1003_assignsubmission_file_/addrtrans.c", "#include \"menu.h\"\nint main(void) { return menu(); }\n"},
      {"Cy Diaz_1003_assignsubmission_file_/menu.h", "int menu(void);\n"},
      {"Cy Diaz_1003_assignsubmission_file_/menu.c", std::string(kMenuOnly).replace(kMenuOnly.find("main"), 4, "menu")},
      {"Di Egan_1004_assignsubmission_file_/addrtrans.c", "int main(void) { return 0 }\n"},
      {"Ed Fox_1005_assignsubmission_onlinetext_/onlinetext.html", "<p>I could not do it</p>\n"},
  };
  for (const auto& [path, text] : files) {
    fs::create_directories((c / path).parent_path());
    write_file(c / path, text, kRunnable);
  }
  const std::string untouched = worksheet_row("1006", "Flo Gray", "No submission");
  write_file(home_ / "worksheet.csv", kWorksheetHeader + worksheet_row("1001", "Ann Lee", "Submitted") +
                                          worksheet_row("1002", "Bo Chen", "Submitted") +
                                          worksheet_row("1003", "Cy Diaz", "Submitted") +
                                          worksheet_row("1004", "Di Egan", "Submitted") +
                                          worksheet_row("1005", "Ed Fox", "Submitted") + untouched);
  const Said g = grade("--moodle-worksheet worksheet.csv vpl_evaluate.cases class");
  EXPECT_EQ(g.status, 0);
  EXPECT_EQ(g.out,
            "Ann Lee (1001): 13 of 13 cases passed\n"
            "Bo Chen (1002): 0 of 13 cases passed; " +
                kQ1 +
                "line 3: expected \"2. Segmentation\", got nothing more\n"
                "Cy Diaz (1003): 0 of 13 cases passed; " +
                kQ1 +
                "line 5: expected \"Enter choice: \", got \"Enter choice: \" (no line break after it)\n"
                "Di Egan (1004): 0 of 13 cases passed; does not build: addrtrans.c:1:26: error: expected ';' before "
                "'}' token\n"
                "Ed Fox (1005): 0 of 13 cases passed; nothing to grade: an online text, which is not a program\n"
                "Flo Gray (1006): 0 of 13 cases passed; nothing submitted: the download holds nothing of theirs\n"
                "6 students, 13 cases; the gradebook is in grades.csv, each student's feedback in feedback/, the "
                "Moodle worksheet filled in is worksheet-graded.csv\n");
  const std::string filled = contents_of(home_ / "worksheet-graded.csv");
  // As Moodle's importer reads it: the row by its identifier, the grade of its column.
  for (const auto& [id, grade] : std::vector<std::pair<std::string, std::string>>{
           {"1001", "10.00"}, {"1002", "0.00"}, {"1003", "0.00"}, {"1004", "0.00"}, {"1005", "0.00"}}) {
    const std::size_t row = filled.find("\"Participant " + id + "\"");
    ASSERT_NE(row, std::string::npos) << id;
    const std::string line = filled.substr(row, filled.find('\n', row) - row);
    EXPECT_NE(line.find("\"Submitted\",\"" + grade + "\",\"10.00\""), std::string::npos) << line;
  }
  EXPECT_NE(filled.find("\"13 of 13 cases passed.\"\n"), std::string::npos) << filled;
  EXPECT_TRUE(filled.starts_with(kWorksheetHeader));
  EXPECT_TRUE(filled.ends_with(untouched));
  EXPECT_NE(contents_of(home_ / "grades.csv").find("\r\nAnn Lee (1001),1001,13,13,"), std::string::npos);
  // Every participant has a row, the one with nothing handed in too, whose worksheet row stays.
  EXPECT_NE(contents_of(home_ / "grades.csv").find("\r\nFlo Gray (1006),1006,0,13,"), std::string::npos);
  for (const char* name :
       {"Ann Lee (1001)", "Bo Chen (1002)", "Cy Diaz (1003)", "Di Egan (1004)", "Ed Fox (1005)", "Flo Gray (1006)"}) {
    EXPECT_TRUE(fs::exists(home_ / "feedback" / (std::string(name) + ".txt"))) << name;
  }
}

// A plain folder of students named by username, graded into Blackboard's Grade Center on a file
// with a hidden case: the teacher's line says what went wrong there, the student's feedback only
// the case's fail message.
TEST_F(Teacher, GradesUsernamesIntoBlackboardAndKeepsHiddenCasesHidden) {
  write_file(home_ / "c",
             "case = shown\ninput = 1\noutput = \"x\"\n"
             "case = hidden\nFail message = This case is hidden.\ninput = 2\noutput = \"y\"\n");
  add("jdoe", "#!/bin/sh\nprintf x\n");
  write_file(home_ / "gc.csv",
             "\"Last Name\",\"First Name\",\"Username\",\"Lab 1 [Total Pts: 10 Score] |5002\"\n"
             "\"Doe\",\"Jane\",\"jdoe\",\"\"\n\"Poe\",\"Ann\",\"apoe\",\"\"\n");
  const Said g = grade("--blackboard-gradebook gc.csv c class");
  EXPECT_EQ(g.status, 0);
  EXPECT_EQ(g.out,
            "Ann Poe (apoe): 0 of 2 cases passed; nothing submitted: the download holds nothing of theirs\n"
            "jdoe: 1 of 2 cases passed; first failed: \"hidden\": line 1: expected \"y\" (no line break after it), "
            "got \"x\" (no line break after it)\n"
            "2 students, 2 cases; the gradebook is in grades.csv, each student's feedback in feedback/, the file to "
            "import into Blackboard is gc-graded.csv\n");
  EXPECT_EQ(contents_of(home_ / "gc-graded.csv"),
            "\"Last Name\",\"First Name\",\"Username\",\"Lab 1 [Total Pts: 10 Score] |5002\"\n"
            "\"Doe\",\"Jane\",\"jdoe\",\"5.00\"\n");
  EXPECT_EQ(contents_of(home_ / "feedback" / "jdoe.txt"),
            "Feedback for jdoe: 1 of 2 cases passed.\n\npassed  shown\nFAILED  hidden\n        This case is hidden.\n");
}

// Moodle 4.1 and later name the folders without the "_" after the plugin's name.
TEST_F(Teacher, GradesAMoodle41DownloadAndFillsInItsWorksheet) {
  const fs::path c = home_ / "class";
  fs::create_directories(c / "Ann Lee_1001_assignsubmission_file");
  write_file(c / "Ann Lee_1001_assignsubmission_file" / "addrtrans", contents_of(ADDRTRANS_EXE), kRunnable);
  fs::create_directories(c / "Ed Fox_1005_assignsubmission_onlinetext");
  write_file(c / "Ed Fox_1005_assignsubmission_onlinetext" / "onlinetext.html", "<p>I could not do it</p>\n");
  write_file(home_ / "worksheet.csv", kWorksheetHeader + worksheet_row("1001", "Ann Lee", "Submitted") +
                                          worksheet_row("1005", "Ed Fox", "Submitted"));
  const Said g = grade("--moodle-worksheet worksheet.csv vpl_evaluate.cases class");
  EXPECT_EQ(g.status, 0);
  EXPECT_TRUE(
      g.out.starts_with("Ann Lee (1001): 13 of 13 cases passed\n"
                        "Ed Fox (1005): 0 of 13 cases passed; nothing to grade: an online text, which is not "
                        "a program\n"))
      << g.out;
  const std::string filled = contents_of(home_ / "worksheet-graded.csv");
  EXPECT_NE(filled.find("\"Participant 1001\",\"Ann Lee\",\"x1001@example.edu\",\"Submitted\",\"10.00\",\"10.00\""),
            std::string::npos)
      << filled;
  EXPECT_NE(filled.find("\"Participant 1005\",\"Ed Fox\",\"x1005@example.edu\",\"Submitted\",\"0.00\",\"10.00\""),
            std::string::npos)
      << filled;
}

TEST_F(Teacher, GradesAGitHubClassroomDownloadByLogin) {
  const fs::path c = home_ / "class";
  for (const char* login : {"octocat", "hubot"}) {
    fs::create_directories(c / ("lab3-" + std::string(login)) / ".git");
    write_file(c / ("lab3-" + std::string(login)) / ".git" / "HEAD", "ref: refs/heads/main\n");
  }
  fs::copy_file(ADDRTRANS_SOURCE, c / "lab3-octocat" / "addrtrans.cpp");
  write_file(c / "lab3-hubot" / "addrtrans.cpp", "int main() { return 0 }\n");
  const Said g = grade("--build 'c++ -std=c++20 -O2 -o addrtrans *.cpp' vpl_evaluate.cases class");
  EXPECT_EQ(g.status, 0);
  EXPECT_EQ(g.out.substr(0, g.out.find('\n', g.out.find('\n') + 1) + 1),
            "hubot: 0 of 13 cases passed; does not build: addrtrans.cpp:1:22: error: expected ';' before '}' token\n"
            "octocat: 13 of 13 cases passed\n")
      << g.out;
  EXPECT_NE(contents_of(home_ / "grades.csv").find("\r\noctocat,octocat,13,13,"), std::string::npos);
}

// A student's files, each a path in their folder and its text, and how their line begins.
struct Handed {
  std::string student;
  std::vector<std::pair<std::string, std::string>> files;
  std::string line;
};

void hand_in(const fs::path& folder, const Handed& h) {
  for (const auto& [path, text] : h.files) {
    fs::create_directories((folder / h.student / path).parent_path());
    write_file(folder / h.student / path, text, kRunnable);
  }
}

// Each shape that a program is handed in as, built by the default build: C, C++20 (the program's
// own source), another C++ ending, sources in folders below, C and C++ linked together, Java whose
// main class stands beside a class of a package, Python beside a note or named over two lines, a
// program beside other files, and files named as if they were a compiler's options or its
// response files. A link in the students' folder is taken as what it points to; a program larger
// than a case may write is not taken.
TEST_F(Teacher, BuildsEachShapeOfProgramAsItsStudentWroteIt) {
  const std::string cxx = contents_of(ADDRTRANS_SOURCE);
  std::string called = cxx;
  called.replace(called.find("int main() {"), 12, "int addrtrans_main() {");
  const std::string run_h =
      "#ifdef __cplusplus\nextern \"C\" {\n#endif\nint run(void);\n#ifdef __cplusplus\n}\n#endif\n";
  const std::vector<Handed> shapes = {
      {"c", {{"addrtrans.c", contents_of(ADDRTRANS_FIXTURES "/right.c")}}, "13 of 13 cases passed"},
      {"cpp", {{"addrtrans.cpp", cxx}}, "13 of 13 cases passed"},
      {"cc", {{"addrtrans.cc", cxx}}, "13 of 13 cases passed"},
      {"nested",
       {{"bo/src/main.cpp", "#include \"bo.h\"\n" + cxx}, {"bo/include/bo.h", "#define BO 1\n"}},
       "13 of 13 cases passed"},
      {"c-and-cpp",
       {{"src/main.c", "#include \"run.h\"\nint main(void) { return run(); }\n"},
        {"include/run.h", run_h},
        {"src/translate.cpp", "#include \"run.h\"\n" + called + "int run(void) { return addrtrans_main(); }\n"}},
       "13 of 13 cases passed"},
      {"java",
       {{"lab/src/Main.java", contents_of(ADDRTRANS_FIXTURES "/Main.java")},
        {"lab/src/notes/Note.java", "package notes;\npublic class Note {\n  public static final int N = 1;\n}\n"}},
       "13 of 13 cases passed"},
      {"python",
       {{"addrtrans.py", contents_of(ADDRTRANS_FIXTURES "/right.py")}, {"notes.txt", "Run python3 addrtrans.py.\n"}},
       "13 of 13 cases passed"},
      {"python-named-over-two-lines",
       {{"addr\ntrans.py", contents_of(ADDRTRANS_FIXTURES "/right.py")}},
       "13 of 13 cases passed"},
      {"beside-a-readme",
       {{"addrtrans", contents_of(ADDRTRANS_EXE)}, {"README.txt", "Run ./addrtrans.\n"}},
       "13 of 13 cases passed"},
      {"named-as-options",
       {{"main.cpp", cxx}, {"-w.c", "int w_file;\n"}, {"@opts.c", "/* -wrapper /bin/sh,-c,exit */\nint opts_file;\n"}},
       "13 of 13 cases passed"},
      {"no-source",
       {{"notes.txt", "nothing\n"}, {"more.txt", "nothing\n"}},
       "0 of 13 cases passed; not a program: no program and no source file (.c, .cpp, .java, .py) among its files"},
      {"a-link", {}, "13 of 13 cases passed"},
      {"too-large",
       {{"addrtrans", "#!/bin/sh\n"}},
       "0 of 13 cases passed; not taken: the program is larger than 16777216 bytes (--file-size-limit)"},
  };
  for (const Handed& h : shapes) {
    hand_in(home_ / "class", h);
  }
  fs::create_symlink(ADDRTRANS_EXE, home_ / "class" / "a-link");
  fs::resize_file(home_ / "class" / "too-large" / "addrtrans", (std::uintmax_t{16} << 20) + 1);
  const Said g = grade("vpl_evaluate.cases class");
  EXPECT_EQ(g.status, 0) << g.out;
  for (const Handed& h : shapes) {
    EXPECT_NE(("\n" + g.out).find("\n" + h.student + ": " + h.line + "\n"), std::string::npos) << h.student << ":\n"
                                                                                               << g.out;
  }
  EXPECT_EQ(left_in_tmp(), std::vector<std::string>());
}

// Builds that make something other than a program, each named for what it did, by a teacher's
// build command that runs the student's own script. The grader holds no program in its memory: a
// sparse program larger than all the address space the grader is given is built, kept and run.
TEST_F(Teacher, NamesEachBuildThatMakesNoProgram) {
  const std::string main_c = "int main(void) { return 0; }\n";
  const std::vector<Handed> builds = {
      {"fifo",
       {{"make.sh", "mkfifo addrtrans\n"}, {"main.c", main_c}},
       "0 of 13 cases passed; does not build: the addrtrans it made is not a regular file"},
      {"floods",
       {{"make.sh", "yes\n"}, {"main.c", main_c}},
       "0 of 13 cases passed; does not build: stopped: it wrote more than 1048576 bytes"},
      {"sparse",
       {{"make.sh", "truncate -s 1500M addrtrans && chmod +x addrtrans\n"}, {"main.c", main_c}},
       "0 of 13 cases passed; " + kQ1 + "could not be started: Exec format error"},
      {"makes-nothing",
       {{"make.sh", ":\n"}, {"main.c", main_c}},
       "0 of 13 cases passed; does not build: the build command made no file named addrtrans"},
      {"too-large",
       {{"make.sh", ":\n"}, {"data.c", ""}},
       "0 of 13 cases passed; does not build: its files take 73400322 bytes, more than the 67108864 bytes of its "
       "build's folder (--scratch-size)"},
  };
  for (const Handed& h : builds) {
    hand_in(home_ / "class", h);
  }
  fs::resize_file(home_ / "class" / "too-large" / "data.c", std::uintmax_t{70} << 20);
  // Built with the sanitizers, the grader reserves far more address space than any such bound.
  const std::string bound = kLimits.empty() ? "prlimit --as=1073741824:" : "";
  const Said g = grade("--file-size-limit 1600M --build 'sh ./make.sh' vpl_evaluate.cases class", bound);
  EXPECT_EQ(g.status, 0) << g.out;
  for (const Handed& h : builds) {
    EXPECT_NE(g.out.find(h.student + ": " + h.line + "\n"), std::string::npos) << h.student << ":\n" << g.out;
  }
  EXPECT_EQ(left_in_tmp(), std::vector<std::string>());
}

// As root, a student's build and cases share one cgroup, bounded anew before each run: a build
// may hold more memory than a case may, and a case that follows it is held to a case's bound.
TEST_F(Teacher, BoundsABuildAndItsCasesEachByTheirOwnMemory) {
  if (geteuid() != 0 || !kLimits.empty()) {
    GTEST_SKIP() << "the runs' memory is bounded as a whole only by a cgroup, which the grader makes as root";
  }
  const Handed built = {
      "holds-memory-after-its-build",
      {{"make.sh", "python3 -c 'x = b\"y\" * (700 << 20)' && cp run.sh addrtrans && chmod +x addrtrans\n"},
       {"run.sh", carrying_program("for d in /tmp . /dev/shm; do for i in 1 2 3 4; do head -c 15M "
                                   "/dev/zero > $d/f$i; done; done; if python3 -c 'x = b\"y\" * "
                                   "(380 << 20)'; then exit 1; fi; exec \"$p\"")},
       {"main.c", "int main(void) { return 0; }\n"}},
      "13 of 13 cases passed"};
  hand_in(home_ / "class", built);
  const Said g = grade("--build 'sh ./make.sh' vpl_evaluate.cases class");
  EXPECT_EQ(g.status, 0) << g.out;
  EXPECT_TRUE(g.out.starts_with(built.student + ": " + built.line + "\n")) << g.out;
}

// ---------------------------------------------------------------------------------------------
// What the grader refuses, and how it ends
// ---------------------------------------------------------------------------------------------

TEST_F(Teacher, RefusesWhatItCannotDoBeforeAnyProgramRuns) {
  const std::string more = "\nTry 'addrtrans-grade --help', or see man addrtrans-grade.\n";
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"--time-limit 0 vpl_evaluate.cases class",
       "addrtrans-grade: --time-limit takes a whole number of seconds from 1 to 3600, not \"0\"" + more},
      {"--output-limit=1x vpl_evaluate.cases class",
       "addrtrans-grade: --output-limit takes a size from 1 byte to 1G, not \"1x\"" + more},
      {"--memory-limit 1M vpl_evaluate.cases class",
       "addrtrans-grade: --memory-limit takes a size from 16M to 64G, or none, not \"1M\"" + more},
      {"--colour vpl_evaluate.cases class", "addrtrans-grade: unknown option --colour" + more},
      {"vpl_evaluate.cases class --csv", "addrtrans-grade: --csv needs a value" + more},
      {"vpl_evaluate.cases", "addrtrans-grade: it takes a cases file and a folder of students' programs" + more},
      {"--canvas-gradebook a.csv --moodle-worksheet=b.csv vpl_evaluate.cases class",
       "addrtrans-grade: --canvas-gradebook and --moodle-worksheet both name a course's gradebook; the grader fills "
       "in one" +
           more},
      {"--gradebook-column Lab vpl_evaluate.cases class",
       "addrtrans-grade: --gradebook-column names a column of the gradebook of --canvas-gradebook, "
       "--brightspace-gradebook or --blackboard-gradebook; Moodle's worksheet has one" +
           more},
      {"vpl_evaluate.cases absent", "addrtrans-grade: cannot read the folder absent: No such file or directory\n"},
      {"--csv /nonexistent/g.csv vpl_evaluate.cases class",
       "addrtrans-grade: cannot write /nonexistent/g.csv: No such file or directory; name another file\n"},
  };
  for (const auto& [words, said] : refused) {
    const Said g = grade(words);
    EXPECT_EQ(g.status, 2) << words;
    EXPECT_EQ(g.out, said) << words;
  }
  EXPECT_EQ(left_in_tmp(), std::vector<std::string>());
}

TEST_F(Teacher, ReadsTheCommandLineAsUnixToolsDo) {
  fs::create_directory(home_ / "-class");
  write_file(home_ / "-class" / "-x", carrying_program("exec \"$p\""), kRunnable);
  EXPECT_EQ(grade("-- vpl_evaluate.cases -class").out.find("-x: 13 of 13 cases passed\n"), 0U);
  EXPECT_EQ(grade("--version").out, "addrtrans-grade " ADDRTRANS_VERSION "\n");
  const Said help = grade("-h");
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("usage: addrtrans-grade [options] CASES STUDENTS\n"));
}

// Each cases file is a table row: what it holds, and what the grader says of it ("" when it takes
// it, and grades the empty class).
TEST_F(Teacher, ReadsTheCasesFileStrictly) {
  const std::string ok = "case = a\ninput = 3\noutput = \"x\"\n";
  const std::vector<std::pair<std::string, std::string>> files = {
      {ok, ""},
      {"\xEF\xBB\xBF" + ok, ""},
      {"case = a\r\ninput = 3\r\noutput = \"x\"\r\n", ""},
      {"# a comment\n\n" + ok + "fail message = no\n", ""},
      {"", "c: it holds no case: it is empty"},
      {"# nothing\n", "c: it holds no case: no line begins with \"case =\""},
      {"input = 3\n" + ok,
       "c, line 1: \"input =\" stands before the first \"case =\" line; the grader takes no statement for every case"},
      {ok + "output = \"y\"\n",
       "c, line 4: a second \"output\" in case \"a\": VPL's checkers would not agree on which counts"},
      {"case = a\nexpected exit code = 256\noutput = \"\"\n",
       "c, line 2: an expected exit code is a whole number from -255 to 255, not \"256\""},
      {"case = a\noutput = 1\n", "c: case \"a\": its output must stand in double quotes, as exact text"},
      {"case =\n", "c, line 1: a case needs a name after \"case =\""},
      {"stray\n" + ok, "c, line 1: a line of text outside an input or an output: \"stray\""},
  };
  for (const char* statement :
       {"grade reduction = 10", "time limit = 3", "program to run = x", "multiline end = END"}) {
    const std::string name = std::string(statement).substr(0, std::string(statement).find(" ="));
    std::string word;
    for (const char ch : name) {
      word += ch == ' ' ? "" : std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
    }
    write_file(home_ / "c", ok + statement + "\n");
    const Said g = grade("c class");
    EXPECT_EQ(g.status, 2) << statement;
    EXPECT_NE(g.out.find("c, line 4: the grader compares outputs as exact text and takes only case, input, output, "
                         "expected exit code, variation and the messages; it cannot do what \"" +
                         word + "\" asks as VPL would"),
              std::string::npos)
        << g.out;
  }
  for (const auto& [text, said] : files) {
    write_file(home_ / "c", text);
    const Said g = grade("c class");
    EXPECT_EQ(g.status, said.empty() ? 0 : 2) << text << g.out;
    if (!said.empty()) {
      EXPECT_EQ(g.out, "addrtrans-grade: " + said + "\n") << text;
    }
  }
}

// A file of VPL's variations, as the page saves one for a class: each student's own cases, which
// the grader takes one variation at a time.
TEST_F(Teacher, GradesOneVariationAtATime) {
  write_file(home_ / "v",
             "case = both\ninput = 3\noutput = \"x\"\n"
             "case = first\nVariation = SEED1\nFail message = hidden\ninput = 3\noutput = \"x\"\n"
             "case = second\nvariation = seed2\ninput = 3\noutput = \"x\"\n");
  add("a", "#!/bin/sh\nprintf x\n");
  const Said first = grade("--variation Seed1 v class");
  EXPECT_EQ(first.status, 0);
  EXPECT_NE(first.out.find("a: 2 of 2 cases passed\n"), std::string::npos) << first.out;
  EXPECT_NE(contents_of(home_ / "grades.csv").find(",both,first\r\n"), std::string::npos);
  for (const auto& [words, said] : std::vector<std::pair<std::string, std::string>>{
           {"v class",
            "addrtrans-grade: v: its cases are for the variations seed1, seed2: name one with --variation\n"},
           {"--variation seed3 v class",
            "addrtrans-grade: v: its cases are for the variations seed1, seed2, not seed3\n"},
           {"--variation seed1 vpl_evaluate.cases class",
            "addrtrans-grade: vpl_evaluate.cases: it has no variations, not seed1\n"},
       }) {
    const Said g = grade(words);
    EXPECT_EQ(g.status, 2) << words;
    EXPECT_EQ(g.out, said) << words;
  }
}

// The lines that VPL's checkers read as statements, a fixture that the page's writer is tested
// against too: inside an output, a statement ends it, and the file is then refused; any other
// line is the output's text.
TEST_F(Teacher, EndsAnOutputWhereVplWould) {
  std::istringstream lines(contents_of(ADDRTRANS_FIXTURES "/vpl-lines.tsv"));
  int rows = 0;
  for (std::string row; std::getline(lines, row);) {
    if (row.empty() || row.starts_with('#')) {
      continue;
    }
    const std::string line = row.substr(0, row.find('\t'));
    const bool statement = row.substr(row.find('\t') + 1) != "-";
    write_file(home_ / "c", "case = a\noutput = \"x\n" + line + "\ny\"\n");
    EXPECT_EQ(grade("c class").status, statement ? 2 : 0) << line;
    rows++;
  }
  EXPECT_GT(rows, 0);
}

TEST_F(Teacher, EndsEveryRunAndCleansUpWhenStopped) {
  add("a", "#!/bin/bash\nexec -a addrtrans-test-stopped sleep 100\n");
  add("b", "#!/bin/bash\nexec -a addrtrans-test-stopped sleep 100\n");
  for (const int signal : {SIGINT, SIGTERM}) {
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("TMPDIR", (home_ / "tmp").c_str(), 1);
      const int said = open((home_ / "said").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (chdir(home_.c_str()) != 0 || dup2(said, STDERR_FILENO) < 0) {
        _exit(127);
      }
      execl(ADDRTRANS_GRADE, ADDRTRANS_GRADE, "vpl_evaluate.cases", "class", nullptr);
      _exit(127);
    }
    // Signalled while the runs are under way, once the first has started.
    ASSERT_TRUE(wait_until([] { return processes_with("addrtrans-test-stopped") > 0; }));
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal) << status;
    EXPECT_EQ(contents_of(home_ / "said"), std::string("addrtrans-grade: stopped by SIG") + sigabbrev_np(signal) +
                                               " after grading 0 of 2 students; grades.csv holds those\n");
    EXPECT_TRUE(wait_until([] { return processes_with("addrtrans-test-stopped") == 0; }));
    EXPECT_EQ(left_in_tmp(), std::vector<std::string>());
  }
}

// Each bubblewrap the grader may meet: one older than --disable-userns, whose runs the launcher
// keeps from making user namespaces itself, and one that fails at once without a word.
TEST_F(Teacher, BoundsEveryRunWhateverBubblewrapItHas) {
  add("right", carrying_program("exec \"$p\""));
  add("makes-namespaces",
      carrying_program("if unshare -Ur true || unshare -n true; then exit 1; fi; python3 -c 'import threading; "
                       "t = threading.Thread(target=print); t.start(); t.join()' > /dev/null && exec \"$p\""));
  fs::create_directory(home_ / "bin");
  write_file(home_ / "bin" / "bwrap",
             "#!/bin/sh\nfor a; do [ \"$a\" = --disable-userns ] && { echo 'bwrap: Unknown option "
             "--disable-userns' >&2; exit 1; }; done\nexec bwrap.real \"$@\"\n",
             kRunnable);
  const std::string real = run_shell("command -v bwrap").out;
  fs::create_symlink(real.substr(0, real.size() - 1), home_ / "bin" / "bwrap.real");
  const Said older = grade("vpl_evaluate.cases class", "", "PATH='" + (home_ / "bin").string() + "':$PATH");
  EXPECT_EQ(older.status, 0) << older.out;
  EXPECT_NE(older.out.find("makes-namespaces: 13 of 13 cases passed\n"), std::string::npos) << older.out;
  write_file(home_ / "bin" / "bwrap", "#!/bin/sh\nexit 1\n", kRunnable);
  const Said silent = grade("vpl_evaluate.cases class", "", "PATH='" + (home_ / "bin").string() + "':$PATH");
  EXPECT_EQ(silent.status, 2);
  EXPECT_EQ(silent.out, "addrtrans-grade: bubblewrap (" + (home_ / "bin" / "bwrap").string() +
                            ") cannot make the sandbox: it ended at once and said nothing; the kernel must allow "
                            "unprivileged user namespaces (sysctl user.max_user_namespaces above 0, "
                            "kernel.unprivileged_userns_clone=1 where it has one, and on Ubuntu "
                            "kernel.apparmor_restrict_unprivileged_userns=0), or grade with --no-sandbox\n");
  EXPECT_EQ(left_in_tmp(), std::vector<std::string>());
}

TEST_F(Teacher, SaysWhatItNeedsWhenItCannotRun) {
  add("right", carrying_program("exec \"$p\""));
  const Said full = grade("vpl_evaluate.cases class > /dev/full");
  EXPECT_EQ(full.status, 2);
  EXPECT_EQ(full.out, "addrtrans-grade: cannot write standard output: No space left on device\n");
  EXPECT_EQ(left_in_tmp(), std::vector<std::string>());
  const Said tmp =
      run_shell("cd '" + home_.string() + "' && TMPDIR=/nowhere '" ADDRTRANS_GRADE "' vpl_evaluate.cases class");
  EXPECT_EQ(tmp.status, 2);
  EXPECT_EQ(tmp.out,
            "addrtrans-grade: cannot make a scratch folder in /nowhere (TMPDIR): No such file or directory; set TMPDIR "
            "to a folder you can write\n");
  const Said no_bwrap = grade("vpl_evaluate.cases class", "", "PATH=/nowhere");
  EXPECT_EQ(no_bwrap.status, 2);
  EXPECT_EQ(no_bwrap.out,
            "addrtrans-grade: bwrap is not installed: install the package bubblewrap (apt install bubblewrap), or "
            "grade with --no-sandbox, which runs the programs with your rights\n");
  const Said unsafe = grade("--no-sandbox vpl_evaluate.cases class", "", "PATH=/nowhere:$PATH");
  if (geteuid() == 0) {
    EXPECT_EQ(unsafe.status, 2);
    EXPECT_NE(unsafe.out.find("as root, --no-sandbox would run the students' programs with root's rights"),
              std::string::npos);
  } else {
    EXPECT_EQ(unsafe.status, 0);
    EXPECT_NE(unsafe.out.find("; graded without a sandbox (--no-sandbox): the programs ran with your rights\n"),
              std::string::npos);
  }
}

}  // namespace
