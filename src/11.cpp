// addrtrans: works out the physical address of a logical address under paging or segmentation,
// in a dialogue on standard input and standard output.
//
// The file opens on the dialogues: first the few things they use from the console, then paging,
// segmentation, and last main with its menu, which calls them. The console's workings follow:
// writing texts, reading answers, the entry prompts and the growing table.

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// ---------------------------------------------------------------------------------------------
// What the dialogues use from the console
// ---------------------------------------------------------------------------------------------

// Writes texts and numbers, 32- or 64-bit, one after another to standard output.
template <typename... Parts>
void put(const Parts&... parts);

// The prompt for one entry of a table, such as "  Page 17 -> Frame: ", for entry 0, 1, 2 and so
// on: next() moves it on to the next entry.
class EntryPrompt {
 public:
  static constexpr std::size_t kSize = 32;        // the most bytes of a prompt, its index included
  static constexpr std::size_t kMostDigits = 10;  // enough for every index a 32-bit count reaches

  // before and after are the words on either side of the index; with the index's digits they
  // must fit in kSize bytes.
  inline EntryPrompt(std::string_view before, std::string_view after);
  inline void next();
  inline char* write(char* at) const;  // copies the prompt to at and returns the end of the copy

 private:
  void carry();
  inline void take_word();

  std::array<char, kSize> text_{};  // the prompt, and unused bytes after it
  std::size_t size_ = 0;            // the bytes of the prompt in text_
  std::size_t first_ = 0;           // where the index's first digit is in text_
  std::size_t last_ = 0;            // where its last digit is
  // Eight bytes of the text, the last digit among them, are kept apart in a word, where the
  // digit is counted up; text_ holds them as they were when they were taken.
  std::size_t word_at_ = 0;  // where the word's first byte is in text_
  std::uint64_t word_ = 0;   // the bytes, the first in the lowest
  std::uint64_t step_ = 0;   // one in the last digit's byte of word_
  int to_carry_ = 9;         // steps left before the one at which the last digit carries
};

// Writes the prompt (a text or an EntryPrompt) and reads the answer into answer. A word that is
// not a whole number in range is refused with a line that says what is wanted, and the prompt is
// asked again. Returns false when the input ends, or cannot be read, before an answer comes: the
// prompt's line is ended then, and the dialogue is cut short.
template <typename Prompt>
[[gnu::always_inline]] inline bool ask(const Prompt& prompt, std::int32_t& answer);

// One word of input: a whole number that fits in 32 bits, any other word, or the end of input.
struct Word {
  enum Kind { kNumber, kNotANumber, kEnd };
  Kind kind;
  std::int32_t value;
};

[[gnu::always_inline]] inline Word next_word();

// Makes standard input and standard output ready to be used; see The system, below.
void prepare_console();

// Sends what is left of the output and gives the exit status: status, or 1 once a read or a
// write has failed.
int flush_and_get_status(int status);

// A table of 32-bit entries, filled in index order, that grows as entries are typed: its memory
// follows what was typed, not the count announced before it.
class GrowingTable {
 public:
  // The first kBuiltIn entries are held in the table itself, the rest in chunks of kChunk.
  static constexpr std::uint32_t kBuiltIn = 64;
  static constexpr std::uint32_t kChunk = std::uint32_t{1} << 14;  // 64 KiB of entries

  GrowingTable() = default;
  GrowingTable(const GrowingTable&) = delete;
  GrowingTable& operator=(const GrowingTable&) = delete;
  ~GrowingTable();

  // Appends an entry; false when there is no memory left for it.
  inline bool push(std::int32_t value);
  [[nodiscard]] std::uint32_t size() const { return room_ - static_cast<std::uint32_t>(end_ - next_); }
  // The entry at index i, which must be below size().
  [[nodiscard]] std::int32_t at(std::uint32_t i) const;

 private:
  struct Chunk {
    Chunk* previous;
    std::array<std::int32_t, kChunk> entries;
  };

  bool grow();

  // Left unfilled: an entry is read only after it was written, so filling the array on every
  // question would be work that nothing reads, a cost that grows with the array and not with the
  // question.
  std::array<std::int32_t, kBuiltIn> built_in_;
  Chunk* newest_ = nullptr;  // the newest chunk; each points to the one before it
  // The entries are written into one block at a time, the built-in array and then each chunk:
  // next_ is where the next entry goes, end_ the end of the block, and room_ counts every entry
  // up to end_, those of the blocks before it included.
  std::int32_t* next_ = built_in_.data();
  std::int32_t* end_ = built_in_.data() + kBuiltIn;
  std::uint32_t room_ = kBuiltIn;
};

// True when index names an entry of the table; negative indices name none.
bool has_entry(const GrowingTable& table, std::int64_t index) {
  return index >= 0 && index < static_cast<std::int64_t>(table.size());
}

// Sums and products of 32-bit values wrap around, as they would in the machine's registers.
// Unsigned arithmetic wraps by definition; the conversion back is modular in C++20.
std::int32_t wrap_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t wrap_mul(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// Says that the table can grow no further, and gives false for the dialogue to return: the
// question cannot be answered, so the caller ends it there, and main the session, with status 1.
bool report_lack_of_memory(std::string_view table) {
  put("Invalid! Not enough memory for the ", table, " table.\n");
  return false;
}

// ---------------------------------------------------------------------------------------------
// Paging
// ---------------------------------------------------------------------------------------------

// Reads a page size, a page table of frame numbers and a logical address, and reports the
// physical address: the address's page is looked up, and its frame number times the page size
// plus the offset within the page is where it lies. A negative number of pages gives an empty
// table, and a page number outside the table, negative ones included, is rejected. Returns false
// when the session ends before the dialogue does.
bool paging() {
  put("\n--- PAGING ---\n");
  std::int32_t page_size = 0;
  std::int32_t pages = 0;
  if (!ask("Enter page size: ", page_size) || !ask("Enter number of pages: ", pages)) {
    return false;
  }
  GrowingTable frames;
  put("Enter frame number for each page:\n");
  EntryPrompt frame_prompt("  Page ", " -> Frame: ");
  for (std::int32_t page = 0; page < pages; ++page, frame_prompt.next()) {
    std::int32_t frame = 0;
    if (!ask(frame_prompt, frame)) {
      return false;
    }
    if (!frames.push(frame)) {
      return report_lack_of_memory("page");
    }
  }
  std::int32_t address = 0;
  if (!ask("Enter logical address: ", address)) {
    return false;
  }

  if (page_size == 0) {
    put("Invalid! Page size must not be 0.\n");
    return true;
  }
  // In 64 bits the one quotient that does not fit in 32, -2147483648 / -1, is still exact; it
  // names a page far outside any table and is rejected with its true value.
  const std::int64_t page = std::int64_t{address} / page_size;
  const auto offset = static_cast<std::int32_t>(std::int64_t{address} % page_size);
  if (!has_entry(frames, page)) {
    put("Invalid! Page ", page, " does not exist.\n");
    return true;
  }
  const std::int32_t frame = frames.at(static_cast<std::uint32_t>(page));
  put("\nPage Number : ", page, "\nOffset      : ", offset, "\nFrame Number: ", frame,
      "\nPhysical Address: ", wrap_add(wrap_mul(page_size, frame), offset), "\n");
  return true;
}

// ---------------------------------------------------------------------------------------------
// Segmentation
// ---------------------------------------------------------------------------------------------

// Reads the base and the limit of every segment, a segment number and an offset, and reports the
// physical address, the segment's base plus the offset. The segment number is checked first,
// then the offset against the segment's limit, which it must stay below. Returns false when the
// session ends before the dialogue does.
bool segmentation() {
  put("\n--- SEGMENTATION ---\n");
  std::int32_t segments = 0;
  if (!ask("Enter number of segments: ", segments)) {
    return false;
  }
  GrowingTable bases;
  GrowingTable limits;
  put("Enter base and limit for each segment:\n");
  EntryPrompt base_prompt("  Segment ", " -> Base: ");
  EntryPrompt limit_prompt("  Segment ", " -> Limit: ");
  for (std::int32_t segment = 0; segment < segments; ++segment, base_prompt.next(), limit_prompt.next()) {
    std::int32_t base = 0;
    std::int32_t limit = 0;
    if (!ask(base_prompt, base)) {
      return false;
    }
    if (!bases.push(base)) {
      return report_lack_of_memory("segment");
    }
    if (!ask(limit_prompt, limit)) {
      return false;
    }
    if (!limits.push(limit)) {
      return report_lack_of_memory("segment");
    }
  }
  std::int32_t segment = 0;
  std::int32_t offset = 0;
  if (!ask("Enter segment number: ", segment) || !ask("Enter offset: ", offset)) {
    return false;
  }

  if (!has_entry(bases, segment)) {
    put("Invalid! Segment ", segment, " does not exist.\n");
    return true;
  }
  const std::int32_t base = bases.at(static_cast<std::uint32_t>(segment));
  const std::int32_t limit = limits.at(static_cast<std::uint32_t>(segment));
  if (offset >= limit) {
    put("Segmentation Fault! Offset ", offset, " exceeds limit ", limit, ".\n");
    return true;
  }
  put("\nSegment Base  : ", base, "\nSegment Limit : ", limit, "\nOffset        : ", offset,
      "\nPhysical Address: ", wrap_add(base, offset), "\n");
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The menu
// ---------------------------------------------------------------------------------------------

// Shows the menu and runs the chosen dialogue until the user picks Exit. Any word but 1, 2 or 3,
// numbers and other words alike, is a wrong choice. The end of input at the menu is an orderly
// end as well: the prompt's line is ended and the status is 0. A dialogue cut short ends the
// session with status 1. Arguments are ignored.
int main() {
  prepare_console();
  for (;;) {
    put("\n1. Paging\n2. Segmentation\n3. Exit\nEnter choice: ");
    const Word choice = next_word();
    if (choice.kind == Word::kEnd) {
      put("\n");
      return flush_and_get_status(0);
    }
    bool answered = true;
    switch (choice.kind == Word::kNumber ? choice.value : 0) {
      case 1:
        answered = paging();
        break;
      case 2:
        answered = segmentation();
        break;
      case 3:
        return flush_and_get_status(0);
      default:
        put("Invalid choice\n");
        break;
    }
    if (!answered) {
      return flush_and_get_status(1);
    }
  }
}

namespace {

// ---------------------------------------------------------------------------------------------
// The console: buffers, and what a failed read or write does
//
// Standard input and standard output are used through read and write with buffers of their own,
// not through stdio. That gives the program three things stdio does not: a prompt always reaches
// the reader before the program waits for the answer, even on a pipe; while answers are already
// waiting, output goes out in large blocks; and a failed write is seen at once.
// ---------------------------------------------------------------------------------------------

// The digit reader and the entry prompts look at text as the bytes of 64-bit words, lowest byte
// first, whatever the host's byte order: these two give and take such words. On a little-endian
// host they are a plain load and store; on a big-endian one, a byte swap besides.
static_assert(CHAR_BIT == 8, "the digit reader and the entry prompts assume 8-bit bytes");

[[gnu::always_inline]] inline std::uint64_t load_le64(const char* p) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native != std::endian::little) {
    word = __builtin_bswap64(word);
  }
  return word;
}

// It stores into the output buffer, whose bound put checks (see below), and into an entry prompt's
// text, into which the prompt puts its word back.
[[gnu::always_inline]] inline void store_le64(char* p, std::uint64_t word) {
  if constexpr (std::endian::native != std::endian::little) {
    word = __builtin_bswap64(word);
  }
  __builtin_memcpy(p, &word, sizeof word);
}

constexpr std::size_t kBufferSize = std::size_t{1} << 16;

struct Input {
  std::array<char, kBufferSize> buffer;
  const char* next = buffer.data();  // the first byte not yet looked at
  const char* end = buffer.data();   // one past the last byte read
  // Set once the input has ended, could not be read, or the output broke. No read is made after
  // that: an end of input typed at a terminal is seen once and stays seen, as it does on a pipe.
  bool no_more_reads = false;
  bool started = false;  // the first block has been read
};

struct Output {
  std::array<char, kBufferSize> buffer;
  char* next = buffer.data();  // where the next byte goes
  bool broken = false;         // a write failed: nothing more is written
};

Input input;
Output output;
bool read_or_write_failed = false;  // one did, so the session's status is 1 however it ends

// ---------------------------------------------------------------------------------------------
// The system: reading and writing a descriptor, and waiting until one is ready
//
// The only part of the program that differs from one system to another. POSIX systems have read
// and write, and poll to wait on a descriptor that was left non-blocking. Windows has its C
// runtime's _read and _write, whose descriptors are never non-blocking, so that there is nothing
// to wait for; but they are in text mode unless told otherwise, and would write each line feed as
// CR LF.
// ---------------------------------------------------------------------------------------------

constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

#if defined(_WIN32)

// The output is the same bytes on every system, and so is what a file or a pipe of answers gives.
// Typed at a console, the input stays in text mode, where Ctrl-Z at the start of a line ends it,
// as Windows users expect; CR LF comes as a line feed then, which the reader takes alike.
void prepare_console() {
  _setmode(kStandardOutput, _O_BINARY);
  _setmode(kStandardError, _O_BINARY);
  if (_isatty(kStandardInput) == 0) {
    _setmode(kStandardInput, _O_BINARY);
  }
}

// The C runtime counts in unsigned int: a larger request is made in parts by the callers' loops.
constexpr std::size_t kMostAtOnce = std::size_t{1} << 30;

ssize_t read_some(int fd, char* to, std::size_t n) {
  return _read(fd, to, static_cast<unsigned>(std::min(n, kMostAtOnce)));
}

ssize_t write_some(int fd, const char* from, std::size_t n) {
  return _write(fd, from, static_cast<unsigned>(std::min(n, kMostAtOnce)));
}

bool wait_until_ready(int /*fd*/, bool /*for_output*/) { return false; }

#else

void prepare_console() {}

ssize_t read_some(int fd, char* to, std::size_t n) { return ::read(fd, to, n); }

ssize_t write_some(int fd, const char* from, std::size_t n) { return ::write(fd, from, n); }

// Waits until fd can be read, or written when for_output, again after a signal.
bool wait_until_ready(int fd, bool for_output) {
  pollfd ready{fd, for_output ? short{POLLOUT} : short{POLLIN}, 0};
  while (::poll(&ready, 1, -1) < 0) {
    if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

#endif

// Says why a read or a write failed, on standard error, and records the failure, so that the
// session's status is 1 however it ends. The line is the only text the program writes there; it
// goes out in one write, so that it stays whole on a shared terminal, cut short if it is longer
// than any message of the C library. Whether it is written no longer matters.
void report_failure(std::string_view what, int error) {
  std::array<char, 256> line{};
  std::size_t length = 0;
  for (const std::string_view part :
       {std::string_view("addrtrans: "), what, std::string_view(": "), std::string_view(std::strerror(error))}) {
    const std::size_t n = std::min(part.size(), line.size() - 1 - length);
    std::memcpy(line.data() + length, part.data(), n);
    length += n;
  }
  line[length++] = '\n';
  [[maybe_unused]] const ssize_t written = write_some(kStandardError, line.data(), length);
  read_or_write_failed = true;
}

// No more answers are taken: those already read are dropped, and the next word is the end.
void stop_reading() {
  input.no_more_reads = true;
  input.next = input.end;
}

// After a read or a write that failed: gives true when the call can be made again, because a
// signal interrupted it, or because the descriptor, left non-blocking by whoever opened it, was
// not ready, in which case it first waits until the descriptor is. Any other failure is final,
// and so is a failure to wait.
bool wait_until_retryable(int fd, bool for_output) {
  if (errno == EINTR) {
    return true;
  }
  return (errno == EAGAIN || errno == EWOULDBLOCK) && wait_until_ready(fd, for_output);
}

// Sends everything written so far. A write that fails for good ends the session: the reason goes
// to standard error, the rest of the output is dropped, and no further answer is read, so the
// dialogue under way is cut short at its next prompt.
void flush_output() {
  const char* from = output.buffer.data();
  std::size_t left = output.broken ? 0 : static_cast<std::size_t>(output.next - from);
  output.next = output.buffer.data();
  while (left > 0) {
    const ssize_t written = write_some(kStandardOutput, from, left);
    if (written > 0) {
      from += written;
      left -= static_cast<std::size_t>(written);
    } else if (written == 0 || !wait_until_retryable(kStandardOutput, true)) {
      report_failure("cannot write standard output", written == 0 ? EIO : errno);
      output.broken = true;
      stop_reading();
      return;
    }
  }
}

int flush_and_get_status(int status) {
  flush_output();
  return read_or_write_failed ? 1 : status;
}

// ---------------------------------------------------------------------------------------------
// Writing texts
// ---------------------------------------------------------------------------------------------

// The writers below copy texts and format numbers straight into the output buffer, with no
// copy in between. Each takes the place to write at and returns the place after what it wrote;
// the caller has made room, as much as max_size says the part may take.
constexpr std::size_t kNumberSize = 20;  // a 32-bit number takes at most 11 bytes, a 64-bit one 20

// The copies into the output buffer are the compiler's builtin memcpy, not the C library's
// checked one: put checks once, against the end of the buffer itself, that all its parts fit (a
// fortified memcpy would check each copy again, in a call, and only against the end of the whole
// Output object). For a short size it knows, the compiler makes the copy a few moves; for a
// longer text it may still call memcpy, unchecked.
[[gnu::always_inline]] inline char* copy_out(char* at, const char* from, std::size_t n) {
  __builtin_memcpy(at, from, n);
  return at + n;
}

char* append(char* at, std::string_view text) { return copy_out(at, text.data(), text.size()); }

char* append(char* at, std::int32_t number) { return std::to_chars(at, at + kNumberSize, number).ptr; }

char* append(char* at, std::int64_t number) { return std::to_chars(at, at + kNumberSize, number).ptr; }

char* append(char* at, const EntryPrompt& prompt) { return prompt.write(at); }

constexpr std::size_t max_size(std::string_view text) { return text.size(); }
constexpr std::size_t max_size(std::int32_t /*number*/) { return kNumberSize; }
constexpr std::size_t max_size(std::int64_t /*number*/) { return kNumberSize; }
constexpr std::size_t max_size(const EntryPrompt& /*prompt*/) { return EntryPrompt::kSize; }

// Makes room for n more bytes in the output buffer and returns where they go. This is the bound
// check of every write, kept in every build: a put larger than the whole buffer ends the program
// rather than write past it, and any other fits once the buffer has been emptied. Wherever the
// parts' sizes are known when the call is compiled, the first test goes away and the second is
// one compare of the cursor with a constant place in the buffer.
char* make_room(std::size_t n) {
  if (n > kBufferSize) {
    std::abort();
  }
  if (output.next > output.buffer.data() + (kBufferSize - n)) {
    flush_output();  // which leaves the buffer empty
  }
  return output.next;
}

// One check makes room for all the parts, and each part is copied where the call is compiled,
// so that a literal text's length is known there and a short one's copy is a few moves rather
// than a call.
// No part may write more than its max_size.
template <typename... Parts>
void put(const Parts&... parts) {
  const std::size_t most = (max_size(parts) + ...);
  char* const start = make_room(most);
  char* at = start;
  ((at = append(at, parts)), ...);
  // Within its room, and so, as make_room made the room, within the buffer.
  assert(at >= start && static_cast<std::size_t>(at - start) <= most);
  output.next = at;
}

// ---------------------------------------------------------------------------------------------
// Reading answers
// ---------------------------------------------------------------------------------------------

// The few routines marked always_inline make up the path that every answer takes, from the
// prompt through the digits to the value. Inlined into a dialogue's loop over a table's entries
// they save the calls on every entry, which the compiler's own judgement leaves out of line.

// Reads at most n bytes of standard input into to, again after an interrupted or a not-ready
// read. Returns how many came, 0 at the end of input, or -1 after a read that failed for good,
// which is reported on standard error and gives status 1.
ssize_t read_input(char* to, std::size_t n) {
  for (;;) {
    const ssize_t got = read_some(kStandardInput, to, n);
    if (got >= 0) {
      return got;
    }
    if (!wait_until_retryable(kStandardInput, false)) {
      report_failure("cannot read standard input", errno);
      return -1;
    }
  }
}

// Editors on some systems begin a UTF-8 file with a byte-order mark. As the very first bytes of
// the input it is skipped, as white space would be; anywhere else its bytes are part of a word, as
// any other bytes are. A mark that the first read cut short is read whole before it is judged.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

[[gnu::noinline]] void skip_byte_order_mark() {  // once a run: kept out of the reader
  const auto have = [] { return std::string_view(input.next, static_cast<std::size_t>(input.end - input.next)); };
  while (have().size() < kByteOrderMark.size() && kByteOrderMark.starts_with(have())) {
    const std::size_t used = static_cast<std::size_t>(input.end - input.buffer.data());
    const ssize_t got = read_input(input.buffer.data() + used, input.buffer.size() - used);
    if (got <= 0) {
      input.no_more_reads = true;  // the bytes read so far are still a word, and no read is made after this
      return;
    }
    input.end += got;
  }
  if (have().starts_with(kByteOrderMark)) {
    input.next += kByteOrderMark.size();
  }
}

// Reads the next block of input into the buffer. Before it waits, everything written so far is
// sent, so the reader sees the prompt it is to answer. Returns false at the end of input, and
// from then on: no read is made after one that returned nothing, or failed. It runs once a
// block, so it is kept out of line: inlined into every reader it would only make the program
// larger.
[[gnu::noinline]] bool refill_input() {
  flush_output();
  if (input.no_more_reads) {
    return false;
  }
  const ssize_t got = read_input(input.buffer.data(), input.buffer.size());
  if (got <= 0) {
    stop_reading();
    return false;
  }
  input.next = input.buffer.data();
  input.end = input.buffer.data() + got;
  if (!input.started) {
    input.started = true;
    skip_byte_order_mark();
  }
  return true;
}

// The white space that separates words: blank, tab, line feed, vertical tab, form feed and
// carriage return, so that files with CRLF line ends read as well. They are bits of one word,
// tested in one step.
constexpr std::uint64_t kSpaces = (std::uint64_t{1} << ' ') | (std::uint64_t{0x1F} << '\t');
constexpr bool is_space(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= ' ' && ((kSpaces >> byte) & 1) != 0;
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Skips white space, refilling the buffer as it runs out. Returns false at the end of input.
// The scan runs over the buffer with a plain pointer, so a long run of blanks costs one compare
// per byte.
[[gnu::always_inline]] inline bool skip_space() {
  // Most often the blank that ends a word was taken with it, and the next word starts at once.
  if (input.next != input.end && !is_space(*input.next)) {
    return true;
  }
  for (;;) {
    const char* p = input.next;
    while (p != input.end && is_space(*p)) {
      ++p;
    }
    input.next = p;
    if (p != input.end) {
      return true;
    }
    if (!refill_input()) {
      return false;
    }
  }
}

// Gives the value of a sign and a magnitude, when it lies in the 32-bit range. The negation goes
// through unsigned arithmetic, so that -2147483648 needs no signed overflow.
[[gnu::always_inline]] inline bool to_int32(bool negative, std::uint64_t magnitude, std::int32_t& value) {
  const std::uint64_t largest = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
  if (magnitude > largest) {
    return false;
  }
  const auto bits = static_cast<std::uint32_t>(magnitude);
  value = static_cast<std::int32_t>(negative ? 0U - bits : bits);
  return true;
}

struct Digits {
  std::uint64_t value;
  int count;
};

// Reads the digits at p, eight at most, by SWAR digit parsing: the eight bytes are loaded as one
// 64-bit word, one subtraction turns the digits into their values, a mask marks every byte that
// is not a digit, and three multiplications join the values pairwise, then in fours, then in
// eights. The first byte is the lowest, so the digits are moved up to the top and the bytes below
// them read as leading zeros. p must have eight readable bytes behind it.
//
// Each multiplication joins neighbours in one step: multiplied by 1 + 10 * 2^8, the upper byte
// of each pair gets itself plus ten times the lower, the earlier digit; the shift brings that
// sum down and the mask drops the other bytes. No sum reaches the next byte's bits (99 < 2^8,
// 9999 < 2^16), so no step carries into the next.
//
// A borrow of the subtraction or a carry of the addition only ever moves up, into later bytes,
// and none starts below the first byte that is not a digit, since a digit's byte neither borrows
// nor carries: so every byte up to that first one, all that the count and the value use, is
// exact.
[[gnu::always_inline]] inline Digits eight_digits(const char* p) {
  assert(input.end - p >= 8);
  const std::uint64_t values = load_le64(p) - 0x3030303030303030U;
  // A byte below '0' wraps to 0x80 or more; one above '9' reaches 0x80 once 0x76 is added.
  const std::uint64_t others = (values | (values + 0x7676767676767676U)) & 0x8080808080808080U;
  const int count = std::countr_zero(others) / 8;  // 8 when all are digits
  if (count == 0) {
    return {0, 0};
  }
  // 64 - 8 * count as a shift below 64, 0 for eight digits: what the processor's shift takes.
  std::uint64_t v = values << ((0U - 8U * static_cast<unsigned>(count)) % 64);
  v = ((v * (1 + (10U << 8))) >> 8) & 0x00FF00FF00FF00FFU;
  v = ((v * (1 + (100U << 16))) >> 16) & 0x0000FFFF0000FFFFU;
  v = ((v * (1 + (std::uint64_t{10000} << 32))) >> 32) & 0x00000000FFFFFFFFU;
  return {v, count};
}

// The common case, made fast: a word that lies wholly in the buffer, of at most ten digits after
// its sign, and in range: eight digits read at once, and a ninth and a tenth one by one. Returns
// false, having consumed nothing, for every other word, which the full scan below then reads: one
// near the end of the block of input (once per block), one with more digits (leading zeros, say),
// one that is not a number or one out of range. There is a byte at input.next, and it is not
// white space.
[[gnu::always_inline]] inline bool take_short_number(std::int32_t& value) {
  constexpr std::ptrdiff_t kLookahead = 11;  // eight digits at once, two more, and the byte after
  assert(input.next != input.end && !is_space(*input.next));
  const char* p = input.next;
  const bool negative = *p == '-';
  if (!is_digit(*p) && (*p == '-' || *p == '+')) {  // most numbers have no sign: one test
    ++p;
  }
  if (input.end - p < kLookahead) {
    return false;
  }
  const Digits high = eight_digits(p);
  p += high.count;
  // The blank that ends the number is taken with it, so that the next read does not test it
  // again. At most ten digits are taken, so p stays within the bytes looked ahead at.
  if (high.count < 8) {
    // Seven digits at most, which every 32-bit value holds with either sign.
    if (high.count == 0 || !is_space(*p)) {
      return false;
    }
    const auto bits = static_cast<std::uint32_t>(high.value);
    value = static_cast<std::int32_t>(negative ? 0U - bits : bits);
    input.next = p + 1;
    return true;
  }
  std::uint64_t magnitude = high.value;
  for (int more = 0; more < 2 && is_digit(*p); ++more, ++p) {
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  // An eleventh digit is not white space either: such a word goes to the full scan.
  if (!is_space(*p) || !to_int32(negative, magnitude, value)) {
    return false;
  }
  input.next = p + 1;
  return true;
}

// Reads a word as it streams past, one block of input at a time, so that a word of any length is
// read in constant memory: digits beyond what any 32-bit value needs only mark it as too large.
// There is a byte at input.next, and it is not white space.
Word take_word_across_blocks() {
  assert(input.next != input.end && !is_space(*input.next));
  constexpr std::uint64_t kTooLarge = std::uint64_t{1} << 32;  // above every 32-bit magnitude
  bool negative = false;
  bool well_formed = true;
  bool seen_digit = false;
  std::uint64_t magnitude = 0;
  if (*input.next == '+' || *input.next == '-') {
    negative = *input.next == '-';
    ++input.next;
  }
  for (;;) {
    const char* p = input.next;
    for (; p != input.end && !is_space(*p); ++p) {
      if (is_digit(*p)) {
        seen_digit = true;
        magnitude = std::min(magnitude * 10 + static_cast<std::uint64_t>(*p - '0'), kTooLarge);
      } else {
        well_formed = false;
      }
    }
    input.next = p;
    if (p != input.end || !refill_input()) {
      break;  // the word ended at white space or at the end of input
    }
  }
  std::int32_t value = 0;
  if (!well_formed || !seen_digit || !to_int32(negative, magnitude, value)) {
    return {Word::kNotANumber, 0};
  }
  return {Word::kNumber, value};
}

// Reads the next word. A word is a whole number when all of it is an optional sign followed by
// one or more decimal digits and its value lies in the 32-bit range; leading zeros are allowed.
[[gnu::always_inline]] inline Word read_word() {
  if (!skip_space()) {
    return {Word::kEnd, 0};
  }
  std::int32_t value = 0;
  if (take_short_number(value)) {
    return {Word::kNumber, value};
  }
  return take_word_across_blocks();
}

// A build that watches what the program reads, such as the fuzz target, defines
// ADDRTRANS_WATCH_WORD to be shown every word as it is taken.
#ifndef ADDRTRANS_WATCH_WORD
#define ADDRTRANS_WATCH_WORD(word)
#endif

inline Word next_word() {
  const Word word = read_word();
  ADDRTRANS_WATCH_WORD(word);
  return word;
}

template <typename Prompt>
inline bool ask(const Prompt& prompt, std::int32_t& answer) {
  put(prompt);
  for (;;) {
    const Word word = next_word();
    if (word.kind == Word::kNumber) {
      answer = word.value;
      return true;
    }
    if (word.kind == Word::kEnd) {
      put("\n");
      return false;
    }
    put("Invalid! Enter a whole number from -2147483648 to 2147483647.\n", prompt);
  }
}

// ---------------------------------------------------------------------------------------------
// Entry prompts
//
// An entry prompt is written once per entry of tables that may have millions. It is kept whole,
// as the text it writes, so that writing it is one copy of a fixed size, and its index is counted
// up in place, so that no entry needs a conversion. The last digit is counted in a word of its
// own, which is copied over the text as it is written: a processor forwards a stored word to a
// load of the same word at once, where a copy of the whole text loaded just after one of its bytes
// was stored waits until the store has reached the cache.
// ---------------------------------------------------------------------------------------------

inline EntryPrompt::EntryPrompt(std::string_view before, std::string_view after) {
  assert(before.size() + kMostDigits + after.size() <= kSize);
  before = before.substr(0, std::min(before.size(), kSize - kMostDigits));
  after = after.substr(0, std::min(after.size(), kSize - kMostDigits - before.size()));
  first_ = before.size();
  last_ = first_;
  size_ = first_ + 1 + after.size();
  std::copy(before.begin(), before.end(), text_.begin());
  text_[first_] = '0';
  std::copy(after.begin(), after.end(), text_.begin() + static_cast<std::ptrdiff_t>(first_ + 1));
  take_word();
}

// Takes the word from the text: the eight bytes from the first digit, or, for an index of more
// than eight digits, the eight that end with the last. The constructor left room for kMostDigits
// digits and the words after them, so the word lies within text_.
inline void EntryPrompt::take_word() {
  word_at_ = last_ - first_ < 8 ? first_ : last_ - 7;
  word_ = load_le64(text_.data() + word_at_);
  step_ = std::uint64_t{1} << (8 * (last_ - word_at_));
}

// Moves on to the next index, as on paper: the last digit goes up by one, and a 9 turns into a
// 0 and carries into the digit before it. Nine times in ten no carry is needed, and the count of
// steps to the next carry says so without looking at the digit.
inline void EntryPrompt::next() {
  --to_carry_;
  if (to_carry_ >= 0) {
    word_ += step_;
  } else {
    carry();
  }
}

// The last digit is a 9: it and every 9 before it turn into 0s, and the digit before those goes
// up by one. That is done in the word, which begins with a digit, as long as it holds a digit that
// is not a 9; past its first byte the carry goes on in the text. Where every digit was a 9, a 1
// goes in front: the 0s and the words after them move up a byte. An index of kMostDigits nines,
// which no 32-bit count reaches, turns into 0s alone, since the text has no room for another
// digit.
void EntryPrompt::carry() {
  to_carry_ = 9;
  for (int bit = std::countr_zero(step_); bit >= 0; bit -= 8) {
    if (((word_ >> bit) & 0xFF) != '9') {
      word_ += std::uint64_t{1} << bit;
      return;
    }
    word_ -= std::uint64_t{'9' - '0'} << bit;
  }
  store_le64(text_.data() + word_at_, word_);
  std::size_t at = word_at_;
  while (at > first_ && text_[at - 1] == '9') {
    --at;
    text_[at] = '0';
  }
  if (at > first_) {
    ++text_[at - 1];
  } else if (last_ + 1 - first_ < kMostDigits) {
    // The constructor left room for kMostDigits digits, so the moved words stay within the text.
    std::memmove(text_.data() + last_ + 2, text_.data() + last_ + 1, size_ - (last_ + 1));
    text_[last_ + 1] = '0';
    text_[first_] = '1';
    ++last_;
    ++size_;
  }
  take_word();
}

// The text is copied whole, a fixed size that compiles to a few moves, the word over it, and the
// end is then set where the prompt ends; max_size counts the whole copy.
inline char* EntryPrompt::write(char* at) const {
  copy_out(at, text_.data(), text_.size());
  store_le64(at + word_at_, word_);
  return at + size_;
}

// ---------------------------------------------------------------------------------------------
// The growing table
//
// The first entries live inside the table itself, so a short table, which is what most
// questions have, needs no allocation at all. The rest go into chunks of fixed size, chained
// newest first, so nothing the table holds is ever copied: a table of millions of entries costs
// little more than its own size. The chunks come from std::malloc, which reports a lack of memory
// by returning null: the program uses no exceptions at all.
// ---------------------------------------------------------------------------------------------

GrowingTable::~GrowingTable() {
  while (newest_ != nullptr) {
    Chunk* const previous = newest_->previous;
    std::free(newest_);
    newest_ = previous;
  }
}

// An entry is one store into the block being written; only a full block takes more.
inline bool GrowingTable::push(std::int32_t value) {
  if (next_ == end_ && !grow()) {
    return false;
  }
  *next_ = value;
  ++next_;
  return true;
}

// Starts a new chunk, into which the entries go from then on. It runs once a chunk, so it is kept
// out of line, away from the entries' path. The table stops short of more entries than 32 bits
// count.
[[gnu::noinline]] bool GrowingTable::grow() {
  if (room_ > UINT32_MAX - kChunk) {
    return false;
  }
  // A Chunk holds only a pointer and integers, which makes it an implicit-lifetime type: malloc
  // creates one in the memory it returns, so the chunk needs no constructor call.
  auto* const chunk = static_cast<Chunk*>(std::malloc(sizeof(Chunk)));
  if (chunk == nullptr) {
    return false;
  }
  chunk->previous = newest_;
  newest_ = chunk;
  next_ = chunk->entries.data();
  end_ = chunk->entries.data() + kChunk;
  room_ += kChunk;
  return true;
}

// Walks back from the newest chunk to the one that holds entry i. A question looks up one entry,
// so the walk is made once per question, never per entry.
std::int32_t GrowingTable::at(std::uint32_t i) const {
  assert(i < size());
  if (i < kBuiltIn) {
    return built_in_[i];
  }
  const Chunk* chunk = newest_;
  // room_ counts the built-in entries and every chunk's, so that the chunks number
  // (room_ - kBuiltIn) / kChunk, and i lies in the chunk numbered (i - kBuiltIn) / kChunk.
  for (std::uint32_t n = (room_ - kBuiltIn) / kChunk - 1 - (i - kBuiltIn) / kChunk; n > 0; --n) {
    chunk = chunk->previous;
  }
  return chunk->entries[(i - kBuiltIn) % kChunk];
}

}  // namespace
