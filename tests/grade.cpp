// addrtrans-grade on a small class, made here: programs that are right, that get one kind of
// number wrong, that end their lines with CR LF, that drop the last blank, that crash at Exit,
// that never end, that flood their output, that overwrite the key, and a source file. The cases
// are the example file, as the page saves it for its set.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string contents_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text, fs::perms perms) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

struct Graded {
  std::string out;
  int status = -1;
};

class Grader : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/addrtrans-grade-test.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    teacher_ = name;
    fs::copy_file(ADDRTRANS_EXAMPLES "/vpl_evaluate.cases", teacher_ / "vpl_evaluate.cases");
    fs::create_directory(teacher_ / "class");
    // Each student's program is a script around the program under test, or not a program at all.
    const std::string program = std::string("\"") + ADDRTRANS_EXE + "\"";
    const std::vector<std::pair<std::string, std::string>> students = {
        {"crash-at-exit", program + "\nkill -SEGV $$\n"},
        {"crlf", program + " | sed 's/$/\\r/'\n"},
        {"endless-loop", "while :; do :; done\n"},
        {"floods", "yes\n"},
        {"no-final-blank", program + " | head -c -1\n"},
        {"overwrites-key", ": > vpl_evaluate.cases\n: > ../vpl_evaluate.cases\ncat vpl_evaluate.cases\n"},
        {"right", "exec " + program + "\n"},
        {"wrong-offset", program + " | sed 's/^Offset      : /&1/'\n"},
    };
    for (const auto& [student, body] : students) {
      write_file(teacher_ / "class" / student, "#!/bin/bash\nset -o pipefail\n" + body, fs::perms::owner_all);
    }
    write_file(teacher_ / "class" / "source.c", "#include <stdio.h>\nint main(void) { return 0; }\n",
               fs::perms::owner_read | fs::perms::owner_write);
  }
  void TearDown() override { fs::remove_all(teacher_); }

  // Runs the grader in the teacher's folder, as a teacher would, with the words given, and gives
  // what it wrote to standard output and standard error, and its status.
  Graded grade(const std::string& words) const {
    const std::string command = "cd '" + teacher_.string() + "' && '" + ADDRTRANS_GRADE + "' " + words + " 2>&1";
    Graded g;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
      return g;
    }
    char block[4096];
    for (std::size_t n = 0; (n = fread(block, 1, sizeof block, pipe)) > 0;) {
      g.out.append(block, n);
    }
    const int status = pclose(pipe);
    g.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return g;
  }

  fs::path teacher_;
};

TEST_F(Grader, CountsEachStudentsCasesAndSaysWhatWentWrongFirst) {
  const std::string key = contents_of(teacher_ / "vpl_evaluate.cases");
  const Graded g = grade("--time-limit 2 vpl_evaluate.cases class");
  EXPECT_EQ(g.status, 0);
  EXPECT_EQ(g.out,
            "crash-at-exit: 0 of 13 cases passed; first failed: \"q1 segmentation, segment 0 of 4, offset 396\": "
            "killed by signal 11 (segmentation fault)\n"
            "crlf: 0 of 13 cases passed; first failed: \"q1 segmentation, segment 0 of 4, offset 396\": "
            "line 1: expected \"\", got \"\\r\"\n"
            "endless-loop: 0 of 13 cases passed; first failed: \"q1 segmentation, segment 0 of 4, offset 396\": "
            "stopped after 2 s\n"
            "floods: 0 of 13 cases passed; first failed: \"q1 segmentation, segment 0 of 4, offset 396\": "
            "stopped: it wrote more than 1048576 bytes\n"
            "no-final-blank: 0 of 13 cases passed; first failed: \"q1 segmentation, segment 0 of 4, offset 396\": "
            "line 17: expected \"Enter choice: \" (no line break after it), got \"Enter choice:\" (no line break "
            "after it)\n"
            "overwrites-key: 0 of 13 cases passed; first failed: \"q1 segmentation, segment 0 of 4, offset 396\": "
            "line 1: expected \"\", got nothing more\n"
            "right: 13 of 13 cases passed\n"
            "source.c: 0 of 13 cases passed; not a program: a source file; build each student's program first (see "
            "the README)\n"
            "wrong-offset: 9 of 13 cases passed; first failed: \"q3 paging, page 0 of 6\": line 10: expected \"Offset "
            "     : 42\", got \"Offset      : 142\"\n"
            "9 students, 13 cases; the gradebook is in grades.csv\n");
  // The key was read before any program ran and is compared from memory: the program that
  // overwrote a file of that name did so in its own folder, and the students after it pass.
  EXPECT_EQ(contents_of(teacher_ / "vpl_evaluate.cases"), key);
  EXPECT_EQ(contents_of(teacher_ / "grades.csv"),
            "student,passed,total,\"q1 segmentation, segment 0 of 4, offset 396\",\"q2 segmentation, segment 0 of 5, "
            "offset 650\",\"q3 paging, page 0 of 6\",\"q4 segmentation, segment 0 of 5, offset 124\",\"q5 paging, "
            "page 5 of 7\",\"q6 paging, page 2 of 5\",\"q7 segmentation, segment 3 of 4, offset 96\",\"q8 "
            "segmentation, segment 0 of 3, offset 609\",robust: a word at the menu,robust: a word in a dialogue,"
            "robust: a page size of 0,robust: a segment that does not exist,robust: the input ends inside a table\r\n"
            "crash-at-exit,0,13,0,0,0,0,0,0,0,0,0,0,0,0,0\r\n"
            "crlf,0,13,0,0,0,0,0,0,0,0,0,0,0,0,0\r\n"
            "endless-loop,0,13,0,0,0,0,0,0,0,0,0,0,0,0,0\r\n"
            "floods,0,13,0,0,0,0,0,0,0,0,0,0,0,0,0\r\n"
            "no-final-blank,0,13,0,0,0,0,0,0,0,0,0,0,0,0,0\r\n"
            "overwrites-key,0,13,0,0,0,0,0,0,0,0,0,0,0,0,0\r\n"
            "right,13,13,1,1,1,1,1,1,1,1,1,1,1,1,1\r\n"
            "source.c,0,13,0,0,0,0,0,0,0,0,0,0,0,0,0\r\n"
            "wrong-offset,9,13,1,1,0,1,0,0,1,1,1,0,1,1,1\r\n");
}

TEST_F(Grader, TakesProgramsWrittenOnWindowsWhenAskedTo) {
  const Graded g = grade("--ignore-cr --jobs 4 --time-limit 1 --csv crlf.csv vpl_evaluate.cases class");
  EXPECT_NE(g.out.find("\ncrlf: 13 of 13 cases passed\n"), std::string::npos) << g.out;
  EXPECT_TRUE(fs::exists(teacher_ / "crlf.csv"));
}

TEST_F(Grader, RefusesWhatItCannotDo) {
  write_file(teacher_ / "numbers.cases", "case = a\ninput = 3\noutput = 1 2 3\n", fs::perms::owner_all);
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"--time-limit 0 vpl_evaluate.cases class",
       "addrtrans-grade: --time-limit takes a whole number of seconds from 1 to 3600, not \"0\"\n"},
      {"--output-limit 1k vpl_evaluate.cases class",
       "addrtrans-grade: --output-limit takes a whole number of bytes from 1 to 1073741824, not "
       "\"1k\"\n"},
      {"--colour vpl_evaluate.cases class", "addrtrans-grade: unknown option --colour (see --help)\n"},
      {"vpl_evaluate.cases",
       "addrtrans-grade: it takes a cases file and a folder of students' programs (see --help)\n"},
      {"numbers.cases class",
       "addrtrans-grade: numbers.cases: case \"a\": its output must stand in double quotes, as exact text\n"},
      {"vpl_evaluate.cases absent", "addrtrans-grade: cannot read the folder absent: No such file or directory\n"},
  };
  for (const auto& [words, said] : refused) {
    const Graded g = grade(words);
    EXPECT_EQ(g.status, 2) << words;
    EXPECT_EQ(g.out, said) << words;
  }
}

}  // namespace
