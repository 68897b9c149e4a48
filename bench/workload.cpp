// Writes the benchmark's workloads into a folder: the same bytes on every run and every machine,
// from a fixed seed and a generator of its own (the standard distributions differ between
// libraries). A scale below 1 shrinks every workload, for a quick check that all still agrees.
//
//   addrtrans-workload DIR [SCALE]
//
// many      200,000 questions, paging and segmentation by turns, then 3
// many10    the same ten times over, to show that memory stays flat
// bigpage   one paging question with 5,000,000 pages, then 3
// bigseg    one segmentation question with 2,000,000 segments, then 3
// start     the one-answer session 3

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// splitmix64: small, fast, and fully defined by its seed.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // A value from 0 to n - 1.
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }

 private:
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::uint64_t state_;
};

class Writer {
 public:
  explicit Writer(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
    if (file_ == nullptr) {
      std::perror(path.c_str());
      std::exit(1);
    }
  }
  ~Writer() {
    if (std::fclose(file_) != 0) {
      std::perror("fclose");
      std::exit(1);
    }
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Writes a number and the separator after it.
  void put(std::int64_t n, char separator = ' ') {
    char text[24];
    auto end = std::to_chars(text, text + sizeof text - 1, n).ptr;
    *end++ = separator;
    if (std::fwrite(text, 1, static_cast<std::size_t>(end - text), file_) != static_cast<std::size_t>(end - text)) {
      std::perror("fwrite");
      std::exit(1);
    }
  }

 private:
  std::FILE* file_;
};

void paging_question(Writer& w, Random& r) {
  static constexpr std::uint32_t kSizes[] = {256, 1024, 4096};
  const std::uint32_t size = kSizes[r.below(3)];
  const std::uint32_t pages = 3 + r.below(6);
  w.put(1, '\n');
  w.put(size, '\n');
  w.put(pages, '\n');
  for (std::uint32_t i = 0; i < pages; ++i) {
    w.put(r.below(65536));
  }
  w.put(r.below((pages + 1) * size), '\n');  // up to one page past the table
}

void segmentation_question(Writer& w, Random& r) {
  const std::uint32_t segments = 2 + r.below(3);
  w.put(2, '\n');
  w.put(segments, '\n');
  for (std::uint32_t i = 0; i < segments; ++i) {
    w.put(r.below(1U << 20));
    w.put(1 + r.below(8192), '\n');
  }
  w.put(r.below(segments + 1), '\n');  // up to one past the table
  w.put(r.below(10000), '\n');
}

void many(const std::string& path, std::uint64_t questions) {
  Writer w(path);
  Random r(20261222);
  for (std::uint64_t q = 0; q < questions; ++q) {
    if (q % 2 == 0) {
      paging_question(w, r);
    } else {
      segmentation_question(w, r);
    }
  }
  w.put(3, '\n');
}

void bigpage(const std::string& path, std::uint32_t pages) {
  Writer w(path);
  Random r(5000000);
  w.put(1, '\n');
  w.put(256, '\n');  // small enough that the last of 5,000,000 pages has a 32-bit address
  w.put(pages, '\n');
  for (std::uint32_t i = 0; i < pages; ++i) {
    w.put(r.below(1000000), (i % 16 == 15) ? '\n' : ' ');
  }
  w.put(std::int64_t{pages - 1} * 256 + 17, '\n');
  w.put(3, '\n');
}

void bigseg(const std::string& path, std::uint32_t segments) {
  Writer w(path);
  Random r(2000000);
  w.put(2, '\n');
  w.put(segments, '\n');
  for (std::uint32_t i = 0; i < segments; ++i) {
    w.put(r.below(100000000));
    w.put(1 + r.below(100000), '\n');
  }
  w.put(segments - 1, '\n');
  w.put(0, '\n');
  w.put(3, '\n');
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: addrtrans-workload DIR [SCALE]\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  const double scale = argc == 3 ? std::strtod(argv[2], nullptr) : 1.0;
  if (!(scale > 0 && scale <= 1)) {
    std::fputs("addrtrans-workload: SCALE must be above 0 and at most 1\n", stderr);
    return 2;
  }
  const auto scaled = [scale](double n) { return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(n * scale)); };
  many(dir + "/many", scaled(200000));
  many(dir + "/many10", std::uint64_t{scaled(200000)} * 10);
  bigpage(dir + "/bigpage", scaled(5000000));
  bigseg(dir + "/bigseg", scaled(2000000));
  Writer(dir + "/start").put(3, '\n');
  return 0;
}
