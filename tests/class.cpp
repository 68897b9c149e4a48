// The students' folder as each platform's download writes it: whose each entry is, the name shown,
// the id, and which entries (and a flat download's file names) are theirs. The entries' names are
// those that Moodle's, Canvas's and GitHub Classroom's own code gives.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <ostream>

#include "grade.h"

namespace {

namespace fs = std::filesystem;

// A temporary folder of the test's own, removed when it ends.
class Folder {
 public:
  Folder() {
    char name[] = "/tmp/addrtrans-class-test.XXXXXX";
    if (mkdtemp(name) != nullptr) {
      path_ = name;
    }
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() {
    std::error_code error;
    fs::remove_all(path_, error);
  }
  const fs::path& path() const { return path_; }

  // Makes the file, and the folders it is in; a source, or a page where it is one.
  void add(const std::string& file) const {
    fs::create_directories((path_ / file).parent_path());
    std::ofstream(path_ / file) << (file.ends_with(".html") ? "<p>I could not do it</p>\n" : "int main(void) {}\n");
  }

 private:
  fs::path path_;
};

// A student as the test expects them.
struct Expected {
  std::string name;
  std::string id;
  std::vector<std::string> entries;  // their names in the folder
  std::vector<std::string> parts;
  std::string refused;  // why nothing of theirs is graded; empty when there is something to build

  bool operator==(const Expected&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Expected& e) {
  out << "{\"" << e.name << "\", \"" << e.id << "\", {";
  for (const std::string& entry : e.entries) {
    out << " \"" << entry << "\"";
  }
  out << " }, {";
  for (const std::string& part : e.parts) {
    out << " \"" << part << "\"";
  }
  return out << " }, \"" << e.refused << "\"}";
}

Expected expected_of(const grade::Student& s) {
  Expected e{s.name, s.id, {}, s.parts, {}};
  for (const fs::path& entry : s.entries) {
    e.entries.push_back(entry.filename().string());
  }
  if (s.submission.kind == grade::Submission::Kind::kRefused) {
    e.refused = s.submission.refusal;
  }
  return e;
}

// A download: the files it holds, and the students it is, in the order of their names.
struct Download {
  std::string layout;
  std::vector<std::string> files;
  std::vector<Expected> students;
};

void PrintTo(const Download& d, std::ostream* out) { *out << d.layout; }

const std::string kText = "nothing to grade: an online text, which is not a program";
const std::string kNfc = "Jos\xC3\xA9 Ruiz";
const std::string kNfd = "Jose\xCC\x81 Ruiz";

const std::vector<Download> kDownloads = {
    {"Moodle41Folders",
     {"Ann Lee_1234_assignsubmission_file/main.c", "Ann Lee_1234_assignsubmission_file/src/mmu/paging.c",
      "Ann Lee_1234_assignsubmission_onlinetext/onlinetext.html", "Mary Ann OBrien_1236_assignsubmission_file/main.c",
      "Who_ Me_1237_assignsubmission_file/main.c", "Ed Fox_1238_assignsubmission_onlinetext/onlinetext.html",
      "Ed Fox_1238_assignsubmission_onlinetext/diagram.png"},
     {{"Ann Lee (1234)", "1234", {"Ann Lee_1234_assignsubmission_file"}, {""}, ""},
      {"Ed Fox (1238)", "1238", {}, {}, kText},
      {"Mary Ann OBrien (1236)", "1236", {"Mary Ann OBrien_1236_assignsubmission_file"}, {""}, ""},
      {"Who_ Me (1237)", "1237", {"Who_ Me_1237_assignsubmission_file"}, {""}, ""}}},
    {"Moodle3Folders",
     {"Ann Lee_1234_assignsubmission_file_/main.c", "Ann Lee_1234_assignsubmission_onlinetext_/onlinetext.html",
      "Who? Me_1237_assignsubmission_file_/main.c", "Ed Fox_1238_assignsubmission_onlinetext_/onlinetext.html"},
     {{"Ann Lee (1234)", "1234", {"Ann Lee_1234_assignsubmission_file_"}, {""}, ""},
      {"Ed Fox (1238)", "1238", {}, {}, kText},
      {"Who? Me (1237)", "1237", {"Who? Me_1237_assignsubmission_file_"}, {""}, ""}}},
    // Without folders, each file's name follows the marker; Moodle 2 kept the "_" of a name.
    {"MoodleFlat",
     {"Ann Lee_1234_assignsubmission_file_main.c", "Ann Lee_1234_assignsubmission_file_paging.c",
      "Ann Lee_1234_assignsubmission_onlinetext_onlinetext.html", "Bo Ray_1240_assignsubmission_file_lab_3_4.c",
      "Mary_Ann_1236_assignsubmission_file_main.c"},
     {{"Ann Lee (1234)",
       "1234",
       {"Ann Lee_1234_assignsubmission_file_main.c", "Ann Lee_1234_assignsubmission_file_paging.c"},
       {"main.c", "paging.c"},
       ""},
      {"Bo Ray (1240)", "1240", {"Bo Ray_1240_assignsubmission_file_lab_3_4.c"}, {"lab_3_4.c"}, ""},
      {"Mary_Ann (1236)", "1236", {"Mary_Ann_1236_assignsubmission_file_main.c"}, {"main.c"}, ""}}},
    {"MoodleBlindMarking",
     {"Participant_1235_assignsubmission_file/main.c", "Participant_1240_assignsubmission_file/main.c",
      "Participant_1241_assignsubmission_onlinetext/onlinetext.html"},
     {{"Participant (1235)", "1235", {"Participant_1235_assignsubmission_file"}, {""}, ""},
      {"Participant (1240)", "1240", {"Participant_1240_assignsubmission_file"}, {""}, ""},
      {"Participant (1241)", "1241", {}, {}, kText}}},
    // From 4.1 on a team hands in once, under its group's id; the users in no group share a name.
    {"Moodle41Teams",
     {"Team Alpha_42_assignsubmission_file/main.c", "Team Beta_43_assignsubmission_file/main.c",
      "Default group_assignsubmission_file/main.c"},
     {{"Default group", "", {"Default group_assignsubmission_file"}, {""}, ""},
      {"Team Alpha (42)", "42", {"Team Alpha_42_assignsubmission_file"}, {""}, ""},
      {"Team Beta (43)", "43", {"Team Beta_43_assignsubmission_file"}, {""}, ""}}},
    {"Moodle3Teams",
     {"Team Alpha-Ann Lee_1234_assignsubmission_file_/main.c", "Team Alpha-Bob Ray_1240_assignsubmission_file_/main.c",
      "Default group-Cy Diaz_1241_assignsubmission_file_/main.c"},
     {{"Default group-Cy Diaz (1241)", "1241", {"Default group-Cy Diaz_1241_assignsubmission_file_"}, {""}, ""},
      {"Team Alpha-Ann Lee (1234)", "1234", {"Team Alpha-Ann Lee_1234_assignsubmission_file_"}, {""}, ""},
      {"Team Alpha-Bob Ray (1240)", "1240", {"Team Alpha-Bob Ray_1240_assignsubmission_file_"}, {""}, ""}}},
    // A name may begin with a dot, and one number spelt two ways in Unicode is one student; the
    // folder's own hidden entries are passed over.
    {"MoodleNames",
     {".Ann Dot_1_assignsubmission_file/main.c", kNfc + "_7_assignsubmission_file/main.c",
      kNfd + "_7_assignsubmission_file/paging.c", ".DS_Store", ".git/HEAD"},
     {{".Ann Dot (1)", "1", {".Ann Dot_1_assignsubmission_file"}, {""}, ""},
      {kNfd + " (7)", "7", {kNfd + "_7_assignsubmission_file", kNfc + "_7_assignsubmission_file"}, {"", ""}, ""}}},
    {"Canvas",
     {"leeann_5678_90123_main.c", "leeann_5678_90124_paging.c", "leeann_5678_text.html",
      "chenbo_LATE_5679_90125_main.c", "kimjo_late_5684_90132_main.c", "foxed_5690_text.html", "raybo_5691_link.html",
      "anon_4Fh9k_90126_main.c", "LATE_anon_12345_90127_main.c", "obrienmaryann_5681_90129_my_file_.c",
      "m\xC3\xBCllerj\xC3\xBCrgen_5682_90130_Main.C", "de_laann_5683_90131_main.c", "teamalpha_5680_90128_main.c"},
     {{"anon_12345", "anon_12345", {"LATE_anon_12345_90127_main.c"}, {"main.c"}, ""},
      {"anon_4Fh9k", "anon_4Fh9k", {"anon_4Fh9k_90126_main.c"}, {"main.c"}, ""},
      {"chenbo (5679)", "5679", {"chenbo_LATE_5679_90125_main.c"}, {"main.c"}, ""},
      {"de_laann (5683)", "5683", {"de_laann_5683_90131_main.c"}, {"main.c"}, ""},
      {"foxed (5690)", "5690", {}, {}, kText},
      {"kimjo (5684)", "5684", {"kimjo_late_5684_90132_main.c"}, {"main.c"}, ""},
      {"leeann (5678)", "5678", {"leeann_5678_90123_main.c", "leeann_5678_90124_paging.c"}, {"main.c", "paging.c"}, ""},
      {"m\xC3\xBCllerj\xC3\xBCrgen (5682)", "5682", {"m\xC3\xBCllerj\xC3\xBCrgen_5682_90130_Main.C"}, {"Main.C"}, ""},
      {"obrienmaryann (5681)", "5681", {"obrienmaryann_5681_90129_my_file_.c"}, {"my_file_.c"}, ""},
      {"raybo (5691)", "5691", {}, {}, "nothing to grade: a link (an online URL), which is not a program"},
      {"teamalpha (5680)", "5680", {"teamalpha_5680_90128_main.c"}, {"main.c"}, ""}}},
    // A folder that is not all Canvas's is read entry by entry, whatever its names look like.
    {"Plain",
     {"ann.c", "bo/main.c", "lab_3_4_main.c", ".DS_Store"},
     {{"ann.c", "", {"ann.c"}, {""}, ""},
      {"bo", "", {"bo"}, {""}, ""},
      {"lab_3_4_main.c", "", {"lab_3_4_main.c"}, {""}, ""}}},
    {"GitHubClassroom",
     {"lab3-octocat/.git/HEAD", "lab3-octocat/main.c", "lab3-hubot/.git/HEAD", "lab3-hubot/main.c"},
     {{"hubot", "hubot", {"lab3-hubot"}, {""}, ""}, {"octocat", "octocat", {"lab3-octocat"}, {""}, ""}}},
};

class Downloads : public testing::TestWithParam<Download> {};

TEST_P(Downloads, EachStudentWithTheirEntries) {
  const Folder folder;
  ASSERT_FALSE(folder.path().empty());
  for (const std::string& file : GetParam().files) {
    folder.add(file);
  }
  std::vector<Expected> got;
  for (const grade::Student& s : grade::class_of(folder.path().string())) {
    got.push_back(expected_of(s));
  }
  EXPECT_EQ(got, GetParam().students);
}

INSTANTIATE_TEST_SUITE_P(AsThePlatformsWriteThem, Downloads, testing::ValuesIn(kDownloads),
                         [](const testing::TestParamInfo<Download>& info) { return info.param.layout; });

// A large class's flat download, and its worksheet with one participant more: every student once,
// with their two files, and the one who handed nothing in added.
TEST(LargeClass, EveryStudentOnceAndTheAbsentAdded) {
  constexpr int kStudents = 20000;
  const Folder folder;
  ASSERT_FALSE(folder.path().empty());
  std::string worksheet = "Identifier,\"Full name\",Grade,\"Maximum Grade\",\"Last modified (grade)\"\n";
  for (int k = 1; k <= kStudents + 1; k++) {
    const std::string id = std::to_string(100000 + k);
    if (k <= kStudents) {
      for (const char* file : {"main.c", "menu.c"}) {
        std::ofstream(folder.path() / ("Student " + id + "_" + id + "_assignsubmission_file_" + file)) << "int x;\n";
      }
    }
    worksheet += "\"Participant " + id + "\",\"Student " + id + "\",,10.00,-\n";
  }
  std::vector<grade::Student> students = grade::class_of(folder.path().string());
  ASSERT_EQ(students.size(), std::size_t{kStudents});
  for (const grade::Student& s : students) {
    ASSERT_EQ(s.parts, (std::vector<std::string>{"main.c", "menu.c"})) << s.name;
    ASSERT_EQ(s.name, "Student " + s.id + " (" + s.id + ")");
  }
  grade::add_absent(students, grade::gradebook_of({grade::Platform::kMoodle, "worksheet.csv", worksheet, ""}));
  ASSERT_EQ(students.size(), std::size_t{kStudents} + 1);
  const std::string absent = std::to_string(100000 + kStudents + 1);
  const auto it = std::find_if(students.begin(), students.end(), [](const grade::Student& s) { return !s.handed_in; });
  ASSERT_NE(it, students.end());
  EXPECT_EQ(it->id, absent);
  EXPECT_EQ(it->name, "Student " + absent + " (" + absent + ")");
}

}  // namespace
