// The grader's readers and writers of gradebooks, feedback and cases, called directly: each
// platform's export read and the file it imports written, byte for byte; what a student is shown
// of a hidden case; feedback file names; text that is not UTF-8.

#include <gtest/gtest.h>

#include "grade.h"

namespace {

using grade::Platform;

struct Graded {
  std::string name;
  std::string id;
  std::size_t passed;
};

// A platform's export, the class graded on 4 cases, and what the grader writes to import.
struct Book {
  const char* what;
  Platform platform;
  std::string path;
  std::string exported;
  std::string column;
  std::vector<Graded> graded;
  std::string imported;
  std::vector<std::string> absent;  // the names of those listed who handed nothing in
};

std::string utf16(std::string_view ascii) {
  std::string bytes = "\xFF\xFE";
  for (const char c : ascii) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

const std::string kMoodleHeader =
    "Identifier,\"Full name\",\"Email address\",Status,Grade,\"Maximum Grade\",\"Grade can be changed\","
    "\"Last modified (submission)\",\"Last modified (grade)\",\"Feedback comments\"\r\n";

const std::vector<Book> kBooks = {
    {"Moodle's worksheet, rewritten where graded and otherwise as it was",
     Platform::kMoodle,
     "Grades-Lab3.csv",
     "\xEF\xBB\xBF" + kMoodleHeader +
         "\"Participant 1001\",\"Ann Lee\",a@example.edu,Submitted,,10.00,Yes,\"Monday, 7 December 2026\",-,\r\n"
         "Participant1002,\"Bo Chen\",b@example.edu,Submitted,,\"7,5\",Yes,-,-,\r\n"
         "\"Participant 1003\",\"Cy Diaz\",c@example.edu,\"No submission\",,10.00,Yes,-,-,\r\n",
     "",
     {{"Ann Lee (1001)", "1001", 4}, {"Bo Chen (1002)", "1002", 1}, {"Zed (77)", "77", 4}},
     "\xEF\xBB\xBF" + kMoodleHeader +
         "\"Participant 1001\",\"Ann Lee\",\"a@example.edu\",\"Submitted\",\"10.00\",\"10.00\",\"Yes\",\"Monday, 7 "
         "December 2026\",\"-\",\"4 of 4 cases passed.\"\r\n"
         "\"Participant1002\",\"Bo Chen\",\"b@example.edu\",\"Submitted\",\"1.88\",\"7,5\",\"Yes\",\"-\",\"-\",\"1 of "
         "4 "
         "cases passed.\"\r\n"
         "\"Participant 1003\",\"Cy Diaz\",c@example.edu,\"No submission\",,10.00,Yes,-,-,\r\n",
     {"Cy Diaz (1003)"}},
    {"Canvas: the identity columns as exported, the assignment's column, Points Possible, no BOM",
     Platform::kCanvas,
     "course.csv",
     "\xEF\xBB\xBF"
     "Student,ID,SIS User ID,SIS Login ID,Section,Lab 1 (4021),Lab 2 (4022),Labs Current Points,Current Score\n"
     "    Points Possible,,,,,10.00,20.00,(read only),(read only)\n"
     ",,,,,Manual Posting,,,\n"
     "\"Doe, Jane\",101,S001,jdoe,OS 2025 A,8.00,,8.00,80.00\n"
     "=\"=Roe\",102,S002,rroe,OS 2025 A,,,,\n"
     "\"Poe, Ann\",103,S003,apoe,OS 2025 B,EX,N/A,,\n",
     "Lab 2",
     {{"Jane Doe", "101", 3}, {"Rick Roe", "102", 0}},
     "Student,ID,SIS User ID,SIS Login ID,Section,Lab 2 (4022)\n"
     "    Points Possible,,,,,20.00\n"
     "\"Doe, Jane\",101,S001,jdoe,OS 2025 A,15.00\n"
     "=\"=Roe\",102,S002,rroe,OS 2025 A,0.00\n",
     {"Poe, Ann (103)"}},
    {"Canvas with semicolons and decimal commas, its first and last names apart",
     Platform::kCanvas,
     "export",
     "LastName;FirstName;ID;SIS Login ID;Section;Lab 1, part 2 (4021);Final Score\r\n"
     "    Points Possible;;;;;7,5;(read only)\r\n"
     "Doe;Jane;101;jdoe;A;;\r\n",
     "",
     {{"Jane Doe", "101", 2}},
     "LastName;FirstName;ID;SIS Login ID;Section;Lab 1, part 2 (4021)\r\n"
     "    Points Possible;;;;;7,5\r\n"
     "Doe;Jane;101;jdoe;A;3.75\r\n",
     {}},
    {"Brightspace: OrgDefinedId and Username with their #, the item as exported, the end of line",
     Platform::kBrightspace,
     "grades.csv",
     "OrgDefinedId,Username,Last Name,First Name,Email,Lab 1 Points Grade <Numeric MaxPoints:10 Weight:5>,"
     "End-of-Line Indicator\n"
     "#20067930,#jdoe,Doe,Jane,jdoe@example.edu,8,#\n"
     "#00246,#apoe,Poe,Ann,apoe@example.edu,,#\n"
     "#20067931,#rroe,Roe,Rick,rroe@example.edu,,#\n",
     "",
     {{"jdoe", "", 4}, {"rroe.c", "", 3}},
     "OrgDefinedId,Username,Lab 1 Points Grade <Numeric MaxPoints:10 Weight:5>,End-of-Line Indicator\n"
     "#20067930,#jdoe,10.00,#\n"
     "#20067931,#rroe,7.50,#\n",
     {"Ann Poe (apoe)"}},
    {"Blackboard's tab-delimited UTF-16 download, written back so, every field quoted",
     Platform::kBlackboard,
     "gc_OS_fullgc_2026-03-01-10-00-00.xls",
     utf16("\"Last Name\"\t\"First Name\"\t\"Username\"\t\"Student ID\"\t\"Total [Total Pts: up to 30 Score] |5001\"\t"
           "\"Lab 1 [Total Pts: 10 Score] |5002\"\t\"Lab 2 [Total Pts: 20] |5003\"\r\n"
           "\"Doe\"\t\"Jane\"\t\"jdoe\"\t\"S001\"\t\"8\"\t\"8\"\t\"\"\r\n"
           "\"Roe\"\t\"Rick\"\t\"rroe\"\t\"S002\"\t\"\"\t\"\"\t\"\"\r\n"),
     "5003",
     {{"rroe", "", 1}, {"octocat", "octocat", 4}},
     utf16("\"Last Name\"\t\"First Name\"\t\"Username\"\t\"Lab 2 [Total Pts: 20] |5003\"\r\n"
           "\"Roe\"\t\"Rick\"\t\"rroe\"\t\"5.00\"\r\n"),
     {"Jane Doe (jdoe)"}},
};

TEST(Gradebooks, EachPlatformsExportGivesTheFileItImports) {
  for (const Book& b : kBooks) {
    const grade::Gradebook g = grade::gradebook_of({b.platform, b.path, b.exported, b.column});
    std::map<std::size_t, grade::Mark> marks;
    std::vector<grade::Student> students;
    for (const Graded& s : b.graded) {
      grade::Student student;
      student.name = s.name;
      student.id = s.id;
      if (const auto row = grade::row_of(g, student)) {
        marks[*row] = grade::Mark{s.passed, std::to_string(s.passed) + " of 4 cases passed."};
      }
      students.push_back(student);
    }
    EXPECT_EQ(grade::import_text(g, marks, 4), b.imported) << b.what;
    grade::add_absent(students, g);
    std::vector<std::string> absent;
    for (const grade::Student& s : students) {
      if (!s.handed_in) {
        absent.push_back(s.name);
        EXPECT_EQ(s.submission.refusal, "nothing submitted: the download holds nothing of theirs");
      }
    }
    EXPECT_EQ(absent, b.absent) << b.what;
  }
  EXPECT_EQ(grade::import_name("Grades-Lab3.csv"), "Grades-Lab3-graded.csv");
  EXPECT_EQ(grade::import_name("gc_OS.XLS"), "gc_OS-graded.XLS");
  EXPECT_EQ(grade::import_name("export"), "export-graded.csv");
}

// A message as a regular expression that matches it alone.
std::string exactly(const std::string& message) {
  std::string pattern = "^addrtrans-grade: ";
  for (const char c : message) {
    if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) {
      pattern += '\\';
    }
    pattern += c;
  }
  return pattern + "\n$";
}

TEST(GradebooksDeathTest, RefusesWhatItCannotFillInWithWhereAndWhy) {
  const std::vector<std::tuple<Platform, std::string, std::string, std::string>> refused = {
      {Platform::kMoodle,
       kMoodleHeader + "\"Participant 1\",a,,,,10,,,,\r\n\"Participant 2\",b,,,,10,,,,\r\n"
                       "\"Participant 3\",\"c\nd\",,,,10,,,,\r\n\"Participant 1\",e,,,,10,,,,\r\n",
       "", "w, line 6: it lists Participant 1 a second time, after line 2; leave one row of theirs"},
      {Platform::kMoodle, "Identifier,Grade\n", "",
       "w: not a Moodle grading worksheet: it has no \"Maximum Grade\" column"},
      {Platform::kMoodle, "", "", "w: not a Moodle grading worksheet: it is empty"},
      {Platform::kCanvas, "Student,ID,Section,Lab (1)\n    Points Possible,,,5\nA,7,s,\nB,7,s,\n", "",
       "w, line 4: it lists ID 7 a second time, after line 3; leave one row of theirs"},
      {Platform::kCanvas, "Name,ID,Section,Lab (1)\n", "",
       "w: not a Canvas gradebook export: its first row does not begin with \"Student\" and \"ID\""},
      {Platform::kCanvas, "Student,ID,SIS Login ID,Lab (1)\n", "",
       "w: not a Canvas gradebook export: its students' columns do not end with \"Section\""},
      {Platform::kCanvas, "Student,ID,Section,Lab 1 (1),Lab 2 (2)\n", "",
       "w: it has 2 assignment columns, \"Lab 1 (1)\", \"Lab 2 (2)\": name one with --gradebook-column"},
      {Platform::kCanvas, "Student,ID,Section,Lab 1 (1),Lab 2 (2)\n", "Lab 3",
       "w: it has no assignment column \"Lab 3\"; its assignment columns are \"Lab 1 (1)\", \"Lab 2 (2)\""},
      {Platform::kCanvas, "Student,ID,Section,Lab (1),Lab (2)\n", "Lab",
       "w: \"Lab\" names 2 assignment columns; name one by its header or its id"},
      {Platform::kCanvas, "Student,ID,Section,Lab (1)\nA,7,s,\n", "",
       "w: column \"Lab (1)\" does not say its points possible (a row \"Points Possible\")"},
      {Platform::kCanvas, "Student,ID,Section,Current Score (1)\n", "", "w: it has no assignment column to grade"},
      {Platform::kBrightspace, "Username,Lab Points Grade,End-of-Line Indicator\n", "",
       "w: column \"Lab Points Grade\" does not say its points possible (\"MaxPoints:\" in its header)"},
      {Platform::kBrightspace, "OrgDefinedId,Username,L Points Grade <Numeric MaxPoints:5>\n#1,#a,\n#2,#a,\n", "",
       "w, line 3: it lists Username a a second time, after line 2; leave one row of theirs"},
      {Platform::kBrightspace, "Name,Lab Points Grade\n", "",
       "w: not a Brightspace grades export: it has neither an \"OrgDefinedId\" nor a \"Username\" column"},
      {Platform::kBlackboard, "\"Username\"\t\"Lab [Total Pts: 10 Score] |2\"\n\"a\"\t\"\"\n\"a\"\t\"\"\n", "",
       "w, line 3: it lists Username a a second time, after line 2; leave one row of theirs"},
      {Platform::kBlackboard, std::string("\xFF\xFE\x00\xD8", 4), "",
       "w: not a Blackboard Grade Center download: it begins as UTF-16 and is not"},
  };
  for (const auto& [platform, text, column, message] : refused) {
    EXPECT_EXIT(grade::gradebook_of({platform, "w", text, column}), testing::ExitedWithCode(2), exactly(message))
        << text;
  }
}

// ---------------------------------------------------------------------------------------------
// What a student is given
// ---------------------------------------------------------------------------------------------

TEST(Feedback, AHiddenCaseShowsItsNameAndFailMessageAlone) {
  const std::vector<grade::Case> cases =
      grade::cases_of("c",
                      "case = shown\ninput = 1\noutput = \"x\"\n"
                      "case = hidden\nFail message = This case is hidden: not shown.\ninput = 2\noutput = \"y\"\n"
                      "case = quiet\nfail message =\ninput = 3\noutput = \"z\"\n");
  ASSERT_EQ(cases.size(), 3U);
  EXPECT_EQ(cases[0].fail_message, std::nullopt);
  EXPECT_EQ(cases[1].fail_message, "This case is hidden: not shown.");
  EXPECT_EQ(cases[2].fail_message, "");
  grade::Student s;
  s.name = "Ann";
  grade::Result r;
  const std::string fault = "line 1: expected \"y\", got \"<secret>\"";
  r.faults = {"line 1: expected \"x\", got \"w\"", fault, fault};
  EXPECT_EQ(grade::feedback_of(s, cases, r),
            "Feedback for Ann: 0 of 3 cases passed.\n\n"
            "FAILED  shown\n"
            "        line 1: expected \"x\", got \"w\"\n"
            "FAILED  hidden\n"
            "        This case is hidden: not shown.\n"
            "FAILED  quiet\n");
  EXPECT_EQ(grade::moodle_feedback(cases, r),
            "0 of 3 cases passed. Failed \"shown\": line 1: expected \"x\", got \"w\". Failed \"hidden\": This case is "
            "hidden: not shown. Failed \"quiet\".");
  // The teacher's own line keeps the whole difference.
  r.faults[0] = "";
  EXPECT_EQ(grade::line_of(s, cases, r), "Ann: 1 of 3 cases passed; first failed: \"hidden\": " + fault + "\n");
  const std::vector<grade::Case> one(cases.begin(), cases.begin() + 1);
  r.faults = {""};
  EXPECT_EQ(grade::line_of(s, one, r), "Ann: 1 of 1 case passed\n");
}

TEST(Feedback, FileNamesNeverMeet) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"a\x01", "a_.txt"},
      {"a\x02", "a_ (2).txt"},
      {"a_ (2)", "a_ (2) (2).txt"},
      {"a_", "a_ (3).txt"},
      {"x/../y", "x_.._y.txt"},
      {".hidden", "_.hidden.txt"},
      {"", "_.txt"},
      {"caf\xC3\xA9 \xFF", "caf\xC3\xA9 _.txt"},
      {std::string(199, 'n') + "\xC3\xA9", std::string(199, 'n') + ".txt"},
  };
  std::set<std::string> taken;
  for (const auto& [name, file] : names) {
    EXPECT_EQ(grade::feedback_name(name, taken), file) << name;
  }
}

// What a program wrote, as the report and the feedback show it: valid UTF-8 whatever the bytes,
// and a long line shown around its difference without a character cut in two.
TEST(Feedback, TextIsAlwaysUtf8) {
  const std::string e = "\xC3\xA9";  // é
  const std::vector<std::tuple<std::string, bool, std::size_t, std::string>> texts = {
      {"caf" + e, false, 0, "caf" + e},
      {"\xFF\xC3(\xE2\x82", false, 0, "\\xff\\xc3(\\xe2\\x82"},
      {"\xED\xA0\x80\xC0\xAF\xF4\x90\x80\x80", false, 0, "\\xed\\xa0\\x80\\xc0\\xaf\\xf4\\x90\\x80\\x80"},
      {"\xF0\x9F\x98\x80\x7F\t", true, 0, "\"\xF0\x9F\x98\x80\\x7f\\t\""},
      {std::string(99, 'a') + e + "b", true, 0, "\"" + std::string(99, 'a') + e + "...\""},
      {"a" + std::string(50, 'x') + e + std::string(200, 'y'), true, 102, "\"..." + e + std::string(98, 'y') + "...\""},
  };
  for (const auto& [line, quoted, column, shown] : texts) {
    EXPECT_EQ(grade::escaped(line, quoted, column), shown) << line;
  }
}

TEST(Feedback, CountsSayOneInTheSingular) {
  EXPECT_EQ(grade::counted(0, "student"), "0 students");
  EXPECT_EQ(grade::counted(1, "student"), "1 student");
  EXPECT_EQ(grade::counted(2, "case"), "2 cases");
}

}  // namespace
