#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace nivo::test {

// The real program, started with a chosen environment (nothing inherited but
// PATH), its output captured.  Killed when the object goes.
class ProgramProcess {
 public:
  explicit ProgramProcess(const std::map<std::string, std::string>& environment);
  ~ProgramProcess();
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  // The first line on standard output, without its line feed; "" when none
  // came within the time.
  std::string first_line(int timeout_ms = 10000);

  // Waits for the exit; returns the status, or -1 when it did not end in time.
  int wait_exit(int timeout_ms = 10000);

  // Everything written to standard error so far (after the exit: all of it).
  std::string standard_error();
  std::string standard_output();

  void terminate();

 private:
  void drain(int timeout_ms);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  bool exited_ = false;
  int status_ = -1;
};

// The program under test: NIVO_TEST_BINARY, else the one this build made.
std::string program_path();

}  // namespace nivo::test
