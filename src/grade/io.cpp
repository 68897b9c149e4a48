// Writing and reading the grader's files, every write checked; the scratch folder, removed on
// every way out; and text as a teacher reads it on one line.

#include "grade.h"

namespace grade {

// The grader's own scratch folder (built programs, and the runs' folders without a sandbox),
// removed on every way out.
std::string g_scratch;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

void remove_tree(const std::string& path) {
  if (path.empty()) {
    return;
  }
  std::error_code error;
  // A run may have taken its own rights away from a folder it made: they are given back first.
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
  }
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(path, error);
}

void clean_up() {
  remove_cgroups();
  remove_tree(g_scratch);
  g_scratch.clear();
}

// Writes the whole text; false when a write fails, with errno saying why.
bool write_fully(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void tell(std::string_view text) {
  const std::string line = std::string(kName) + ": " + std::string(text) + "\n";
  if (!write_fully(STDERR_FILENO, line)) {
    // Nothing is left to tell it to.
  }
}

// Ends the grader on an error that leaves it nothing to grade: status 2, the scratch removed.
[[noreturn]] void fail(std::string_view why) {
  tell(why);
  clean_up();
  std::exit(2);
}

// A usage error: the message, and where to read more.
[[noreturn]] void usage_error(std::string_view why) {
  tell(std::string(why) + "\nTry '" + std::string(kName) + " --help', or see man " + std::string(kName) + ".");
  std::exit(2);
}

// Writes the text; a failed write ends the grader, since a report that does not reach its reader
// is no report.
void write_all(const Target& to, std::string_view text) {
  if (!write_fully(to.fd, text)) {
    fail("cannot write " + to.name + ": " + std::strerror(errno));
  }
}

void say(std::string_view text) { write_all(Target{STDOUT_FILENO, "standard output"}, text); }

std::string error_text(int error) { return std::strerror(error); }

std::string lower(std::string_view text) {
  std::string low(text);
  std::transform(low.begin(), low.end(), low.begin(),
                 [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c); });
  return low;
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// The whole of a file, or the reason it cannot be read.
std::optional<std::string> contents_of(const std::string& path, std::string& why) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = error_text(errno);
    return std::nullopt;
  }
  return contents_of(fd, why);
}

// The rest of an open file, which is then closed, or the reason it cannot be read.
std::optional<std::string> contents_of(int fd, std::string& why) {
  std::string text;
  std::array<char, 65536> block{};
  for (;;) {
    const ssize_t n = read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      why = error_text(errno);
      close(fd);
      return std::nullopt;
    }
    if (n == 0) {
      break;
    }
    text.append(block.data(), static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

std::string contents_or_fail(const std::string& path) {
  std::string why;
  const auto text = contents_of(path, why);
  if (!text) {
    fail("cannot read " + path + ": " + why);
  }
  return *text;
}

// Writes a new file that everyone may read and run but no one may change; false, with the reason.
bool keep_file(const std::string& path, std::string_view bytes, std::string& why) {
  unlink(path.c_str());  // a probe's, in the grader's own folder
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0555);
  const bool kept = fd >= 0 && write_fully(fd, bytes);
  why = error_text(errno);
  return (fd < 0 || close(fd) == 0) && kept;
}

// The length of the UTF-8 character that a lead byte begins: 1 to 4, or 0 for a byte that begins
// none (a byte of a character's middle, the lead of an overlong form, or a byte above the leads
// of characters up to U+10FFFF).
std::size_t utf8_length_of_lead(unsigned lead) {
  if (lead < 0x80) {
    return 1;
  }
  if (lead >= 0xc2 && lead <= 0xdf) {
    return 2;
  }
  if (lead >= 0xe0 && lead <= 0xef) {
    return 3;
  }
  if (lead >= 0xf0 && lead <= 0xf4) {
    return 4;
  }
  return 0;
}

// The least and the most that the second byte of a character may be after the lead byte given.
// It is a byte of a character's middle, and narrower after the leads where the rest of that range
// would make an overlong form, a surrogate, or a character beyond U+10FFFF.
std::pair<unsigned, unsigned> utf8_second_range(unsigned lead) {
  switch (lead) {
    case 0xe0:
      return {0xa0, 0xbf};
    case 0xed:
      return {0x80, 0x9f};
    case 0xf0:
      return {0x90, 0xbf};
    case 0xf4:
      return {0x80, 0x8f};
    default:
      return {0x80, 0xbf};
  }
}

// The length of the UTF-8 character that begins at the byte given: 1 to 4, or 0 where the bytes
// there are no character (a byte of a character's middle, an overlong form, a surrogate, or a
// character cut short).
std::size_t utf8_length(std::string_view text, std::size_t at) {
  if (at >= text.size()) {
    return 0;
  }
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned lead = byte(0);
  const std::size_t length = utf8_length_of_lead(lead);
  if (length <= 1) {
    return length;
  }
  if (length > text.size() - at) {
    return 0;
  }
  const auto [least, most] = utf8_second_range(lead);
  if (byte(1) < least || byte(1) > most) {
    return 0;
  }
  for (std::size_t k = 2; k < length; k++) {
    if (byte(k) < 0x80 || byte(k) > 0xbf) {
      return 0;
    }
  }
  return length;
}

// Where a long line is shown from, for a view of the given width around the given column: half
// the width before the column, moved back to the start of the character that it falls inside.
std::size_t view_start(std::string_view line, std::size_t column, std::size_t width) {
  std::size_t from = column > width / 2 ? column - width / 2 : 0;
  for (std::size_t back = 1; back <= 3 && back <= from; back++) {
    if (utf8_length(line, from - back) > back) {
      return from - back;
    }
  }
  return from;
}

// Adds one byte that begins no character of several bytes to the text, written out where the
// teacher could not read it as it is: a CR, a tab and a line break by their escapes, any other
// control character and any byte that is not UTF-8 in hexadecimal, and, in quotes, a quote and a
// backslash after a backslash.
void add_escaped_byte(std::string& text, char c, bool quoted) {
  const auto byte = static_cast<unsigned char>(c);
  if (c == '\r' || c == '\t' || c == '\n') {
    text += c == '\r' ? "\\r" : c == '\t' ? "\\t" : "\\n";
  } else if (quoted && (c == '"' || c == '\\')) {
    text += '\\';
    text += c;
  } else if (byte < 0x20 || byte >= 0x7f) {
    constexpr std::string_view kHex = "0123456789abcdef";
    text += "\\x";
    text += kHex[byte >> 4];
    text += kHex[byte & 0xf];
  } else {
    text += c;
  }
}

// Text as the teacher reads it on one line: a CR, a tab, a line break, any other control
// character and any byte that is not UTF-8 written out, and, in quotes, a quote and a backslash
// too; a long text is shown around the given column only, never cut inside a character.
std::string escaped(std::string_view line, bool quoted, std::size_t column) {
  constexpr std::size_t kWidth = 100;
  std::string text = quoted ? "\"" : "";
  const std::size_t from = quoted ? view_start(line, column, kWidth) : 0;
  const std::size_t to = quoted ? std::min(line.size(), from + kWidth) : line.size();
  if (from > 0) {
    text += "...";
  }
  std::size_t at = from;
  while (at < to) {
    const std::size_t length = utf8_length(line, at);
    if (length > 1) {
      text += line.substr(at, length);
      at += length;
    } else {
      add_escaped_byte(text, line[at++], quoted);
    }
  }
  if (at < line.size()) {
    text += "...";
  }
  return quoted ? text + "\"" : text;
}

// A count and what it counts, in the singular for one: "1 student", "2 students".
std::string counted(std::size_t n, std::string_view thing) {
  return std::to_string(n) + " " + std::string(thing) + (n == 1 ? "" : "s");
}

std::string shown(std::string_view line, std::size_t column) { return escaped(line, true, column); }

// Opens a file the grader writes, before any program runs, so that a wrong path fails at once.
int output_file(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    fail("cannot write " + path + ": " + error_text(errno) + "; name another file");
  }
  return fd;
}

void check_feedback_folder(const std::string& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (!fs::is_directory(folder, error) || access(folder.c_str(), W_OK | X_OK) != 0) {
    fail("cannot write into the feedback folder " + folder + ": " +
         (fs::exists(folder, error) ? error_text(EACCES) : error_text(ENOENT)) + "; name another with --feedback");
  }
}

// The grader's scratch folder, with a name no one can guess, where TMPDIR (or /tmp) says.
void make_scratch() {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  std::string folder = base + "/addrtrans-grade.XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) {
    fail("cannot make a scratch folder in " + base + " (TMPDIR): " + error_text(errno) +
         "; set TMPDIR to a folder you can write");
  }
  g_scratch = folder;
}

}  // namespace grade
