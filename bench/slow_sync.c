// A slow disk for measuring, loaded with LD_PRELOAD: every fsync and fdatasync
// of the process first sleeps VEXLO_SLOW_SYNC_MS milliseconds (400 when unset),
// as on a disk busy recording or a network home folder. With VEXLO_SYNC_LOG
// set, each call appends a line to that file: "main" when the process's main
// thread made it, "other" otherwise.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void slowly(void) {
  const char* log = getenv("VEXLO_SYNC_LOG");
  if (log && *log) {
    const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const char* line = gettid() == getpid() ? "main\n" : "other\n";
      (void)!write(fd, line, strlen(line));
      close(fd);
    }
  }
  const char* ms = getenv("VEXLO_SLOW_SYNC_MS");
  const long wait = ms && *ms ? atol(ms) : 400;
  struct timespec t = {wait / 1000, (wait % 1000) * 1000000L};
  while (wait > 0 && nanosleep(&t, &t) != 0) {
  }
}

__attribute__((visibility("default"))) int fsync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  slowly();
  return real(fd);
}

__attribute__((visibility("default"))) int fdatasync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  slowly();
  return real(fd);
}
