// addrtrans: works out the physical address of a logical address under paging or segmentation,
// in a dialogue on standard input and standard output.
//
// The file reads top to bottom: the console (reading answers, writing texts), the table that
// holds what a dialogue reads, the paging and segmentation dialogues, and main with its menu.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// The console
//
// Standard input and standard output are used through read and write with buffers of their own,
// not through stdio. That gives the program three things stdio does not: a prompt always reaches
// the reader before the program waits for the answer, even on a pipe; while answers are already
// waiting, output goes out in large blocks; and a failed write is seen at once.
// ---------------------------------------------------------------------------------------------

// Thrown to end a session that is cut short, from wherever it is. Whatever was to be written has
// been written (or standard output is broken) by the time it is thrown; main returns the status
// it carries. Unwinding releases the tables of the dialogue that was cut short. The orderly ends
// at the menu return instead: in a static executable the first throw costs more than the
// whole start-up, while the unwinder sorts the frame tables of everything linked in.
struct SessionEnd {
  int status;
};

constexpr std::size_t kBufferSize = std::size_t{1} << 16;

struct Input {
  std::array<char, kBufferSize> buffer;
  const char* next = buffer.data();  // the first byte not yet looked at
  const char* end = buffer.data();   // one past the last byte read
};

struct Output {
  std::array<char, kBufferSize> buffer;
  std::size_t length = 0;
};

Input input;
Output output;

[[noreturn]] void fail_output(int error) {
  // The one message the program writes to standard error: without it a failed write would go
  // unexplained. Whether this write succeeds no longer matters.
  constexpr std::string_view what = "addrtrans: cannot write standard output: ";
  const std::string_view why = std::strerror(error);
  const std::string_view nl = "\n";
  for (const std::string_view part : {what, why, nl}) {
    if (::write(STDERR_FILENO, part.data(), part.size()) < 0) {
      break;
    }
  }
  output.length = 0;
  throw SessionEnd{1};
}

// After a read or a write that failed: true when trying again can succeed, because a signal
// interrupted the call, or because the descriptor, left non-blocking by whoever opened it, was
// not ready and now is. Any other failure is final, and so is a failure to wait.
bool worth_retrying(int fd, short events) {
  if (errno == EINTR) {
    return true;
  }
  if (errno != EAGAIN && errno != EWOULDBLOCK) {
    return false;
  }
  pollfd ready{fd, events, 0};
  while (::poll(&ready, 1, -1) < 0) {
    if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

void flush_output() {
  const char* from = output.buffer.data();
  std::size_t left = output.length;
  while (left > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, from, left);
    if (written > 0) {
      from += written;
      left -= static_cast<std::size_t>(written);
    } else if (written == 0 || !worth_retrying(STDOUT_FILENO, POLLOUT)) {
      fail_output(written == 0 ? EIO : errno);
    }
  }
  output.length = 0;
}

// The writers below copy texts and format numbers straight into the output buffer, with no
// copy in between. Each takes the place to write at and returns the place after what it wrote;
// the caller has made room. A 32-bit number needs at most 11 bytes, a 64-bit one 20.
constexpr std::size_t kNumberRoom = 20;

char* append(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

char* append(char* at, std::int32_t number) { return std::to_chars(at, at + kNumberRoom, number).ptr; }

char* append(char* at, std::int64_t number) { return std::to_chars(at, at + kNumberRoom, number).ptr; }

// Makes room for n more bytes and returns where they go; n is far below the buffer's size.
char* room_for(std::size_t n) {
  if (kBufferSize - output.length < n) {
    flush_output();
  }
  return output.buffer.data() + output.length;
}

void advance_to(const char* end) { output.length = static_cast<std::size_t>(end - output.buffer.data()); }

// How many bytes a part of a text may take in the output buffer.
constexpr std::size_t room(std::string_view text) { return text.size(); }
constexpr std::size_t room(std::int32_t /*number*/) { return kNumberRoom; }
constexpr std::size_t room(std::int64_t /*number*/) { return kNumberRoom; }

// Writes texts and numbers one after another. One check makes room for all of them, and each
// part is copied where the call is compiled, so that a literal text's length is known there and
// its copy is a few moves rather than a call.
template <typename... Parts>
void put(const Parts&... parts) {
  char* at = room_for((room(parts) + ...));
  ((at = append(at, parts)), ...);
  advance_to(at);
}

// Ends a session that is cut short: everything written so far goes out, and main returns status.
[[noreturn]] void end_session(int status) {
  flush_output();
  throw SessionEnd{status};
}

// Reads the next block of input into the buffer. Before it waits, everything written so far is
// sent, so the reader sees the prompt it is to answer. Returns false at the end of input. A read
// error ends the session with status 1, after ending the prompt's line.
bool refill_input() {
  flush_output();
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, input.buffer.data(), input.buffer.size());
    if (got > 0) {
      input.next = input.buffer.data();
      input.end = input.buffer.data() + got;
      return true;
    }
    if (got == 0) {
      return false;
    }
    if (!worth_retrying(STDIN_FILENO, POLLIN)) {
      put("\n");
      end_session(1);
    }
  }
}

// The white space that separates words: blank, tab, line feed, vertical tab, form feed and
// carriage return, so that files with CRLF line ends read as well.
constexpr bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One word of input, as far as the program cares: a whole number that fits in 32 bits, any
// other word, or the end of input.
struct Word {
  enum Kind { kNumber, kOther, kEnd };
  Kind kind;
  std::int32_t value;
};

// The few routines marked always_inline make up the path that every answer takes, from the
// prompt through the digits to the value. Inlined into the dialogue's loop they cost a quarter
// less than as calls, which a table of millions of entries feels; the compiler's own judgement
// leaves them out of line.

// Skips white space, refilling the buffer as it runs out. Returns false at the end of input.
// The scan runs over the buffer with a plain pointer, so a long run of blanks costs one compare
// per byte.
[[gnu::always_inline]] inline bool skip_space() {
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
[[gnu::always_inline]] inline bool in_range(bool negative, std::uint64_t magnitude, std::int32_t& value) {
  const std::uint64_t largest = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
  if (magnitude > largest) {
    return false;
  }
  const auto bits = static_cast<std::uint32_t>(magnitude);
  value = static_cast<std::int32_t>(negative ? 0U - bits : bits);
  return true;
}

// Reads the digits at p, eight at most, without looking at any byte by itself: the eight bytes
// are loaded as one 64-bit word, one subtraction turns the digits into their values, a mask
// marks every byte that is not a digit, and three multiplications join the values pairwise, then
// in fours, then in eights. The first byte is the lowest, so the digits are moved up to the top
// and the bytes below them read as leading zeros. p must have eight bytes behind it.
struct Digits {
  std::uint64_t value;
  int count;
};

static_assert(std::endian::native == std::endian::little, "the digit reader assumes little-endian words");

[[gnu::always_inline]] inline Digits eight_digits(const char* p) {
  std::uint64_t bytes = 0;
  std::memcpy(&bytes, p, sizeof bytes);
  const std::uint64_t values = bytes - 0x3030303030303030U;
  // A byte below '0' wraps to 0x80 or more; one above '9' reaches 0x80 once 0x76 is added.
  const std::uint64_t others = (values | (values + 0x7676767676767676U)) & 0x8080808080808080U;
  const int count = std::countr_zero(others) / 8;  // 8 when all are digits
  if (count == 0) {
    return {0, 0};
  }
  std::uint64_t v = values << (64 - 8 * count);
  v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFU;
  v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFU;
  v = (v * 10000 + (v >> 32)) & 0x00000000FFFFFFFFU;
  return {v, count};
}

// The common case, made fast: a word that lies wholly in the buffer, of at most ten digits after
// its sign, and in range, read eight digits at a time. Returns false, having consumed nothing, for
// every other word, which the full scan below then reads: one near the end of the block of input
// (once per block), one with more digits (leading zeros, say), one that is not a number or one out
// of range.
[[gnu::always_inline]] inline bool number_in_buffer(std::int32_t& value) {
  constexpr std::ptrdiff_t kLongest = 17;  // ten digits and the byte after them, read as two words
  const char* p = input.next;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') {
    ++p;
  }
  if (input.end - p < kLongest) {
    return false;
  }
  const Digits high = eight_digits(p);
  std::uint64_t magnitude = high.value;
  p += high.count;
  if (high.count == 8) {
    constexpr std::uint64_t kScale[] = {1, 10, 100};
    const Digits low = eight_digits(p);
    if (low.count > 2) {
      return false;
    }
    magnitude = magnitude * kScale[low.count] + low.value;
    p += low.count;
  }
  if (high.count == 0 || !is_space(*p) || !in_range(negative, magnitude, value)) {
    return false;
  }
  input.next = p;
  return true;
}

// Reads a word as it streams past, one block of input at a time, so that a word of any length is
// read in constant memory: digits beyond what any 32-bit value needs only mark it as too large.
Word scan_word() {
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
  if (!well_formed || !seen_digit || !in_range(negative, magnitude, value)) {
    return {Word::kOther, 0};
  }
  return {Word::kNumber, value};
}

// Reads the next word. A word is a whole number when all of it is an optional sign followed by
// one or more decimal digits and its value lies in the 32-bit range; leading zeros are allowed.
[[gnu::always_inline]] inline Word next_word() {
  if (!skip_space()) {
    return {Word::kEnd, 0};
  }
  std::int32_t value = 0;
  if (number_in_buffer(value)) {
    return {Word::kNumber, value};
  }
  return scan_word();
}

// The prompt for one entry of a table, such as "  Page 17 -> Frame: ", for entry 0, 1, 2 and so
// on, written once per entry of tables that may have millions. Its index is kept as decimal text
// in one 64-bit word and counted up there, so that no entry needs a conversion; on a table of
// millions of entries that is a sixth faster than counting up the digits of the composed prompt
// in memory, and a third faster than converting the index each time. Indices of nine digits and
// more, which only tables of over 100,000,000 entries reach, are converted as any other number.
class EntryPrompt {
 public:
  // text and rest are the words before and after the index, 16 bytes at most each.
  EntryPrompt(std::string_view text, std::string_view rest) : text_size_(text.size()), rest_size_(rest.size()) {
    append(text_.data(), text);
    append(rest_.data(), rest);
  }

  // Moves on to the next index, as on paper: the last digit goes up by one, and a 9 turns into a
  // 0 and carries into the digit before it. Nine times in ten no carry is needed.
  void next() {
    ++index_;
    if (count_ == 0) {
      return;
    }
    int at = 8 * (count_ - 1);  // the bit position of the last digit's byte
    while (at >= 0 && ((digits_ >> at) & 0xFF) == '9') {
      digits_ -= std::uint64_t{'9' - '0'} << at;
      at -= 8;
    }
    if (at >= 0) {
      digits_ += std::uint64_t{1} << at;
    } else {
      grow();
    }
  }

  // Writes the prompt. Each part is copied whole, a fixed size that compiles to a few moves, and
  // the end is then set where the part ends.
  friend char* append(char* at, const EntryPrompt& prompt) {
    std::memcpy(at, prompt.text_.data(), sizeof prompt.text_);
    at += prompt.text_size_;
    if (prompt.count_ == 0) {
      at = append(at, prompt.index_);
    } else {
      std::memcpy(at, &prompt.digits_, sizeof prompt.digits_);
      at += prompt.count_;
    }
    std::memcpy(at, prompt.rest_.data(), sizeof prompt.rest_);
    return at + prompt.rest_size_;
  }

  friend constexpr std::size_t room(const EntryPrompt& prompt) {
    return sizeof prompt.text_ + kNumberRoom + sizeof prompt.rest_;
  }

 private:
  // Every digit was a 9 and is a 0 now: a 1 goes in front, which moves the zeros up a byte.
  void grow() {
    ++count_;
    if (count_ > 8) {
      count_ = 0;
      return;
    }
    digits_ = (digits_ << 8) | '1';
  }

  std::array<char, 16> text_{};
  std::array<char, 16> rest_{};
  std::size_t text_size_;
  std::size_t rest_size_;
  std::int32_t index_ = 0;
  std::uint64_t digits_ = '0';  // the index as text, its first digit in the lowest byte
  int count_ = 1;               // how many digits digits_ holds; 0 once the index has nine
};

// Writes a prompt inside a dialogue and returns the whole number answered. Any other word is
// refused with a line that says what is wanted, and the same prompt is asked again. The end of
// input cuts the dialogue short, which ends the session with status 1.
template <typename Prompt>
[[gnu::always_inline]] inline std::int32_t ask_until_answered(const Prompt& prompt) {
  put(prompt);
  for (;;) {
    const Word word = next_word();
    if (word.kind == Word::kNumber) {
      return word.value;
    }
    if (word.kind == Word::kEnd) {
      put("\n");
      end_session(1);
    }
    put("Invalid! Enter a whole number from -2147483648 to 2147483647.\n", prompt);
  }
}

[[gnu::always_inline]] inline std::int32_t ask(std::string_view prompt) { return ask_until_answered(prompt); }

[[gnu::always_inline]] inline std::int32_t ask(const EntryPrompt& prompt) { return ask_until_answered(prompt); }

// ---------------------------------------------------------------------------------------------
// The run table
// ---------------------------------------------------------------------------------------------

// A table of 32-bit entries, filled in index order. It grows by fixed chunks as entries are
// read, so its memory follows what was actually typed, not the count announced before it, and
// nothing it holds is ever copied: a table of millions of entries costs little more than its
// own size. Its first entries live inside the table itself, so a short table, which is what
// most questions have, needs no allocation at all.
class RunTable {
 public:
  // Appends an entry; false when there is no memory left for it.
  bool push(std::int32_t value) {
    if (size_ < kFirst) {
      first_[size_++] = value;
      return true;
    }
    const std::uint32_t at = size_ - kFirst;
    if (at % kChunk == 0) {
      try {
        chunks_.push_back(std::make_unique_for_overwrite<std::int32_t[]>(kChunk));
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    chunks_.back()[at % kChunk] = value;
    ++size_;
    return true;
  }

  [[nodiscard]] std::uint32_t size() const { return size_; }

  // The entry at index i, which must be below size().
  [[nodiscard]] std::int32_t at(std::uint32_t i) const {
    if (i < kFirst) {
      return first_[i];
    }
    const std::uint32_t j = i - kFirst;
    return chunks_[j / kChunk][j % kChunk];
  }

 private:
  static constexpr std::uint32_t kFirst = 64;
  static constexpr std::uint32_t kChunk = std::uint32_t{1} << 14;  // 64 KiB of entries

  // Left unfilled: an entry is read only after it was written, and filling the array on every
  // question would cost more than the question's own work.
  std::array<std::int32_t, kFirst> first_;
  std::vector<std::unique_ptr<std::int32_t[]>> chunks_;
  std::uint32_t size_ = 0;
};

// True when index names an entry of the table; negative indices name none.
bool holds(const RunTable& table, std::int64_t index) {
  return index >= 0 && index < static_cast<std::int64_t>(table.size());
}

// Ends the session when a table can grow no further: the question cannot be answered.
[[noreturn]] void out_of_memory(std::string_view table) {
  put("Invalid! Not enough memory for the ", table, " table.\n");
  end_session(1);
}

// Sums and products of 32-bit values wrap around, as they would in the machine's registers.
// Unsigned arithmetic wraps by definition; the conversion back is modular in C++20.
std::int32_t wrap_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t wrap_mul(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// ---------------------------------------------------------------------------------------------
// Paging
// ---------------------------------------------------------------------------------------------

// Reads a page size, a page table of frame numbers and a logical address, and reports the
// physical address: the address's page is looked up, and its frame number times the page size
// plus the offset within the page is where it lies. A negative number of pages gives an empty
// table, and a page number outside the table, negative ones included, is rejected.
void paging() {
  put("\n--- PAGING ---\n");
  const std::int32_t page_size = ask("Enter page size: ");
  const std::int32_t pages = ask("Enter number of pages: ");
  RunTable frames;
  put("Enter frame number for each page:\n");
  EntryPrompt frame_prompt("  Page ", " -> Frame: ");
  for (std::int32_t page = 0; page < pages; ++page, frame_prompt.next()) {
    if (!frames.push(ask(frame_prompt))) {
      out_of_memory("page");
    }
  }
  const std::int32_t address = ask("Enter logical address: ");

  if (page_size == 0) {
    put("Invalid! Page size must not be 0.\n");
    return;
  }
  // In 64 bits the one quotient that does not fit in 32, -2147483648 / -1, is still exact; it
  // names a page far outside any table and is rejected with its true value.
  const std::int64_t page = std::int64_t{address} / page_size;
  const auto offset = static_cast<std::int32_t>(std::int64_t{address} % page_size);
  if (!holds(frames, page)) {
    put("Invalid! Page ", page, " does not exist.\n");
    return;
  }
  const std::int32_t frame = frames.at(static_cast<std::uint32_t>(page));
  put("\nPage Number : ", page, "\nOffset      : ", offset, "\nFrame Number: ", frame,
      "\nPhysical Address: ", wrap_add(wrap_mul(page_size, frame), offset), "\n");
}

// ---------------------------------------------------------------------------------------------
// Segmentation
// ---------------------------------------------------------------------------------------------

// Reads the base and the limit of every segment, a segment number and an offset, and reports the
// physical address, the segment's base plus the offset. The segment number is checked first,
// then the offset against the segment's limit, which it must stay below.
void segmentation() {
  put("\n--- SEGMENTATION ---\n");
  const std::int32_t segments = ask("Enter number of segments: ");
  RunTable bases;
  RunTable limits;
  put("Enter base and limit for each segment:\n");
  EntryPrompt base_prompt("  Segment ", " -> Base: ");
  EntryPrompt limit_prompt("  Segment ", " -> Limit: ");
  for (std::int32_t segment = 0; segment < segments; ++segment, base_prompt.next(), limit_prompt.next()) {
    if (!bases.push(ask(base_prompt)) || !limits.push(ask(limit_prompt))) {
      out_of_memory("segment");
    }
  }
  const std::int32_t segment = ask("Enter segment number: ");
  const std::int32_t offset = ask("Enter offset: ");

  if (!holds(bases, segment)) {
    put("Invalid! Segment ", segment, " does not exist.\n");
    return;
  }
  const std::int32_t base = bases.at(static_cast<std::uint32_t>(segment));
  const std::int32_t limit = limits.at(static_cast<std::uint32_t>(segment));
  if (offset >= limit) {
    put("Segmentation Fault! Offset ", offset, " exceeds limit ", limit, ".\n");
    return;
  }
  put("\nSegment Base  : ", base, "\nSegment Limit : ", limit, "\nOffset        : ", offset,
      "\nPhysical Address: ", wrap_add(base, offset), "\n");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The menu
// ---------------------------------------------------------------------------------------------

// Shows the menu and runs the chosen dialogue until the user picks Exit. Any word but 1, 2 or 3,
// numbers and other words alike, is a wrong choice. The end of input at the menu is an orderly
// end as well: the prompt's line is ended and the status is 0.
int main() {
  try {
    for (;;) {
      put("\n1. Paging\n2. Segmentation\n3. Exit\nEnter choice: ");
      const Word choice = next_word();
      if (choice.kind == Word::kEnd) {
        put("\n");
        flush_output();
        return 0;
      }
      const std::int32_t number = choice.kind == Word::kNumber ? choice.value : 0;
      switch (number) {
        case 1:
          paging();
          break;
        case 2:
          segmentation();
          break;
        case 3:
          flush_output();
          return 0;
        default:
          put("Invalid choice\n");
          break;
      }
    }
  } catch (const SessionEnd& end) {
    return end.status;
  }
}
