// The cases file, read as VPL's checkers read it, and the variation asked for.

#include "grade.h"

namespace grade {

// Every word that VPL's checkers (the older vpl_evaluate.cpp and the newer one) read as a
// statement: the letters before a line's first "=", in lower case. A line that begins with one
// ends an input or an output; the page's writer refuses any line of text that would.
constexpr std::array<std::string_view, 23> kVplStatements = {"case",
                                                             "input",
                                                             "inputend",
                                                             "output",
                                                             "outputend",
                                                             "gradereduction",
                                                             "failmessage",
                                                             "failoutputmessage",
                                                             "passmessage",
                                                             "timeoutmessage",
                                                             "failexitcodemessage",
                                                             "programtorun",
                                                             "programarguments",
                                                             "expectedexitcode",
                                                             "variation",
                                                             "timelimit",
                                                             "multilineend",
                                                             "finalreportmessage",
                                                             "casetitleformat",
                                                             "failmark",
                                                             "passmark",
                                                             "errormark",
                                                             "timeoutmark"};

// The statements that say only what a student is shown, which do not change what passes. The fail
// message is kept, since VPL then shows a student the case's name and that message alone; the
// others the grader passes over.
constexpr std::array<std::string_view, 4> kOtherMessages = {"failoutputmessage", "passmessage", "timeoutmessage",
                                                            "failexitcodemessage"};

// The statement a line begins, as VPL reads one, or an empty text for a line of text.
std::string statement_of(std::string_view line) {
  const std::size_t at = line.find('=');
  std::string name;
  if (at == std::string_view::npos) {
    return name;
  }
  for (const char c : line.substr(0, at)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      name += static_cast<char>(c | 0x20);
    }
  }
  return is_one_of(name, kVplStatements) ? name : std::string();
}

// Reads a cases file line by line: "case = NAME" starts a case, "input =" and "output =" take the
// text that follows up to the next statement, "expected exit code = N" asks for the status |N|.
// Each case takes each of them once; anything the grader could not check as VPL would is refused,
// with the file and the line.
class CasesReader {
 public:
  explicit CasesReader(std::string path) : path_(std::move(path)) {}

  std::vector<Case> read(std::string_view text) {
    if (text.starts_with(kByteOrderMark)) {
      text.remove_prefix(kByteOrderMark.size());
    }
    if (trimmed(text).empty()) {
      fail(path_ + ": it holds no case: it is empty");
    }
    while (!text.empty()) {
      const std::size_t end = std::min(text.find('\n'), text.size());
      std::string_view line = text.substr(0, end);
      text.remove_prefix(std::min(text.size(), end + 1));
      if (line.ends_with('\r')) {
        line.remove_suffix(1);
      }
      line_++;
      take(line);
    }
    finish();
    return std::move(cases_);
  }

 private:
  [[noreturn]] void refuse(const std::string& why) const {
    fail(path_ + ", line " + std::to_string(line_) + ": " + why);
  }

  void take(std::string_view line) {
    const std::string statement = statement_of(line);
    if (open_ != nullptr && statement.empty()) {
      *open_ += line;
      *open_ += '\n';
      return;
    }
    open_ = nullptr;
    if (statement.empty()) {
      if (!trimmed(line).empty() && !trimmed(line).starts_with('#')) {
        refuse("a line of text outside an input or an output: \"" + std::string(trimmed(line)) + "\"");
      }
      return;
    }
    const std::string_view value = line.substr(line.find('=') + 1);
    if (statement == "case") {
      if (trimmed(value).empty()) {
        refuse("a case needs a name after \"case =\"");
      }
      cases_.emplace_back();
      cases_.back().name = trimmed(value);
      seen_.clear();
      return;
    }
    if (cases_.empty()) {
      refuse("\"" + std::string(trimmed(line.substr(0, line.find('=')))) +
             " =\" stands before the first \"case =\" line; the grader takes no statement for every case");
    }
    take_statement(statement, value);
  }

  void take_statement(const std::string& statement, std::string_view value) {
    if (is_one_of(statement, kOtherMessages)) {
      return;  // what a student is shown; it changes nothing that passes
    }
    if (statement != "input" && statement != "output" && statement != "expectedexitcode" && statement != "variation" &&
        statement != "failmessage") {
      refuse(
          "the grader compares outputs as exact text and takes only case, input, output, expected exit code, "
          "variation and the messages; it cannot do what \"" +
          statement + "\" asks as VPL would");
    }
    if (seen_.find(statement) != std::string::npos) {
      refuse("a second \"" + statement + "\" in case \"" + cases_.back().name +
             "\": VPL's checkers would not agree on which counts");
    }
    seen_ += statement + " ";
    Case& c = cases_.back();
    if (statement == "failmessage") {
      c.fail_message = trimmed(value);
      return;
    }
    if (statement == "variation") {
      c.variation = lower(trimmed(value));
      return;
    }
    if (statement == "expectedexitcode") {
      const auto code = number_of(trimmed(value), -255, 255);
      if (!code) {
        refuse("an expected exit code is a whole number from -255 to 255, not \"" + std::string(trimmed(value)) + "\"");
      }
      c.status = static_cast<int>(*code < 0 ? -*code : *code);
      return;
    }
    std::string& into = statement == "input" ? c.input : c.output;
    into = value.starts_with(' ') ? value.substr(1) : value;
    into += '\n';
    open_ = &into;
  }

  // The output is the text between its double quotes, as VPL takes an exact text.
  void finish() {
    if (cases_.empty()) {
      fail(path_ + ": it holds no case: no line begins with \"case =\"");
    }
    for (Case& c : cases_) {
      const std::string_view quoted = trimmed(c.output);
      if (quoted.size() < 2 || !quoted.starts_with('"') || !quoted.ends_with('"')) {
        fail(path_ + ": case \"" + c.name + "\": its output must stand in double quotes, as exact text");
      }
      c.output = quoted.substr(1, quoted.size() - 2);
    }
  }

  std::string path_;
  std::size_t line_ = 0;
  std::vector<Case> cases_;
  std::string* open_ = nullptr;  // the input or output that lines of text go on
  std::string seen_;             // the statements of the case so far
};

// The cases that count for the variation asked for: those of that variation and those of none. A
// file whose cases have variations needs one named, since VPL gives each student a variation of
// their own and the grader cannot know whose is whose.
std::vector<Case> cases_for(std::vector<Case> cases, const Options& options) {
  std::vector<std::string> variations;  // in the order of the file
  std::set<std::string> seen;
  for (const Case& c : cases) {
    if (!c.variation.empty() && seen.insert(c.variation).second) {
      variations.push_back(c.variation);
    }
  }
  const std::string variation = lower(options.variation);
  if (variations.empty() && variation.empty()) {
    return cases;
  }
  if (!seen.contains(variation)) {
    constexpr std::size_t kNamed = 10;
    std::string names;
    for (std::size_t k = 0; k < std::min(variations.size(), kNamed); k++) {
      names += (k == 0 ? "" : ", ") + variations[k];
    }
    if (variations.size() > kNamed) {
      names += " and " + std::to_string(variations.size() - kNamed) + " more";
    }
    fail(options.cases + ": " +
         (variations.empty()       ? "it has no variations"
          : variations.size() == 1 ? "its cases are for the variation " + names
                                   : "its cases are for the variations " + names) +
         (variation.empty() ? ": name one with --variation" : ", not " + variation));
  }
  std::erase_if(cases, [&](const Case& c) { return !c.variation.empty() && c.variation != variation; });
  return cases;
}

std::vector<Case> cases_of(const std::string& path, std::string_view text) { return CasesReader(path).read(text); }

}  // namespace grade
