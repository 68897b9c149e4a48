// Files in memory for a run's input and output, and reading one back whole.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace addrtrans_test {

// A file that lives in memory only. Without one no test can run, so a failure ends the process.
inline int memory_file(const char* name) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  return fd;
}

// Everything the file holds, from its start, wherever its offset stands.
inline std::string contents(int fd) {
  std::string text;
  char buffer[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) {
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

}  // namespace addrtrans_test
