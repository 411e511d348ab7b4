// A pipe for tests of what is written into one: its ends close themselves, and it can be filled,
// drained and read slowly; text that tells where a byte lost or repeated would be.
//
//   testing::Pipe pipe;
//   pipe.leave_non_blocking();
//   std::future<std::string> got =
//       std::async(std::launch::async, [&] { return pipe.read_slowly(); });
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

namespace quarvel::testing {

// A pipe whose ends close themselves.
class Pipe {
 public:
  Pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
      read_end_ = ends[0];
      write_end_ = ends[1];
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_write_end();
    if (read_end_ >= 0) ::close(read_end_);
  }

  int read_end() const { return read_end_; }
  int write_end() const { return write_end_; }
  void close_write_end() {
    if (write_end_ >= 0) ::close(write_end_);
    write_end_ = -1;
  }
  // O_NONBLOCK on the write end, as a parent process may leave it.
  void leave_non_blocking() const {
    ::fcntl(write_end_, F_SETFL, ::fcntl(write_end_, F_GETFL) | O_NONBLOCK);
  }
  std::size_t capacity() const {
    return static_cast<std::size_t>(::fcntl(write_end_, F_GETPIPE_SZ));
  }
  // Fills the pipe until it takes no more; the write end's flags stay as they were.
  void fill() const {
    const int flags = ::fcntl(write_end_, F_GETFL);
    ::fcntl(write_end_, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, 'f');
    while (::write(write_end_, block.data(), block.size()) > 0) {
    }
    ::fcntl(write_end_, F_SETFL, flags);
  }
  // Everything the pipe holds now, read without waiting.
  std::string drain() const {
    const int flags = ::fcntl(read_end_, F_GETFL);
    ::fcntl(read_end_, F_SETFL, flags | O_NONBLOCK);
    std::string got;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(read_end_, buffer, sizeof buffer)) > 0) {
      got.append(buffer, static_cast<std::size_t>(n));
    }
    ::fcntl(read_end_, F_SETFL, flags);
    return got;
  }
  // Reads to the end, `chunk` bytes at a time, `pause` apart.
  std::string read_to_end(std::size_t chunk = 65536,
                          std::chrono::milliseconds pause = std::chrono::milliseconds(0)) const {
    std::string got;
    std::string buffer(chunk, '\0');
    ssize_t n = 0;
    while ((n = ::read(read_end_, buffer.data(), chunk)) > 0) {
      got.append(buffer, 0, static_cast<std::size_t>(n));
      std::this_thread::sleep_for(pause);
    }
    return got;
  }
  // Reads to the end, slowly: a page at a time, a millisecond apart, after a first pause that
  // lets the writer fill the pipe.
  std::string read_slowly() const {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return read_to_end(4096, std::chrono::milliseconds(1));
  }

 private:
  int read_end_ = -1;
  int write_end_ = -1;
};

// Text that tells where a byte lost or repeated would be.
inline std::string numbered_text(std::size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line) text += std::to_string(line) + "\n";
  text.resize(size);
  return text;
}

}  // namespace quarvel::testing
