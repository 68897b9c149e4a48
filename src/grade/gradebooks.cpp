// The gradebook, each student's feedback, and the course's own gradebooks: Moodle's worksheet.

#include <unordered_set>

#include "grade.h"

namespace grade {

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
    csv += ',';
    csv += csv_field(c.name);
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

// The participants whom the worksheet lists and the download does not hold, each with a line and
// a row that say so; their rows of the worksheet stay as they are.
void add_absent(std::vector<Student>& students, const Worksheet& w) {
  constexpr std::string_view kParticipant = "Participant ";
  const std::vector<std::string>& header = w.records.at(0).fields;
  const std::size_t name =
      static_cast<std::size_t>(std::find(header.begin(), header.end(), "Full name") - header.begin());
  std::unordered_set<std::string> ids;
  for (const Student& s : students) {
    ids.insert(s.id);
  }
  for (std::size_t k = 1; k < w.records.size(); k++) {
    const std::vector<std::string>& fields = w.records[k].fields;
    if (fields.size() != header.size() || !fields[w.identifier].starts_with(kParticipant)) {
      continue;
    }
    const std::string id = fields[w.identifier].substr(kParticipant.size());
    if (ids.insert(id).second) {
      Student absent{(name < fields.size() ? fields[name] : "Participant") + " (" + id + ")", id, {}, {}, {}, false};
      absent.submission.refusal = "nothing submitted: the download holds nothing of theirs";
      students.push_back(std::move(absent));
    }
  }
  std::sort(students.begin(), students.end(), [](const Student& a, const Student& b) { return a.name < b.name; });
}

}  // namespace grade
