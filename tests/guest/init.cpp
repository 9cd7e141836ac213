// The first process of a guest that boots a host's own kernel to run a
// test program there, with no disk: the initramfs holds this program as
// /init and the tests as /tests. It mounts what the tests use (/dev, /proc,
// /sys, a /tmp where none was carried in), runs /tests with the arguments that the kernel's command
// line gives after "--", says on the console how it ended, and restarts
// the machine, which qemu's -no-reboot makes qemu's exit. The host reads
// the console for the lines that start with kGuest.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kGuest = "kelvarin-guest:";

void Mount(const char* type, const char* where) {
  if (mount(type, where, type, 0, nullptr) != 0) {
    std::printf("%s cannot mount %s on %s: %s\n", kGuest, type, where, std::strerror(errno));
  }
}

bool IsEmpty(const char* folder) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return true;
  bool empty = true;
  for (const dirent* entry; empty && (entry = readdir(dir)) != nullptr;) {
    empty = std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0;
  }
  closedir(dir);
  return empty;
}

// Runs /tests, and says on the console how it ended.
void RunTests(char** argv) {
  const pid_t child = fork();
  if (child == 0) {
    argv[0] = const_cast<char*>("/tests");
    execv(argv[0], argv);
    std::printf("%s cannot run /tests: %s\n", kGuest, std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) {
    std::printf("%s cannot wait for /tests: %s\n", kGuest, std::strerror(errno));
  } else if (WIFEXITED(status)) {
    std::printf("%s the tests exited with status %d\n", kGuest, WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    std::printf("%s the tests were killed by signal %d\n", kGuest, WTERMSIG(status));
  }
}

}  // namespace

int main(int /*argc*/, char** argv) {
  // The kernel gives init the console only if the initramfs has a
  // /dev/console; devtmpfs brings one.
  Mount("devtmpfs", "/dev");
  const int console = open("/dev/console", O_RDWR);
  if (console >= 0) {
    for (int fd = 0; fd <= 2; ++fd) dup2(console, fd);
    if (console > 2) close(console);
  }
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::printf("%s init runs\n", kGuest);
  Mount("proc", "/proc");
  Mount("sysfs", "/sys");
  // The initramfs is writable itself; a tmpfs on /tmp would hide what the
  // host carried in under it (a checkout under /tmp carries its fuzz
  // inputs there), so one is mounted only where /tmp holds nothing.
  if (IsEmpty("/tmp")) Mount("tmpfs", "/tmp");
  RunTests(argv);
  sync();
  reboot(RB_AUTOBOOT);
  return 0;
}
