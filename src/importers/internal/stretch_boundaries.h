// Where a large native file is cut to be read on several threads. The file is cut at fixed
// offsets (StretchPlan); a thread reads the stretch that runs from the first boundary at or after
// its offset to the first one at or after the next offset. Each thread finds both boundaries in
// the bytes it reads itself (StretchBytes), by the same rule, which looks only at the bytes
// around a place, so the stretches tile the file without the threads waiting for each other.
// JSON Lines boundaries are line starts.
//
// An array's boundaries are guesses at where its elements start: a `{` after a comma that begins
// a line indented as the first element, or stands at its column with a leading comma before
// it, or, where the first element shares its line with the `[`, one that opens with the first
// element's first key; and what holds it does not close soon, unless as the document does.
// Text inside strings and objects nested in elements can still be guessed: a guess only counts
// once the stretch before it, read by the exact grammar from a start that counts, ends just
// there (trial_loading.cc).
//
//   const StretchPlan plan(file.size(), stretch_bytes, threads);
//   StretchBytes stretch(file, plan, rule, buffer);  // rule: {} or *array_boundary_rule(head)
//   if (!stretch.read(index)) return failure(errno);
//   if (!stretch.empty()) read(stretch.text(), stretch.last());
//
// Where stretches do not meet (a stretch ends inside an element, or starts at a guess that
// was wrong), the calling thread reads the elements between them as an ElementRun.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/file_io.h"

namespace quarvel::detail {

// The bytes of a file's head that an array's boundary rule is read from.
inline constexpr std::size_t kStretchHeadBytes = 64u << 10;
inline constexpr int kAnyIndent = -1;

// How the boundaries of a file are found.
struct BoundaryRule {
  bool json_lines = true;
  // Arrays: the first element's indent when it begins a line of its own, else any; and its
  // first key as the text writes it (quotation marks and escapes included), which elements that
  // share a line must open with; empty when the first element has none (then any `{` after a
  // comma is a guess).
  int indent = kAnyIndent;
  std::string key = {};
};

// The boundary rule of an array, read from the head of the document (its first
// kStretchHeadBytes); nothing when the document does not open as an array of objects.
std::optional<BoundaryRule> array_boundary_rule(std::string_view head);

// Where the stretches of a file start: every `stretch_bytes`, but the last round of the threads
// (a stretch for each) is cut in quarters, so that the threads finish at about the same time.
class StretchPlan {
 public:
  StretchPlan(std::uint64_t size, std::uint64_t stretch_bytes, std::size_t workers);

  std::size_t count() const { return count_; }
  // The offset stretch `index` starts from (the file's size for the index past the last).
  std::uint64_t offset(std::size_t index) const;
  // A full stretch's size; also how far a stretch's end is looked for at a time.
  std::uint64_t stretch_bytes() const { return full_; }

 private:
  static constexpr std::uint64_t kTailParts = 4;
  std::uint64_t size_;
  std::uint64_t full_;
  std::uint64_t short_ = 1;
  std::size_t full_count_ = 0;
  std::size_t count_ = 0;
};

// One stretch's bytes, read by the thread that reads the stretch into its buffer: those from
// `base_` to `to_`, the stretch from `start_` to `end_` among them. A file that has become
// shorter since it was opened ends where reading finds its end.
class StretchBytes {
 public:
  StretchBytes(const InputFile& file, const StretchPlan& plan, const BoundaryRule& rule,
               std::string& buffer)
      : file_(file), plan_(plan), rule_(rule), buffer_(buffer), size_(file.size()) {}

  // Finds stretch `index` and reads it; false on a read failure (errno tells why). A stretch
  // with no boundary in its share is empty: the stretch before reads it.
  bool read(std::size_t index);

  bool empty() const { return empty_; }
  std::uint64_t start() const { return start_; }
  std::uint64_t end() const { return end_; }
  bool last() const { return end_ == size_; }  // it runs to the end of the file
  std::string_view text() const {
    return std::string_view(buffer_).substr(static_cast<std::size_t>(start_ - base_),
                                            static_cast<std::size_t>(end_ - start_));
  }

 private:
  // Moves the end to the first boundary at or after `from` (the file's end when there is none),
  // reading on as far as that takes; false on a read failure.
  bool end_at_or_after(std::uint64_t from);
  // Reads the file on up to `until`.
  bool read_on(std::uint64_t until);
  // Where the bytes read so far decide the boundaries: before it, every place has what the
  // rule looks at after it.
  std::uint64_t decided() const;

  const InputFile& file_;
  const StretchPlan& plan_;
  const BoundaryRule& rule_;
  std::string& buffer_;
  std::uint64_t size_;
  std::uint64_t base_ = 0;
  std::uint64_t to_ = 0;
  std::uint64_t start_ = 0;
  std::uint64_t end_ = 0;
  bool empty_ = false;
};

// The whole elements of an array from `from`, where an element starts (or the document does), to
// the first element start at or after `target`, or to the end of the file when the document
// closes first. The run is found by the brackets and strings alone, reading the file on as far
// as that takes: a broken document ends it somewhere, and only the exact reading of its bytes
// tells whether they are whole elements.
class ElementRun {
 public:
  ElementRun(const InputFile& file, std::string& buffer) : file_(file), buffer_(buffer) {}

  // Finds the run and reads its bytes; false on a read failure (errno tells why).
  bool read(std::uint64_t from, std::uint64_t target);

  std::uint64_t start() const { return start_; }
  std::uint64_t end() const { return end_; }
  bool last() const { return end_ == size_; }  // it runs to the end of the file
  std::string_view text() const {
    return std::string_view(buffer_).substr(0, static_cast<std::size_t>(end_ - start_));
  }

 private:
  const InputFile& file_;
  std::string& buffer_;
  std::uint64_t size_ = 0;
  std::uint64_t start_ = 0;
  std::uint64_t end_ = 0;
};

// What the scan for a run's end sees of a block of kScanBlock bytes: bit i of each mask tells
// whether byte i is one of these.
inline constexpr std::size_t kScanBlock = 64;
struct ScanBlockBytes {
  std::uint64_t quotes = 0;
  std::uint64_t backslashes = 0;
  std::uint64_t brackets = 0;  // { } [ ]
  std::uint64_t commas = 0;
  bool operator==(const ScanBlockBytes&) const = default;
};
// The block's bytes sixteen at a time where the target has SSE2, else one by one.
ScanBlockBytes scan_block_bytes(const char* block);
// One by one, on every target: what the others run, and what tests hold the SSE2 form to.
ScanBlockBytes scan_block_bytes_one_by_one(const char* block);

}  // namespace quarvel::detail
