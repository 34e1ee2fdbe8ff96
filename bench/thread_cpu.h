// CPU seconds a running thread has used so far, for the capture benchmarks; 0 when the clock
// cannot be read.
#pragma once

#include <pthread.h>
#include <time.h>

#include <thread>

inline double thread_cpu(std::thread& t) {
  clockid_t clock;
  timespec ts{};
  if (pthread_getcpuclockid(t.native_handle(), &clock) != 0 || clock_gettime(clock, &ts) != 0) {
    return 0;
  }
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}
