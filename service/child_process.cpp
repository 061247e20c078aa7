#include "service/child_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>

extern char** environ;

namespace nivo::service {
namespace {

// A descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The program's file as execvp would find it, looked up before forking
// because the child may only make async-signal-safe calls.
std::optional<std::string> find_program(const std::string& name) {
  if (name.find('/') != std::string::npos)
    return access(name.c_str(), X_OK) == 0 ? std::optional(name) : std::nullopt;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

int open_stream(const std::string& file, bool output) {
  if (!output) return open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (file.empty()) return open("/dev/null", O_WRONLY | O_CLOEXEC);
  return open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
}

void set_limit(int resource, rlim_t value) {
  if (value == 0) return;
  rlimit limit{value, value};
  setrlimit(resource, &limit);
}

// dup2 keeps close-on-exec off only when it copies; a descriptor already in
// place must lose the flag itself.
bool move_to(int fd, int target) {
  if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;
  return dup2(fd, target) == target;
}

[[noreturn]] void fail_in_child(int report) {
  int error = errno;
  (void)!write(report, &error, sizeof error);
  _exit(127);
}

// Between fork and exec: only async-signal-safe calls.
[[noreturn]] void become_child(pid_t parent, const std::string& program, char* const* argv,
                               const int (&streams)[3], int report, const ChildLimits& limits) {
  setpgid(0, 0);
  // Killed with the forking thread's process; the check covers a parent that
  // died before the request took effect.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  set_limit(RLIMIT_CPU, static_cast<rlim_t>(limits.cpu_time.count()));
  set_limit(RLIMIT_AS, limits.address_space);
  set_limit(RLIMIT_FSIZE, limits.file_size);
  for (int target = 0; target < 3; ++target)
    if (!move_to(streams[target], target)) fail_in_child(report);
  // Sockets and the database stay with the service; the report pipe closes
  // only at exec.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) fail_in_child(report);
  execve(program.c_str(), argv, environ);
  fail_in_child(report);
}

bool used_its_cpu(const rusage& usage, const ChildLimits& limits) {
  if (limits.cpu_time.count() == 0) return false;
  auto used = std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec);
  return used + std::chrono::seconds(1) >= limits.cpu_time;
}

ChildOutcome outcome_of(int status, const rusage& usage, const ChildLimits& limits) {
  if (WIFEXITED(status))
    return WEXITSTATUS(status) == 0 ? ChildOutcome::Succeeded : ChildOutcome::Failed;
  bool cpu_signal = WTERMSIG(status) == SIGKILL || WTERMSIG(status) == SIGXCPU;
  return cpu_signal && used_its_cpu(usage, limits) ? ChildOutcome::TimedOut : ChildOutcome::Failed;
}

// The group is killed while the leader is still a zombie, so its id cannot
// have been reused by then.
ChildOutcome kill_and_reap(pid_t pid, ChildOutcome outcome) {
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return outcome;
}

ChildOutcome watch(pid_t pid, const ChildLimits& limits, const std::atomic<bool>& cancel) {
  auto deadline = std::chrono::steady_clock::now() + limits.wall_time;
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
      return kill_and_reap(pid, ChildOutcome::Failed);
    if (info.si_pid == pid) {
      // Whatever it left running goes with it.
      kill(-pid, SIGKILL);
      int status = 0;
      rusage usage{};
      wait4(pid, &status, 0, &usage);
      return outcome_of(status, usage, limits);
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return kill_and_reap(pid, ChildOutcome::TimedOut);
    if (cancel.load()) return kill_and_reap(pid, ChildOutcome::Cancelled);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

ChildOutcome run_child(const std::vector<std::string>& argv, const ChildLimits& limits,
                       const std::atomic<bool>& cancel, const ChildStreams& streams) {
  if (argv.empty()) return ChildOutcome::NotStarted;
  auto program = find_program(argv[0]);
  if (!program) return ChildOutcome::NotStarted;
  std::vector<char*> args;
  for (const auto& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  Descriptor input(open_stream("", false));
  Descriptor output(open_stream(streams.output_file, true));
  Descriptor errors(open_stream(streams.error_file, true));
  int report_pipe[2];
  if (input.get() < 0 || output.get() < 0 || errors.get() < 0 || pipe2(report_pipe, O_CLOEXEC) != 0)
    return ChildOutcome::NotStarted;
  Descriptor report_read(report_pipe[0]);
  Descriptor report_write(report_pipe[1]);
  const int child_streams[3] = {input.get(), output.get(), errors.get()};

  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return ChildOutcome::NotStarted;
  if (pid == 0)
    become_child(parent, *program, args.data(), child_streams, report_write.get(), limits);
  // Also from this side, so that the group exists before it may be killed.
  setpgid(pid, pid);
  report_write.reset();
  int child_error = 0;
  ssize_t got;
  do {
    got = read(report_read.get(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    waitpid(pid, nullptr, 0);
    return ChildOutcome::NotStarted;
  }
  return watch(pid, limits, cancel);
}

}  // namespace nivo::service
