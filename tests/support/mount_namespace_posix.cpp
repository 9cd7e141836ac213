/*
 * Gives a test's child process its own mount namespace, with exit status 77 standing for a host
 * that refuses.
 */
#include "tests/support/mount_namespace_posix.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

bool CanMakeAMountNamespace() {
  const pid_t probe = fork();
  if (probe == 0) _exit(unshare(CLONE_NEWNS) == 0 ? 0 : 77);
  int status = 0;
  waitpid(probe, &status, 0);
  return WEXITSTATUS(status) != 77;
}

void EnterAMountNamespace() {
  // A new namespace may inherit shared mounts, so all are made private before anything is mounted.
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    _exit(77);
  }
}

void HideProc() {
  EnterAMountNamespace();
  if (mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0) _exit(77);
}
