/* Preloaded into kelva25-process by the batch tests: fork() follows the plan
 * in KV_TEST_FORK_PLAN, one letter a call, 'o' for a real fork and 'x' for a
 * refusal with EAGAIN (as at the process limit); past its end the plan's last
 * letter holds. Without the variable every fork is real. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static size_t calls;

__attribute__((visibility("default"))) pid_t fork(void) {
  static pid_t (*real)(void);
  if (!real) real = (pid_t(*)(void))dlsym(RTLD_NEXT, "fork");
  const char* plan = getenv("KV_TEST_FORK_PLAN");
  if (plan && *plan) {
    const size_t n = strlen(plan);
    const char step = plan[calls < n ? calls : n - 1];
    ++calls;
    if (step == 'x') {
      errno = EAGAIN;
      return -1;
    }
  }
  return real();
}
