#pragma once

namespace kv::testdrive {

// Milliseconds since the kernel created this process (its start time in
// /proc/self/stat, counted in clock ticks: 10 ms steps on Linux), so that a
// start figure includes loading the program and its libraries. Negative when
// /proc cannot be read.
double ms_since_process_start();

// Wall-clock time in milliseconds since the Unix epoch, for clocks kept by
// another process (a benchmark that noted when it launched this one).
double unix_time_ms();

}  // namespace kv::testdrive
