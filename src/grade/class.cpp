// The class: what each entry of the students' folder is, and whose.

#include "grade.h"

namespace grade {

bool ends_with_any(std::string_view name, std::initializer_list<std::string_view> endings) {
  return std::any_of(endings.begin(), endings.end(), [&](std::string_view e) { return name.ends_with(e); });
}

// The endings that the default build (build.sh) builds, and those of the headers it finds.
bool is_source(std::string_view name) {
  return ends_with_any(name, {".c", ".cc", ".cpp", ".cxx", ".c++", ".C", ".h", ".hh", ".hpp", ".hxx", ".h++", ".H"});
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
// files of a flat Moodle download) are sources if they hold any, and else a program if just one
// of their files is one, whatever else is beside it (a README, say).
Submission submission_of(const Student& student) {
  std::error_code error;
  if (student.entries.size() == 1 && student.parts[0].empty() && !fs::is_directory(student.entries[0], error)) {
    if (!fs::is_regular_file(student.entries[0], error)) {
      return Submission{Submission::Kind::kRefused, {}, {}, "not a program: it is not a file"};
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
  s.refusal = files.empty() ? "nothing submitted: no file to grade"
              : zip         ? "not taken: the submission is a .zip, which the grader does not unpack; unpack it and "
                              "grade again"
              : programs.size() > 1
                  ? "not a program: " + std::to_string(programs.size()) +
                        " programs and no source file among its files: the grader cannot tell which to run"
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

}  // namespace grade
