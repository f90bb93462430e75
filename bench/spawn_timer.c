/* Runs several commands many times, interleaved, and prints each run's wall time and
 * peak resident memory.
 *
 *   spawn_timer ROUNDS -- NAME PATH ARG... [-- NAME PATH ARG...]...
 *
 * Round 0 is a warm-up that is not printed. In round r the commands start at the r-th one
 * (wrapping), so no command always follows the same one. Each run's standard input and
 * output go to /dev/null; its standard error too. One line per run on standard output:
 *   run NAME ROUND WALL_NS MAXRSS_KB STATUS
 * MAXRSS_KB is the child's ru_maxrss from wait4; it includes the pages this small static
 * program had when it forked, so compare it with the empty program's figure.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { MaxCommands = 32 };

struct Command {
  const char* name;
  char** argv; /* PATH ARG..., terminated by a null pointer */
};

static long long NowNs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

static void RunOnce(const struct Command* command, int round, int quiet, int devNull) {
  struct rusage usage;
  int status = 0;
  long long started = NowNs();
  pid_t child = fork();
  if (child == 0) {
    dup2(devNull, 0);
    dup2(devNull, 1);
    dup2(devNull, 2);
    execv(command->argv[0], command->argv);
    _exit(127);
  }
  if (child < 0 || wait4(child, &status, 0, &usage) != child) {
    printf("error %s %d fork or wait failed\n", command->name, round);
    return;
  }
  long long wall = NowNs() - started;
  if (!quiet)
    printf("run %s %d %lld %ld %d\n", command->name, round, wall, usage.ru_maxrss,
           WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

int main(int argc, char** argv) {
  struct Command commands[MaxCommands];
  int count = 0;
  if (argc < 5 || strcmp(argv[2], "--") != 0) {
    fprintf(stderr, "usage: spawn_timer ROUNDS -- NAME PATH ARG... [-- NAME PATH ARG...]...\n");
    return 2;
  }
  int rounds = atoi(argv[1]);
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--") != 0) continue;
    if (count == MaxCommands || i + 2 >= argc) {
      fprintf(stderr, "spawn_timer: at most %d commands, each a NAME and a PATH\n", MaxCommands);
      return 2;
    }
    argv[i] = NULL; /* ends the previous command's argument vector */
    commands[count].name = argv[i + 1];
    commands[count].argv = &argv[i + 2];
    ++count;
  }
  int devNull = open("/dev/null", O_RDWR);
  if (devNull < 0) return 2;
  for (int round = 0; round <= rounds; ++round) {
    for (int k = 0; k < count; ++k)
      RunOnce(&commands[(round + k) % count], round, round == 0, devNull);
    fflush(stdout);
  }
  return 0;
}
