// Text handed on in blocks as it is produced, so that a long document or report is never held
// whole: the command line streams its large outputs through one.
//
//   TextStream stream([](std::string_view block) { return write_out(block); });
//   stream.append("Summary:\n");
//   write_json_text(stream.buffer(), value, /*pretty=*/true);   // writers that append to a string
//   stream.flush_if_full();
//   bool written = stream.finish();   // false when the sink refused a block
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace quarvel {

class TextStream {
 public:
  // Takes each block in order; false when it could not (then it is given nothing more).
  using Sink = std::function<bool(std::string_view block)>;

  explicit TextStream(Sink sink, std::size_t block_size = kDefaultBlockSize);
  TextStream(const TextStream&) = delete;
  TextStream& operator=(const TextStream&) = delete;

  void append(std::string_view text) {
    buffer_.append(text);
    flush_if_full();
  }
  // The text not yet handed on. Writers may append to it directly, then call flush_if_full.
  std::string& buffer() { return buffer_; }
  void flush_if_full() {
    if (buffer_.size() >= block_size_) hand_on();
  }
  // Whether the sink refused a block: the rest cannot be written, so a producer may stop.
  bool failed() const { return failed_; }
  // Hands on what is left; true when the sink took every block.
  bool finish();

  static constexpr std::size_t kDefaultBlockSize = std::size_t{1} << 16;

 private:
  void hand_on();

  Sink sink_;
  std::size_t block_size_;
  std::string buffer_;
  bool failed_ = false;
};

}  // namespace quarvel
