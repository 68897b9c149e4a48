// The program's own source, compiled into a test with its main renamed, so that a test can run
// a whole session or read words through the real input path in its own process.
#pragma once

#define main addrtrans_main
#include "../src/11.cpp"
#undef main

// Starts afresh, as a new process would: nothing waits in the output buffer, no failure is
// remembered, and the input has not ended. The bytes of earlier reads stay in the input buffer
// behind its end, where a reader that runs past what was read would find them.
inline void start_new_session() {
  input.next = input.end = input.buffer.data();
  input.no_more_reads = false;
  input.started = false;
  output.next = output.buffer.data();
  output.broken = false;
  read_or_write_failed = false;
}
