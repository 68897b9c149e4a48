// The class: what each entry of the students' folder is, and whose.

#include <tuple>
#include <unordered_map>

#include "grade.h"

namespace grade {

bool ends_with_any(std::string_view name, std::initializer_list<std::string_view> endings) {
  return std::any_of(endings.begin(), endings.end(), [&](std::string_view e) { return name.ends_with(e); });
}

// The endings that the default build (build.sh) builds, and those of the headers it finds.
bool is_source(std::string_view name) {
  return ends_with_any(
      name, {".c", ".cc", ".cpp", ".cxx", ".c++", ".C", ".h", ".hh", ".hpp", ".hxx", ".h++", ".H", ".java", ".py"});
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

// A file that runs as it is: executable, and compiled or a script with its #! line.
bool is_program(const fs::path& path, std::string_view head) {
  return access(path.c_str(), X_OK) == 0 && (head.starts_with("\x7f"
                                                              "ELF") ||
                                             head.starts_with("#!"));
}

// What a single file is: a program that runs as it is, a source to build, or neither, and why.
Submission submission_of_file(const fs::path& path, const std::string& name) {
  Submission s;
  const std::string head = head_of(path.string());
  const bool binary = head.starts_with(
      "\x7f"
      "ELF");
  if (is_program(path, head)) {
    s.kind = Submission::Kind::kProgram;
    s.program = fs::absolute(path).string();
  } else if (is_source(name)) {
    s.kind = Submission::Kind::kSources;
    s.files.emplace_back(path.string(), name);
  } else if (name.ends_with(".zip")) {
    s.refusal = "not taken: " + name + " is a .zip, which the grader does not unpack; unpack it and grade again";
  } else if (head.empty()) {
    s.refusal = "not a program: " + name + " is an empty file";
  } else if (binary) {
    s.refusal = "not a program: " + name + " is not executable (chmod +x it)";
  } else if (head.starts_with("#!")) {
    s.refusal = "not a program: " + name + " is a script that is not executable (chmod +x it)";
  } else {
    s.refusal = "not a program: " + name + " is neither a program nor a source file (.c, .cpp, .java, .py)";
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

bool is_link(const fs::path& path) {
  std::error_code error;
  return fs::is_symlink(fs::symlink_status(path, error));
}

// The name of the first file of a platform's flat download among a student's entries that is a
// symbolic link, or an empty text: such a file is not taken, as a link in a download could point
// anywhere. A link that stands in the students' folder for a whole student is the teacher's own,
// and is taken as what it points to.
std::string first_link(const Student& student) {
  for (std::size_t k = 0; k < student.entries.size(); k++) {
    if (!student.parts[k].empty() && is_link(student.entries[k])) {
      return student.parts[k].empty() ? student.entries[k].filename().string() : student.parts[k];
    }
  }
  return "";
}

// The regular files of a student's entries, those of their folders too; links in a download are
// passed over.
void files_of_entries(const Student& student, std::vector<std::pair<std::string, std::string>>& files) {
  std::error_code error;
  for (std::size_t k = 0; k < student.entries.size(); k++) {
    if (!student.parts[k].empty() && is_link(student.entries[k])) {
      continue;
    }
    if (fs::is_directory(student.entries[k], error)) {
      files_of(student.entries[k], files);
    } else if (fs::is_regular_file(student.entries[k], error)) {
      files.emplace_back(student.entries[k].string(), student.parts[k]);
    }
  }
}

// What a student's entries hold together: one file alone is taken as it is; folders (and the
// files of a flat Moodle download) are sources if they hold any, and else a program if just one
// of their files is one, whatever else is beside it (a README, say).
Submission submission_of(const Student& student) {
  std::error_code error;
  const std::string linked = first_link(student);
  if (student.entries.size() == 1 && !linked.empty()) {
    return Submission{Submission::Kind::kRefused, {}, {}, "not taken: " + linked + " is a symbolic link"};
  }
  if (student.entries.size() == 1 && student.parts[0].empty() && !fs::is_directory(student.entries[0], error)) {
    if (!fs::is_regular_file(student.entries[0], error)) {
      return Submission{Submission::Kind::kRefused, {}, {}, "not a program: it is not a file"};
    }
    return submission_of_file(student.entries[0], student.entries[0].filename().string());
  }
  std::vector<std::pair<std::string, std::string>> files;
  files_of_entries(student, files);
  Submission s;
  if (files.size() > kMostFiles) {
    s.refusal = "not taken: more than " + std::to_string(kMostFiles) + " files";
    return s;
  }
  s.kind = Submission::Kind::kSources;
  if (std::any_of(files.begin(), files.end(), [](const auto& f) { return is_source(f.second); })) {
    s.files = files;
    return s;
  }
  if (files.size() == 1) {
    return submission_of_file(files[0].first, files[0].second);
  }
  std::vector<std::pair<std::string, std::string>> programs;
  std::copy_if(files.begin(), files.end(), std::back_inserter(programs),
               [](const auto& f) { return is_program(f.first, head_of(f.first)); });
  if (programs.size() == 1) {
    return submission_of_file(programs[0].first, programs[0].second);
  }
  s.kind = Submission::Kind::kRefused;
  const bool zip = std::any_of(files.begin(), files.end(), [](const auto& f) { return f.second.ends_with(".zip"); });
  s.refusal = files.empty() && !linked.empty() ? "not taken: " + linked + " is a symbolic link"
              : files.empty()                  ? "nothing submitted: no file to grade"
              : zip ? "not taken: the submission is a .zip, which the grader does not unpack; unpack it and "
                      "grade again"
              : programs.size() > 1
                  ? "not a program: " + std::to_string(programs.size()) +
                        " programs and no source file among its files: the grader cannot tell which to run"
                  : "not a program: no program and no source file (.c, .cpp, .java, .py) among its files";
  return s;
}

// ---------------------------------------------------------------------------------------------
// Whose each entry is: the names that Moodle, Canvas and GitHub Classroom give them
// ---------------------------------------------------------------------------------------------

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A Moodle download's entry. Moodle names it "<name>_<number>_assignsubmission_<plugin>": a
// folder from 4.1 on, the same with "_" after it before (4.0 may write either), or, in a flat
// download, the same followed by "_" and a file's name. Moodle turns every "_" of the name into a
// space (since 3.1), so the last "_<digits>" before the marker is the number: the participant
// number, or in a team submission from 4.1 on the group's id. A user in no group of a team
// submission gets the group "Default group" with no number at all. The name is whatever the site
// made of it (sites patch it), so only the ending is read.
struct MoodleName {
  std::string name;
  std::string id;  // empty: no number (a team submission's users in no group)
  std::string plugin;
  std::string part;  // a flat download's file name; empty for a folder
};

std::optional<MoodleName> moodle_name_of(const std::string& entry, bool folder) {
  constexpr std::string_view kMarker = "_assignsubmission_";
  const std::size_t marker = entry.find(kMarker);
  if (marker == std::string::npos || marker == 0) {
    return std::nullopt;
  }
  const std::size_t plugin_at = marker + kMarker.size();
  std::size_t plugin_end = plugin_at;
  while (plugin_end < entry.size() && ((entry[plugin_end] >= 'a' && entry[plugin_end] <= 'z') ||
                                       (entry[plugin_end] >= '0' && entry[plugin_end] <= '9'))) {
    plugin_end++;
  }
  const std::string_view rest = std::string_view(entry).substr(plugin_end);
  if (plugin_end == plugin_at || (folder ? !(rest.empty() || rest == "_") : !(rest.size() > 1 && rest[0] == '_'))) {
    return std::nullopt;
  }
  MoodleName m{entry.substr(0, marker), "", entry.substr(plugin_at, plugin_end - plugin_at),
               folder ? "" : std::string(rest.substr(1))};
  const std::size_t id_at = m.name.rfind('_');
  if (id_at != std::string::npos && id_at > 0 && is_digits(std::string_view(m.name).substr(id_at + 1))) {
    m.id = m.name.substr(id_at + 1);
    m.name.resize(id_at);
  }
  return m;
}

// A Canvas download's entry (its "Download Submissions" is flat): "<name>_<user id>_<file id>_<file>"
// for each file handed in, "<name>_<user id>_text.html" for an online text and "..._link.html"
// for a link. The name is the student's sortable name, or the group's, lower-cased and cut down
// to word characters, "_" among them; "LATE" (older versions "late") comes between it and the
// id when the submission is late. Under anonymous grading the name is left out and the id is
// "anon_<anonymous id>". As Canvas reads its own download back, the first two numbers are the
// user's id and the file's.
struct CanvasName {
  std::string name;
  std::string id;  // the user id, or "anon_" and the anonymous id
  std::string part;
  std::string text;  // for an online text or a link, what it is in words
};

bool is_word(std::string_view token) {
  return std::all_of(token.begin(), token.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// What follows the id: a file's id and name, an online text, or a link.
bool canvas_rest(std::string_view rest, CanvasName& c) {
  if (rest == "text.html" || rest == "link.html") {
    c.text = rest == "text.html" ? "an online text" : "a link (an online URL)";
    return true;
  }
  const std::size_t end = rest.find('_');
  if (end == std::string_view::npos || !is_digits(rest.substr(0, end)) || end + 1 == rest.size()) {
    return false;
  }
  c.part = rest.substr(end + 1);
  return true;
}

std::optional<CanvasName> canvas_name_of(std::string_view entry) {
  CanvasName c;
  std::string_view anonymous = entry;
  if (anonymous.starts_with("LATE_") || anonymous.starts_with("late_")) {
    anonymous.remove_prefix(5);
  }
  if (anonymous.starts_with("anon_")) {
    const std::size_t end = anonymous.find('_', 5);
    if (end == std::string_view::npos || end == 5 || !is_word(anonymous.substr(5, end - 5)) ||
        !canvas_rest(anonymous.substr(end + 1), c)) {
      return std::nullopt;
    }
    c.id = c.name = anonymous.substr(0, end);
    return c;
  }
  // The name's tokens, up to the first that is a number and is followed by what an id is.
  for (std::size_t at = 0; at <= entry.size();) {
    const std::size_t end = std::min(entry.find('_', at), entry.size());
    const std::string_view token = entry.substr(at, end - at);
    if (end < entry.size() && is_digits(token) && canvas_rest(entry.substr(end + 1), c)) {
      std::string_view name = entry.substr(0, at == 0 ? 0 : at - 1);
      for (const std::string_view late : {"LATE", "late"}) {
        if (name == late) {
          name = "";
        } else if (name.ends_with("_" + std::string(late))) {
          name.remove_suffix(late.size() + 1);
        }
      }
      c.name = name;
      c.id = token;
      return c;
    }
    if (end == entry.size() || !is_word(token)) {
      return std::nullopt;
    }
    at = end + 1;
  }
  return std::nullopt;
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

// One entry of the students' folder, and what its name says.
struct Entry {
  fs::path path;
  std::string file;
  std::optional<MoodleName> moodle;
  std::optional<CanvasName> canvas;
};

// The entries of the students' folder, in the order of their names, and whether the folder is
// Canvas's download through and through.
struct Folder {
  std::vector<Entry> entries;
  bool canvas = false;
};

// Reads the students' folder. Hidden entries are passed over unless Moodle named them (a name may
// begin with a dot). Canvas's names are read only in a folder that is Canvas's download through
// and through: in any other, a file named "lab_3_4_main.c" is a student's file.
Folder folder_of(const std::string& folder) {
  std::error_code error;
  Folder found;
  std::size_t canvas = 0;
  std::size_t others = 0;
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    std::error_code kind;
    Entry e{it->path(), it->path().filename().string(), {}, {}};
    const bool directory = it->is_directory(kind);
    e.moodle = moodle_name_of(e.file, directory);
    if (!e.moodle && e.file.starts_with('.')) {
      continue;
    }
    if (!e.moodle) {
      e.canvas = directory ? std::nullopt : canvas_name_of(e.file);
      (e.canvas ? canvas : others)++;
    }
    found.entries.push_back(std::move(e));
  }
  if (error) {
    fail("cannot read the folder " + folder + ": " + error.message());
  }
  std::sort(found.entries.begin(), found.entries.end(), [](const Entry& a, const Entry& b) { return a.file < b.file; });
  found.canvas = canvas > 0 && others == 0;
  return found;
}

// The entries of the folder that neither Moodle nor Canvas named, which may be GitHub
// Classroom's repositories.
std::vector<fs::path> plain_entries(const Folder& found) {
  std::vector<fs::path> plain;
  for (const Entry& e : found.entries) {
    if (!e.moodle && !found.canvas) {
      plain.push_back(e.path);
    }
  }
  return plain;
}

// What one entry says of its student: the key that all of the student's entries share, the
// student as the entry names them, the file name that a flat download gives the entry, and, for
// an online text or a link, what it is in words.
struct Claim {
  std::string key;
  Student student;
  std::string part;
  std::string text;
};

// A Moodle or Canvas student is known by their number, not by their name, which two entries may
// spell in two ways (Unicode's composed and decomposed forms); a Classroom student is known by
// their repository, and any other by the entry itself.
Claim claim_of(const Entry& e, bool is_canvas, const std::string& prefix) {
  if (e.moodle) {
    const MoodleName& m = *e.moodle;
    return {m.id.empty() ? "moodle name " + m.name : "moodle " + m.id,
            Student{m.id.empty() ? m.name : m.name + " (" + m.id + ")", m.id, {}, {}, {}, true}, m.part,
            m.plugin == "onlinetext" ? "an online text" : ""};
  }
  if (is_canvas) {
    const CanvasName& c = *e.canvas;
    return {"canvas " + c.id,
            Student{c.name.empty() || c.name == c.id ? c.id : c.name + " (" + c.id + ")", c.id, {}, {}, {}, true},
            c.part, c.text};
  }
  if (!prefix.empty()) {
    const std::string login = e.file.substr(prefix.size());
    return {"classroom " + e.file, Student{login, login, {}, {}, {}, true}, "", ""};
  }
  return {"entry " + e.file, Student{e.file, "", {}, {}, {}, true}, "", ""};
}

// Adds an online text or a link to the words that name a student's, once each.
void add_online_text(std::string& words, std::string_view text) {
  if (words.find(text) == std::string::npos) {
    words += words.empty() ? "" : " and ";
    words += text;
  }
}

// The students of the folder, in the order of their names: all the entries with one key are one
// student's. Every step is one pass over the entries, with the students looked up by a hash.
std::vector<Student> class_of(const std::string& folder) {
  const Folder found = folder_of(folder);
  const std::string prefix = classroom_prefix(plain_entries(found));
  std::vector<Student> students;
  std::vector<std::string> texts;  // for each student, the online texts and links that are theirs, in words
  std::unordered_map<std::string, std::size_t> index;
  for (const Entry& e : found.entries) {
    Claim claim = claim_of(e, found.canvas, prefix);
    const auto [at, added] = index.try_emplace(claim.key, students.size());
    if (added) {
      students.push_back(std::move(claim.student));
      texts.emplace_back();
    }
    // Online text is what a student wrote in the page, not a program: it is kept out of the build.
    if (!claim.text.empty()) {
      add_online_text(texts[at->second], claim.text);
      continue;
    }
    students[at->second].entries.push_back(e.path);
    students[at->second].parts.push_back(claim.part);
  }
  for (std::size_t k = 0; k < students.size(); k++) {
    Student& s = students[k];
    if (s.entries.empty()) {
      s.submission.refusal = "nothing to grade: " + texts[k] + ", which is not a program";
    } else {
      s.submission = submission_of(s);
    }
  }
  std::sort(students.begin(), students.end(),
            [](const Student& a, const Student& b) { return std::tie(a.name, a.id) < std::tie(b.name, b.id); });
  return students;
}

}  // namespace grade
