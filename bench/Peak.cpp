// MovraWorldPeak: runs a program and prints its wall-clock time and peak
// RSS, for a benchmark that measures another program.
//
//   MovraWorldPeak PROGRAM [ARGUMENT]...
//       seconds=<s> rss_bytes=<n>     (the program's output goes nowhere)
//
// A process starts with the resident memory of the one it was forked from,
// and its peak RSS counts it: a program started straight from a benchmark
// that holds a large world would report the benchmark's memory. This small
// process starts it instead. Exits with the program's status, 127 when it
// could not be run.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENT]...\n", argv[0]);
    return 2;
  }
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t child = fork();
  if (child < 0) return 127;
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) != child) return 127;
  clock_gettime(CLOCK_MONOTONIC, &end);
  const double seconds = static_cast<double>(end.tv_sec - start.tv_sec) +
                         static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
  std::printf("seconds=%.6f rss_bytes=%ld\n", seconds,
              static_cast<long>(usage.ru_maxrss) * 1024L);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
