/*
 * Runs the program under test with its two output streams tied to pipes. All reading goes through
 * drain, which moves what is ready into two growing strings and closes a pipe at its end;
 * first_line and wait_exit repeat it until their condition or deadline is met. No thread reads in
 * the background, so output is collected only while one of these methods runs. Once exited_ is
 * set, the process is neither signalled nor waited for again.
 */
#include "support/program_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace nivo::test {

std::string program_path() {
  const char* path = std::getenv("NIVO_TEST_BINARY");
  return path ? path : NIVO_PROGRAM_PATH;
}

ProgramProcess::ProgramProcess(const std::map<std::string, std::string>& environment) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps a program started later from inheriting these pipes and holding them open.
  // The copies that dup2 makes on 1 and 2 lose the flag, so the child keeps just those.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  std::vector<std::string> entries;
  if (const char* path = std::getenv("PATH")) entries.push_back(std::string("PATH=") + path);
  for (const auto& [name, value] : environment)
    entries.push_back(name + "=" + value);
  // These pointers lead into `entries`, which must not grow from here on, or its strings could
  // move.
  std::vector<char*> envp;
  for (auto& entry : entries)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::string program = program_path();
  char* argv[] = {program.data(), nullptr};
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
    // A failed start does not throw: with -1, wait_exit returns -1 at once and terminate does
    // nothing.
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // With the write ends closed here, the pipes reach their end when the child's side is gone.
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
}

ProgramProcess::~ProgramProcess() {
  terminate();
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

void ProgramProcess::drain(int timeout_ms) {
  std::vector<pollfd> fds;
  if (out_fd_ >= 0) fds.push_back({out_fd_, POLLIN, 0});
  if (err_fd_ >= 0) fds.push_back({err_fd_, POLLIN, 0});
  if (fds.empty() || ::poll(fds.data(), fds.size(), timeout_ms) <= 0) return;
  for (auto& entry : fds) {
    // A hang-up can come without data; the read then gives 0 and the pipe is closed, which is what
    // ends the loops that wait for both ends.
    if (!(entry.revents & (POLLIN | POLLHUP))) continue;
    char chunk[4096];
    auto n = ::read(entry.fd, chunk, sizeof chunk);
    std::string& sink = entry.fd == out_fd_ ? out_ : err_;
    if (n > 0) {
      sink.append(chunk, static_cast<std::size_t>(n));
    } else {
      ::close(entry.fd);
      (entry.fd == out_fd_ ? out_fd_ : err_fd_) = -1;
    }
  }
}

std::string ProgramProcess::first_line(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (out_.find('\n') == std::string::npos && out_fd_ >= 0 &&
         std::chrono::steady_clock::now() < deadline) {
    // Short waits let the loop look at the deadline again.
    drain(50);
  }
  auto end = out_.find('\n');
  return end == std::string::npos ? "" : out_.substr(0, end);
}

int ProgramProcess::wait_exit(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!exited_ && pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    // Reading while waiting matters: a child that fills a pipe blocks in its write and would never
    // exit.
    drain(20);
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      // Death by a signal is reported as shells do it: SIGTERM, 15, gives 143.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  // The pipes can still hold output after the exit, so both are read to their end.
  while (exited_ && (out_fd_ >= 0 || err_fd_ >= 0))
    drain(200);
  return exited_ ? status_ : -1;
}

std::string ProgramProcess::standard_error() {
  drain(0);
  return err_;
}

std::string ProgramProcess::standard_output() {
  drain(0);
  return out_;
}

void ProgramProcess::terminate() {
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGTERM);
    wait_exit(5000);
    if (!exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      // status_ keeps its -1 here, so a later wait_exit reports a forced kill like an exit that
      // never came.
      exited_ = true;
    }
  }
}

}  // namespace nivo::test
