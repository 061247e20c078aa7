/*
 * Runs the built service binary as a separate process, for tests that need its real command line,
 * signals and exit code. The constructor wires the child's standard input and output to pipes,
 * spawns it and hands over all the input at once. The caller then reads the first line, sends
 * signals or waits for the exit, and the destructor kills whatever is still running.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace nivo::test {

// The service program as a child process; its first output line is the origin.
class ServiceProcess {
 public:
  explicit ServiceProcess(const std::vector<std::string>& args, const std::string& input = "") {
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The child must not keep the write end of its own input, or it would never see the end of
    // that input.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    std::vector<std::string> full{NIVO_SERVICE_PATH};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : full)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn(&pid_, NIVO_SERVICE_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its copy of the write end, so reading reports end of file once the child
    // has exited.
    close(out[1]);
    close(in[0]);
    out_ = out[0];
    if (!input.empty()) (void)!write(in[1], input.data(), input.size());
    close(in[1]);
  }
  ~ServiceProcess() {
    kill_now();
    if (out_ >= 0) close(out_);
  }

  // Reads one byte at a time so nothing after the newline is consumed. On a timeout or end of file
  // it returns what has arrived so far, possibly an empty string.
  std::string first_line(int timeout_ms = 10000) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd fd{out_, POLLIN, 0};
      if (poll(&fd, 1, 100) <= 0) continue;
      char c;
      if (read(out_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line.push_back(c);
    }
    return line;
  }

  int wait_exit() {
    int status = 0;
    // Forgetting the pid once it is reaped keeps later kills away from a number the system may
    // reuse.
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    // A child ended by a signal has no exit code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void signal(int number) {
    if (pid_ > 0) ::kill(pid_, number);
  }

  void kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // Reaps the killed child, so no zombie is left behind.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

}  // namespace nivo::test
