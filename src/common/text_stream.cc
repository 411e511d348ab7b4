/*
 * Gathers text in a buffer and passes it to the sink whenever it reaches the block size.
 */
#include "common/text_stream.h"

#include <utility>

namespace quarvel {

TextStream::TextStream(Sink sink, std::size_t block_size)
    : sink_(std::move(sink)), block_size_(block_size) {
  buffer_.reserve(block_size_ + block_size_ / 4);
}

void TextStream::hand_on() {
  // After a refusal, blocks are dropped rather than offered again.
  if (!failed_ && !buffer_.empty() && !sink_(buffer_)) failed_ = true;
  buffer_.clear();
}

bool TextStream::finish() {
  hand_on();
  return !failed_;
}

}  // namespace quarvel
