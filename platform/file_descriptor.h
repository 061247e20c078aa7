/*
 * Owns one descriptor at a time, with -1 standing for none; moving transfers it and leaves the
 * source at -1, so it is closed once.
 */
#pragma once

#include <unistd.h>

#include <utility>

namespace nivo {

// An open file descriptor, closed when the owner goes away.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  // Takes ownership; the -1 of a failed open may be passed in and tested with valid().
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    // Without this check, a self-move would close the descriptor.
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
};

}  // namespace nivo
