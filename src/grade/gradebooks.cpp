// The gradebook, each student's feedback, and the course's own gradebooks: Moodle's grading
// worksheet, and the gradebooks that Canvas, Brightspace and Blackboard export, each read as its
// platform writes it and written back as its platform imports it.

#include "grade.h"

namespace grade {

// What a student is shown of a failed case: what went wrong, or for a hidden case (one with a fail
// message) only that message, as VPL shows it.
std::string shown_fault(const Case& c, const std::string& fault) {
  return c.fail_message ? escaped(*c.fail_message, false) : escaped(fault, false);
}

// A student's feedback, every case passed or failed, to hand back as it is.
std::string feedback_of(const Student& s, const std::vector<Case>& cases, const Result& r) {
  std::string text = "Feedback for " + escaped(s.name, false) + ": " + std::to_string(passed_of(r)) + " of " +
                     counted(cases.size(), "case") + " passed.\n\n";
  if (!r.refusal.empty()) {
    return text + "No case ran: " + escaped(r.refusal, false) + "\n";
  }
  for (std::size_t k = 0; k < cases.size(); k++) {
    text += (r.faults[k].empty() ? "passed  " : "FAILED  ") + escaped(cases[k].name, false) + "\n";
    const std::string fault = r.faults[k].empty() ? "" : shown_fault(cases[k], r.faults[k]);
    if (!fault.empty()) {
      text += "        " + fault + "\n";
    }
  }
  return text;
}

// ---------------------------------------------------------------------------------------------
// The gradebook and the feedback folder
// ---------------------------------------------------------------------------------------------

// A CSV field in double quotes, a quote in it doubled.
std::string quoted_field(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    quoted += c;
    if (c == '"') {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// A CSV field: quoted where it must be, and never a live formula in a spreadsheet: a field that
// begins with =, +, -, @, a tab or a CR gets a leading quote mark.
std::string csv_field(std::string_view text) {
  std::string field(text);
  if (!field.empty() && std::string_view("=+-@\t\r").find(field[0]) != std::string_view::npos) {
    field.insert(0, "'");
  }
  return field.find_first_of(",\"\r\n") == std::string::npos ? field : quoted_field(field);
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

// The file a student's feedback goes to: their name, cut between characters, with what a file name
// cannot hold and what is not UTF-8 replaced, and a number where the name is taken already.
std::string feedback_name(const std::string& name, std::set<std::string>& taken) {
  constexpr std::size_t kMost = 200;
  std::string file;
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t length = utf8_length(name, at);
    if (at + std::max<std::size_t>(length, 1) > kMost) {
      break;
    }
    const auto byte = static_cast<unsigned char>(name[at]);
    if (length > 1) {
      file += name.substr(at, length);
    } else {
      file += length == 0 || byte == '/' || byte < 0x20 || byte == 0x7f ? '_' : name[at];
    }
    at += std::max<std::size_t>(length, 1);
  }
  if (file.empty() || file.starts_with('.')) {
    file.insert(0, "_");
  }
  std::string chosen = file + ".txt";
  for (std::size_t k = 2; !taken.insert(chosen).second; k++) {
    chosen = file + " (" + std::to_string(k) + ").txt";
  }
  return chosen;
}

// ---------------------------------------------------------------------------------------------
// Reading a course's gradebook
// ---------------------------------------------------------------------------------------------

// Reads the quoted part of a field, from the quote that opens it at `at`: a doubled quote stands
// for one, and a line break is part of the field and is counted in line. Returns where the part
// ends, just after its closing quote, or the end of the text where it has none.
std::size_t read_quoted(std::string_view text, std::size_t at, std::string& field, std::size_t& line) {
  for (at++; at < text.size(); at++) {
    const char c = text[at];
    if (c != '"') {
      line += c == '\n' || (c == '\r' && !text.substr(at + 1).starts_with('\n')) ? 1 : 0;
      field += c;
    } else if (text.substr(at + 1).starts_with('"')) {
      field += '"';
      at++;
    } else {
      return at + 1;
    }
  }
  return at;
}

// The length of the line break that begins the text: two for CR LF, one for a CR or an LF alone,
// and none at the end of the text.
std::size_t break_length(std::string_view text) {
  if (text.starts_with("\r\n")) {
    return 2;
  }
  return text.empty() ? 0 : 1;
}

// The record that begins the text, which begins on the line given; line moves on past its line
// breaks.
Record record_of(std::string_view text, char delimiter, std::size_t& line) {
  Record r;
  r.line = line;
  std::string field;
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') {
      at = read_quoted(text, at, field, line);
      continue;
    }
    if (c == delimiter) {
      r.fields.push_back(std::exchange(field, ""));
      r.raw.emplace_back(text.substr(start, at - start));
      start = at + 1;
    } else if (c == '\n' || c == '\r') {
      break;
    } else {
      field += c;
    }
    at++;
  }
  r.fields.push_back(field);
  r.raw.emplace_back(text.substr(start, at - start));
  r.text = text.substr(0, at);
  r.ending = text.substr(at, break_length(text.substr(at)));
  line += r.ending.empty() ? 0 : 1;
  return r;
}

// The records of a CSV file with the delimiter given; a quoted field may hold the delimiter, a
// doubled quote and line breaks.
std::vector<Record> records_of(std::string_view text, char delimiter) {
  std::vector<Record> records;
  std::size_t line = 1;
  while (!text.empty()) {
    Record r = record_of(text, delimiter, line);
    text.remove_prefix(r.text.size() + r.ending.size());
    records.push_back(std::move(r));
  }
  return records;
}

std::string_view platform_name(Platform platform) {
  switch (platform) {
    case Platform::kMoodle:
      return "Moodle";
    case Platform::kCanvas:
      return "Canvas";
    case Platform::kBrightspace:
      return "Brightspace";
    case Platform::kBlackboard:
      return "Blackboard";
  }
  return "";
}

// What the file is said to be where it is not.
std::string kind_of(Platform platform) {
  switch (platform) {
    case Platform::kMoodle:
      return "a Moodle grading worksheet";
    case Platform::kCanvas:
      return "a Canvas gradebook export";
    case Platform::kBrightspace:
      return "a Brightspace grades export";
    case Platform::kBlackboard:
      return "a Blackboard Grade Center download";
  }
  return "";
}

// The file to import: the gradebook's name with "-graded" before its ending, which is kept where
// it is one a platform reads (.csv, .tsv, .txt, .xls), and is .csv otherwise.
std::string import_name(const std::string& path) {
  const std::string ending = path.size() > 4 ? lower(path.substr(path.size() - 4)) : "";
  if (is_one_of(ending, std::array<std::string_view, 4>{".csv", ".tsv", ".txt", ".xls"})) {
    return path.substr(0, path.size() - 4) + "-graded" + path.substr(path.size() - 4);
  }
  return path + "-graded.csv";
}

// UTF-16 as UTF-8, or nullopt where it is not UTF-16.
std::optional<std::string> from_utf16(std::string_view bytes, bool big) {
  if (bytes.size() % 2 != 0) {
    return std::nullopt;
  }
  const auto unit = [&](std::size_t at) {
    const auto a = static_cast<unsigned char>(bytes[at]);
    const auto b = static_cast<unsigned char>(bytes[at + 1]);
    return big ? (unsigned{a} << 8 | b) : (unsigned{b} << 8 | a);
  };
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); at += 2) {
    unsigned code = unit(at);
    if (code >= 0xdc00 && code <= 0xdfff) {
      return std::nullopt;
    }
    if (code >= 0xd800 && code <= 0xdbff) {
      if (at + 3 >= bytes.size() || unit(at + 2) < 0xdc00 || unit(at + 2) > 0xdfff) {
        return std::nullopt;
      }
      code = 0x10000 + ((code - 0xd800) << 10) + (unit(at + 2) - 0xdc00);
      at += 2;
    }
    if (code < 0x80) {
      text += static_cast<char>(code);
    } else if (code < 0x800) {
      text += static_cast<char>(0xc0 | code >> 6);
      text += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
      text += static_cast<char>(0xe0 | code >> 12);
      text += static_cast<char>(0x80 | (code >> 6 & 0x3f));
      text += static_cast<char>(0x80 | (code & 0x3f));
    } else {
      text += static_cast<char>(0xf0 | code >> 18);
      text += static_cast<char>(0x80 | (code >> 12 & 0x3f));
      text += static_cast<char>(0x80 | (code >> 6 & 0x3f));
      text += static_cast<char>(0x80 | (code & 0x3f));
    }
  }
  return text;
}

// UTF-8 as UTF-16, little-endian, with its byte-order mark; a byte that is not UTF-8 becomes
// U+FFFD.
std::string to_utf16(std::string_view text) {
  std::string bytes = "\xFF\xFE";
  const auto put = [&](unsigned unit) {
    bytes += static_cast<char>(unit & 0xff);
    bytes += static_cast<char>(unit >> 8);
  };
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8_length(text, at);
    const auto byte = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(text[at + k])); };
    unsigned code = 0xfffd;
    if (length == 1) {
      code = byte(0);
    } else if (length == 2) {
      code = (byte(0) & 0x1f) << 6 | (byte(1) & 0x3f);
    } else if (length == 3) {
      code = (byte(0) & 0x0f) << 12 | (byte(1) & 0x3f) << 6 | (byte(2) & 0x3f);
    } else if (length == 4) {
      code = (byte(0) & 0x07) << 18 | (byte(1) & 0x3f) << 12 | (byte(2) & 0x3f) << 6 | (byte(3) & 0x3f);
    }
    if (code >= 0x10000) {
      put(0xd800 + ((code - 0x10000) >> 10));
      put(0xdc00 + ((code - 0x10000) & 0x3ff));
    } else {
      put(code);
    }
    at += std::max<std::size_t>(length, 1);
  }
  return bytes;
}

const std::vector<std::string>& header_of(const Gradebook& g) { return g.records.at(0).fields; }

std::optional<std::size_t> column_named(const Gradebook& g, std::initializer_list<std::string_view> names) {
  const std::vector<std::string>& header = header_of(g);
  for (std::size_t k = 0; k < header.size(); k++) {
    if (std::find(names.begin(), names.end(), trimmed(header[k])) != names.end()) {
      return k;
    }
  }
  return std::nullopt;
}

bool has(const std::vector<std::string>& fields, std::size_t k, std::string_view text) {
  return k < fields.size() && fields[k].find(text) != std::string::npos;
}

// A number as a gradebook writes it, with a decimal point or a decimal comma, or nullopt.
std::optional<double> points_of(std::string_view text) {
  std::string number(trimmed(text));
  std::replace(number.begin(), number.end(), ',', '.');
  char* end = nullptr;
  const double value = std::strtod(number.c_str(), &end);
  if (number.empty() || end != number.c_str() + number.size() || !(value >= 0) || value > 1e9) {
    return std::nullopt;
  }
  return value;
}

// A column that may be graded: its header, the title a teacher knows it by, its platform's id
// (where it has one), and its points possible (where the header says them).
struct Column {
  std::size_t at = 0;
  std::string title;
  std::string id;
  std::optional<double> points;
};

// Whether the text is a platform's id: digits, at least one.
bool is_id(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Appends to the list each column of the names given that the header has, in the order of the
// names.
void add_columns(const Gradebook& g, std::initializer_list<std::string_view> names, std::vector<std::size_t>& list) {
  for (const std::string_view name : names) {
    if (const auto at = column_named(g, {name})) {
      list.push_back(*at);
    }
  }
}

// Moodle's worksheet: a participant is found by their identifier, and the grade, the maximum
// grade and the time of the last grading must be there; the feedback comments and the full name
// are filled in and shown where the worksheet has them.
std::string identify_moodle(Gradebook& g) {
  const auto identifier = column_named(g, {"Identifier"});
  const auto grade = column_named(g, {"Grade"});
  const auto maximum = column_named(g, {"Maximum Grade", "Maximum grade"});
  const auto modified = column_named(g, {"Last modified (grade)"});
  for (const auto& [found, name] :
       {std::pair{identifier, "Identifier"}, std::pair{grade, "Grade"}, std::pair{maximum, "Maximum Grade"},
        std::pair{modified, "Last modified (grade)"}}) {
    if (!found) {
      return std::string("it has no \"") + name + "\" column";
    }
  }
  g.key = *identifier;
  g.grade = *grade;
  g.maximum = maximum;
  g.comments = column_named(g, {"Feedback comments"});
  add_columns(g, {"Full name"}, g.names);
  return "";
}

// Canvas's students' columns, which its importer needs and the import keeps: Student and ID (or
// LastName, FirstName and ID), then the SIS ids, then Section. They are kept as the first columns
// of the import, so that the assignments begin where they end.
std::string identify_canvas_students(Gradebook& g) {
  const std::vector<std::string>& h = header_of(g);
  std::size_t o = 0;
  if (h.size() > 3 && trimmed(h[0]) == "LastName" && trimmed(h[1]) == "FirstName" && has(h, 2, "ID")) {
    o = 1;
    g.names = {1, 0};
  } else if (h.size() > 3 && has(h, 0, "Student") && has(h, 1, "ID")) {
    g.names = {0};
  } else {
    return "its first row does not begin with \"Student\" and \"ID\"";
  }
  g.key = 1 + o;
  std::size_t n = 3 + o;
  if (has(h, 2 + o, "SIS Login ID")) {
    n = 4 + o;
  } else if (has(h, 2 + o, "SIS User ID") && has(h, 3 + o, "SIS Login ID")) {
    n = 5 + o;
    n += has(h, n - 1, "Integration ID") ? 1 : 0;
    n += has(h, n - 1, "Root Account") ? 1 : 0;
  }
  if (!has(h, n - 1, "Section")) {
    return "its students' columns do not end with \"Section\"";
  }
  for (std::size_t k = 0; k < n; k++) {
    g.kept.push_back(k);
  }
  return "";
}

// Canvas's "Points Possible" row, the first there is, where the export has one.
std::optional<std::size_t> points_row_of(const Gradebook& g) {
  for (std::size_t k = 1; k < g.records.size(); k++) {
    if (has(g.records[k].fields, 0, "Points Possible")) {
      return k;
    }
  }
  return std::nullopt;
}

// The Canvas assignment of column k, or nullopt where the column is no assignment's, or one that
// cannot be graded. An assignment's column is "Title (id)"; the totals are dropped by Canvas's
// importer as it drops them, by a part of their names, and so is a column "read only".
std::optional<Column> canvas_column(const Gradebook& g, std::size_t k) {
  constexpr std::array<std::string_view, 9> kTotals = {"Current Score",  "Current Points", "Current Grade",
                                                       "Final Score",    "Final Points",   "Final Grade",
                                                       "Override Score", "Override Grade", "Override Status"};
  const std::vector<std::string>& h = header_of(g);
  const std::string_view title = trimmed(h[k]);
  const std::size_t open = title.rfind(" (");
  if (!title.ends_with(')') || open == std::string_view::npos || open == 0 ||
      std::any_of(kTotals.begin(), kTotals.end(), [&](std::string_view t) { return has(h, k, t); })) {
    return std::nullopt;
  }
  const std::string_view id = title.substr(open + 2, title.size() - open - 3);
  if (!is_id(id)) {
    return std::nullopt;
  }
  Column c{k, std::string(title.substr(0, open)), std::string(id), std::nullopt};
  if (g.points_row && k < g.records[*g.points_row].fields.size()) {
    c.points = points_of(g.records[*g.points_row].fields[k]);
    if (has(g.records[*g.points_row].fields, k, "read only")) {
      return std::nullopt;
    }
  }
  return c;
}

std::string identify_canvas(Gradebook& g, std::vector<Column>& columns) {
  if (std::string fault = identify_canvas_students(g); !fault.empty()) {
    return fault;
  }
  g.points_row = points_row_of(g);
  for (std::size_t k = g.kept.size(); k < header_of(g).size(); k++) {
    if (auto c = canvas_column(g, k)) {
      columns.push_back(std::move(*c));
    }
  }
  return "";
}

// The Brightspace grade item of column k, or nullopt: "<item> Points Grade", with
// "<Numeric MaxPoints:10 ...>" after it in an export.
std::optional<Column> brightspace_column(const Gradebook& g, std::size_t k) {
  const std::string_view header = trimmed(header_of(g)[k]);
  const std::size_t at = header.find(" Points Grade");
  if (at == std::string_view::npos || at == 0) {
    return std::nullopt;
  }
  Column c{k, std::string(header.substr(0, at)), "", std::nullopt};
  const std::size_t most = header.find("MaxPoints:", at);
  if (most != std::string_view::npos) {
    const std::string_view rest = header.substr(most + 10);
    c.points = points_of(rest.substr(0, rest.find_first_of(" >")));
  }
  return c;
}

// Brightspace's export: a student is found by their username, or their OrgDefinedId where it has
// no usernames, and the import keeps both where it has both.
std::string identify_brightspace(Gradebook& g, std::vector<Column>& columns) {
  const auto org = column_named(g, {"OrgDefinedId"});
  const auto user = column_named(g, {"Username"});
  if (!org && !user) {
    return "it has neither an \"OrgDefinedId\" nor a \"Username\" column";
  }
  g.key = user ? *user : *org;
  if (user && org) {
    g.other_key = *org;
    g.kept = {*org, *user};
  } else {
    g.kept = {g.key};
  }
  add_columns(g, {"First Name", "Last Name"}, g.names);
  for (std::size_t k = 0; k < header_of(g).size(); k++) {
    if (auto c = brightspace_column(g, k)) {
      columns.push_back(std::move(*c));
    }
  }
  return "";
}

// The Blackboard column k, or nullopt: "<name> [Total Pts: 10 Score] |5002"; a total is
// "[Total Pts: up to 30 ...]" and is worked out by Blackboard itself.
std::optional<Column> blackboard_column(const Gradebook& g, std::size_t k) {
  const std::string_view header = trimmed(header_of(g)[k]);
  const std::size_t bar = header.rfind('|');
  const std::size_t pts = header.find("[Total Pts:");
  if (bar == std::string_view::npos || pts == std::string_view::npos || pts > bar) {
    return std::nullopt;
  }
  const std::string_view id = header.substr(bar + 1);
  const std::string_view rest = trimmed(header.substr(pts + 11));
  if (!is_id(id) || rest.starts_with("up to")) {
    return std::nullopt;
  }
  Column c{k, std::string(trimmed(header.substr(0, pts))), std::string(id), std::nullopt};
  c.points = points_of(rest.substr(0, rest.find_first_of(" ]")));
  return c;
}

// Blackboard's Grade Center: a student is found by their username, and the import keeps their
// last and first names before it.
std::string identify_blackboard(Gradebook& g, std::vector<Column>& columns) {
  const auto user = column_named(g, {"Username"});
  if (!user) {
    return "it has no \"Username\" column";
  }
  g.key = *user;
  add_columns(g, {"First Name", "Last Name"}, g.names);
  add_columns(g, {"Last Name", "First Name"}, g.kept);
  g.kept.push_back(*user);
  for (std::size_t k = 0; k < header_of(g).size(); k++) {
    if (auto c = blackboard_column(g, k)) {
      columns.push_back(std::move(*c));
    }
  }
  return "";
}

// The columns the header's identification leaves to be graded, for each platform; empty with
// the reason where the header is not the platform's.
std::string identify(Gradebook& g, std::vector<Column>& columns) {
  switch (g.platform) {
    case Platform::kMoodle:
      return identify_moodle(g);
    case Platform::kCanvas:
      return identify_canvas(g, columns);
    case Platform::kBrightspace:
      return identify_brightspace(g, columns);
    case Platform::kBlackboard:
      return identify_blackboard(g, columns);
  }
  return "";
}

// A column's header as a message quotes it.
std::string header_text(const Gradebook& g, const Column& c) { return std::string(trimmed(header_of(g)[c.at])); }

// The columns' headers, each in quotes, between commas.
std::string headers_text(const Gradebook& g, const std::vector<Column>& columns) {
  std::string all;
  for (const Column& c : columns) {
    all += (all.empty() ? "\"" : ", \"") + header_text(g, c) + "\"";
  }
  return all;
}

// The column the teacher named, by its header, its title or its id, or the only one there is; a
// name that picks no column or several, and several columns with no name, fail with what to name.
Column picked_column(const Gradebook& g, const std::vector<Column>& columns, std::string_view name) {
  const std::string what = g.platform == Platform::kCanvas ? "assignment" : "grade";
  if (columns.empty()) {
    fail(g.in + ": it has no " + what + " column to grade");
  }
  if (name.empty()) {
    if (columns.size() > 1) {
      fail(g.in + ": it has " + counted(columns.size(), what + " column") + ", " + headers_text(g, columns) +
           ": name one with --gradebook-column");
    }
    return columns[0];
  }
  std::vector<Column> chosen;
  std::copy_if(columns.begin(), columns.end(), std::back_inserter(chosen), [&](const Column& c) {
    return trimmed(header_of(g)[c.at]) == name || c.title == name || (!c.id.empty() && c.id == name);
  });
  if (chosen.empty()) {
    fail(g.in + ": it has no " + what + " column \"" + std::string(name) + "\"; its " + what + " columns are " +
         headers_text(g, columns));
  }
  if (chosen.size() > 1) {
    fail(g.in + ": \"" + std::string(name) + "\" names " + counted(chosen.size(), what + " column") +
         "; name one by its header" + (chosen[0].id.empty() ? "" : " or its id"));
  }
  return chosen[0];
}

// Where a platform's gradebook says a column's points possible, as a message tells it.
std::string_view points_place(Platform platform) {
  switch (platform) {
    case Platform::kCanvas:
      return " (a row \"Points Possible\")";
    case Platform::kBrightspace:
      return " (\"MaxPoints:\" in its header)";
    case Platform::kMoodle:
    case Platform::kBlackboard:
      break;
  }
  return " (\"Total Pts:\" in its header)";
}

// The column to grade, which the import keeps, with Brightspace's end-of-line column after it.
void choose_column(Gradebook& g, const std::vector<Column>& columns, std::string_view name) {
  if (g.platform == Platform::kMoodle) {
    return;  // a worksheet is one assignment's, with one grade column
  }
  const Column c = picked_column(g, columns, name);
  if (!c.points) {
    fail(g.in + ": column \"" + header_text(g, c) + "\" does not say its points possible" +
         std::string(points_place(g.platform)));
  }
  g.grade = c.at;
  g.points = *c.points;
  g.kept.push_back(c.at);
  if (g.platform == Platform::kBrightspace) {
    add_columns(g, {"End-of-Line Indicator"}, g.kept);
  }
}

// A student's key in a row: Moodle's participant number after "Participant", Canvas's user id,
// Brightspace's username or OrgDefinedId without the "#" that keeps a spreadsheet from reading
// it as a number, Blackboard's username; empty where the row is no student's.
std::string key_in(const Gradebook& g, const Record& r, std::size_t column) {
  if (column >= r.fields.size()) {
    return "";
  }
  std::string_view key = trimmed(r.fields[column]);
  if (g.platform == Platform::kMoodle) {
    constexpr std::string_view kParticipant = "Participant";
    if (!key.starts_with(kParticipant) || r.fields.size() != header_of(g).size()) {
      return "";
    }
    key = trimmed(key.substr(kParticipant.size()));
  }
  if (g.platform == Platform::kBrightspace && key.starts_with('#')) {
    key = trimmed(key.substr(1));
  }
  return std::string(key);
}

// Every student's row, found by their key; a key listed twice is refused, since the platform would
// take one of the rows, and the grader cannot know which.
void index_rows(Gradebook& g) {
  const auto index = [&](std::map<std::string, std::size_t>& rows, std::size_t k, std::size_t column) {
    const std::string key = key_in(g, g.records[k], column);
    if (key.empty()) {
      return false;
    }
    const auto [it, added] = rows.try_emplace(key, k);
    if (!added) {
      const std::string who = g.platform == Platform::kMoodle ? std::string(trimmed(g.records[k].fields[column]))
                                                              : std::string(trimmed(header_of(g)[column])) + " " + key;
      fail(g.in + ", line " + std::to_string(g.records[k].line) + ": it lists " + who + " a second time, after line " +
           std::to_string(g.records[it->second].line) + "; leave one row of theirs");
    }
    return true;
  };
  for (std::size_t k = 1; k < g.records.size(); k++) {
    if (g.points_row == k) {
      continue;
    }
    const bool keyed = index(g.rows, k, g.key);
    const bool other = g.other_key && index(g.others, k, *g.other_key);
    if (keyed || other) {
      g.listed.push_back(k);
    }
  }
}

// Whether the records' field counts agree, as those of a file with the right delimiter do.
bool even(const std::vector<Record>& records) {
  for (std::size_t k = 1; k < std::min<std::size_t>(records.size(), 3); k++) {
    if (records[k].fields.size() != records[0].fields.size()) {
      return false;
    }
  }
  return true;
}

// Takes the gradebook's encoding off its text: UTF-16 is read as UTF-8, and a UTF-8 byte-order mark
// is set aside; either is put back when the file to import is written.
void take_encoding(Gradebook& g, std::string& text) {
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
    const auto utf8 = from_utf16(std::string_view(text).substr(2), text[0] == '\xFE');
    if (!utf8) {
      fail(g.in + ": not " + kind_of(g.platform) + ": it begins as UTF-16 and is not");
    }
    text = *utf8;
    g.utf16 = true;
  } else if (text.starts_with(kByteOrderMark)) {
    g.bom = kByteOrderMark;
    text.erase(0, kByteOrderMark.size());
  }
}

// The gradebook read with its delimiter, and the columns it leaves to be graded. The delimiter is
// the one whose header the platform's reader takes, and the comma before the others; among those,
// one that gives the first rows as many fields each. A text that no delimiter makes the platform's
// fails with the reason the first one gave.
std::pair<Gradebook, std::vector<Column>> delimited(const Gradebook& g, const std::string& text) {
  std::string why;
  std::optional<std::pair<Gradebook, std::vector<Column>>> taken;
  for (const char delimiter : {',', ';', '\t'}) {
    Gradebook tried = g;
    tried.delimiter = delimiter;
    tried.records = records_of(text, delimiter);
    std::vector<Column> columns;
    const std::string fault = identify(tried, columns);
    if (!fault.empty()) {
      why = why.empty() ? fault : why;
    } else if (!taken || even(tried.records)) {
      const bool settled = even(tried.records);
      taken.emplace(std::move(tried), std::move(columns));
      if (settled) {
        break;
      }
    }
  }
  if (!taken) {
    fail(g.in + ": not " + kind_of(g.platform) + ": " + why);
  }
  return std::move(*taken);
}

Gradebook gradebook_of(const Exported& exported) {
  Gradebook g;
  g.platform = exported.platform;
  g.in = exported.path;
  g.out = import_name(g.in);
  std::string text = exported.text;
  take_encoding(g, text);
  if (trimmed(text).empty()) {
    fail(g.in + ": not " + kind_of(g.platform) + ": it is empty");
  }
  auto taken = delimited(g, text);
  choose_column(taken.first, taken.second, exported.column);
  index_rows(taken.first);
  return std::move(taken.first);
}

// The student's row: found by their ID (Moodle's participant number, Canvas's user id, the login
// of GitHub Classroom) or, for Brightspace and Blackboard, by the name of their entry of a plain
// folder, their username, with a source or program ending passed over.
std::optional<std::size_t> row_of(const Gradebook& g, const Student& s) {
  std::vector<std::string> keys;
  if (!s.id.empty()) {
    keys.push_back(s.id);
  } else if (g.platform == Platform::kBrightspace || g.platform == Platform::kBlackboard) {
    keys.push_back(s.name);
    const std::size_t dot = s.name.rfind('.');
    if (dot != std::string::npos && dot > 0 &&
        is_one_of(s.name.substr(dot),
                  std::array<std::string_view, 7>{".c", ".cpp", ".cc", ".cxx", ".c++", ".C", ".sh"})) {
      keys.push_back(s.name.substr(0, dot));
    }
  }
  for (const std::string& key : keys) {
    for (const auto* rows : {&g.rows, &g.others}) {
      if (const auto it = rows->find(key); it != rows->end()) {
        return it->second;
      }
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Writing the file to import
// ---------------------------------------------------------------------------------------------

// A score as the platforms read it: the share of cases passed of the points, to two decimals,
// with a decimal point and no thousands separator.
std::string score_text(double points, std::size_t passed, std::size_t total) {
  std::array<char, 48> text{};
  std::snprintf(text.data(), text.size(), "%.2f",
                points * static_cast<double>(passed) / static_cast<double>(std::max<std::size_t>(total, 1)));
  return text.data();
}

// Feedback as Moodle shows it, HTML: the count, and each case failed with what went wrong, or a
// hidden case's fail message alone.
std::string moodle_feedback(const std::vector<Case>& cases, const Result& r) {
  std::string text = std::to_string(passed_of(r)) + " of " + counted(cases.size(), "case") + " passed.";
  if (!r.refusal.empty()) {
    text += " No case ran: " + escaped(r.refusal, false);
  }
  for (std::size_t k = 0; r.refusal.empty() && k < cases.size(); k++) {
    if (!r.faults[k].empty()) {
      const std::string fault = shown_fault(cases[k], r.faults[k]);
      text += " Failed \"" + escaped(cases[k].name, false) + "\"" + (fault.empty() ? "" : ": " + fault);
      text += fault.ends_with('.') || fault.ends_with('!') || fault.ends_with('?') ? "" : ".";
    }
  }
  std::string html;
  for (const char c : text) {
    html += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
  }
  return html;
}

std::string quoted_record(const std::vector<std::string>& fields, char delimiter) {
  std::string text;
  for (std::size_t k = 0; k < fields.size(); k++) {
    if (k > 0) {
      text += delimiter;
    }
    text += quoted_field(fields[k]);
  }
  return text;
}

// The kept columns of a record: as they stood, byte for byte, or for Blackboard each in quotes, as
// its uploads ask of a comma-delimited file; the graded column holds the score where one is given.
std::string kept_record(const Gradebook& g, const Record& r, const std::optional<std::string>& score) {
  std::vector<std::string> fields;
  for (const std::size_t k : g.kept) {
    const bool graded = k == g.grade && score;
    const std::vector<std::string>& from = g.platform == Platform::kBlackboard ? r.fields : r.raw;
    fields.push_back(graded ? *score : k < from.size() ? from[k] : "");
  }
  if (g.platform == Platform::kBlackboard) {
    return quoted_record(fields, g.delimiter);
  }
  std::string text;
  for (std::size_t k = 0; k < fields.size(); k++) {
    text += (k == 0 ? "" : std::string(1, g.delimiter)) + fields[k];
  }
  return text;
}

// The file to import. Moodle's worksheet is given back whole, each graded participant's row
// filled in and every other row as it was. The others hold the columns their importers need, the
// graded one, and a row for each student graded: a student left out keeps their grade, where a
// blank cell could clear it.
std::string import_text(const Gradebook& g, const std::map<std::size_t, Mark>& marks, std::size_t total) {
  std::string text = g.platform == Platform::kCanvas ? "" : g.bom;
  if (g.platform == Platform::kMoodle) {
    for (std::size_t k = 0; k < g.records.size(); k++) {
      const Record& r = g.records[k];
      const auto it = marks.find(k);
      if (it == marks.end() || k == 0) {
        text += r.text + r.ending;
        continue;
      }
      std::vector<std::string> fields = r.fields;
      fields[g.grade] = score_text(points_of(fields[*g.maximum]).value_or(0), it->second.passed, total);
      if (g.comments) {
        fields[*g.comments] = it->second.comment;
      }
      text += quoted_record(fields, g.delimiter) + r.ending;
    }
  } else {
    const std::string ending = g.records[0].ending.empty() ? "\n" : g.records[0].ending;
    text += kept_record(g, g.records[0], std::nullopt) + ending;
    if (g.points_row) {
      text += kept_record(g, g.records[*g.points_row], std::nullopt) + ending;
    }
    for (const std::size_t k : g.listed) {
      if (const auto it = marks.find(k); it != marks.end()) {
        text += kept_record(g, g.records[k], score_text(g.points, it->second.passed, total)) + ending;
      }
    }
  }
  return g.utf16 ? to_utf16(text) : text;
}

// The name of a student whom the gradebook lists and the download does not hold: their name as
// the gradebook gives it, with their key, or where it gives none, their key column as it stands.
std::string absent_name(const Gradebook& g, const Record& r, const std::string& key) {
  std::string name;
  for (const std::size_t at : g.names) {
    const std::string_view part = at < r.fields.size() ? trimmed(r.fields[at]) : "";
    name += std::string(name.empty() || part.empty() ? "" : " ") + std::string(part);
  }
  if (name.empty()) {
    return std::string(trimmed(r.fields[g.key]));
  }
  return name.append(" (").append(key).append(")");
}

// The students whom the gradebook lists and the download does not hold, each with a line and a
// row that say so; the file to import leaves their grades as they are.
void add_absent(std::vector<Student>& students, const Gradebook& g) {
  std::set<std::size_t> found;
  for (const Student& s : students) {
    if (const auto row = row_of(g, s)) {
      found.insert(*row);
    }
  }
  for (const std::size_t k : g.listed) {
    if (found.contains(k)) {
      continue;
    }
    const Record& r = g.records[k];
    std::string key = key_in(g, r, g.key);
    if (key.empty() && g.other_key) {
      key = key_in(g, r, *g.other_key);
    }
    Student absent;
    absent.name = absent_name(g, r, key);
    absent.id = key;
    absent.handed_in = false;
    absent.submission.refusal = "nothing submitted: the download holds nothing of theirs";
    students.push_back(std::move(absent));
  }
  std::sort(students.begin(), students.end(), [](const Student& a, const Student& b) { return a.name < b.name; });
}

}  // namespace grade
