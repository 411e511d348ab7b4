// Where a large native file is cut to be read on several threads. The file is cut at fixed
// offsets (StretchPlan); a stretch runs from the first boundary in its share of the file to the
// next stretch's start, so that the stretches tile the file and each is read by one thread.
//
// JSON Lines boundaries are line starts: a thread finds both of its stretch's boundaries in the
// bytes it reads itself (StretchBytes::read_lines), without waiting for the others.
//
// An array's boundaries are the places just past its own commas, found from the document's
// structure alone in passes over every share, each pass on every thread (find_array_stretches):
//  1. The first pass scans each share for its quotes that no backslash escapes (a quote is
//     escaped exactly when an odd run of backslashes stands before it) and its brackets and
//     braces, counted outside strings both as if the share started outside a string and as if
//     it started inside one. What lies before a share can escape only its first byte that is
//     no backslash, which counts when it is a quote; whether the run of backslashes before the
//     share escapes its first byte is carried over from share to share, not scanned again
//     (StretchStructure).
//  2. A sum over the shares in file order then gives each one's state at its start: inside a
//     string or not, its first byte escaped or not, how deep in brackets (StretchStart).
//  3. The second pass scans each share from its start for its first comma outside strings at
//     the depth of the array's elements: its stretch starts just past it.
// So each byte is gone through at most twice whatever it holds, and the elements are then read
// once each, by the thread of the stretch they start in. Text that is no JSON may give wrong
// boundaries; the reading of a stretch's elements then fails, and the calling thread reads the
// document whole (trial_loading.cc).
//
//   const StretchPlan plan(file.size(), stretch_bytes, threads);
//   std::vector<ArrayStretchBounds> bounds;
//   if (!find_array_stretches(file, plan, threads, bounds, nullptr)) return failure(errno);
//   StretchBytes stretch(file, buffer);
//   if (!stretch.read_range(bounds[index].start, bounds[index].end)) return failure(errno);
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_io.h"

namespace quarvel::detail {

// The bytes of a file's head that tell whether an array is read in stretches.
inline constexpr std::size_t kStretchHeadBytes = 64u << 10;

// Whether the head of a document (its first kStretchHeadBytes, a byte-order mark and white space
// allowed before it) opens an array whose first element is an object: only such an array is
// read in stretches.
bool opens_array_of_objects(std::string_view head);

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

// ---- An array's stretches, found by its structure ----

// What one scan of a share of an array document finds, as if no backslash before it escaped its
// first byte.
struct StretchStructure {
  bool leading_quote = false;    // its first byte that is no backslash is a quote
  bool all_backslashes = false;  // it holds nothing but backslashes
  bool ends_escaping = false;    // its last byte is a backslash that escapes the next byte
  bool odd_quotes = false;       // it holds an odd count of quotes that no backslash escapes
  // The brackets and braces it opens less those it closes, outside strings: [0] when it starts
  // outside a string, [1] when it starts inside one.
  std::int64_t depth_change[2] = {0, 0};
};

// The state of the document where a share starts.
struct StretchStart {
  bool escaped = false;    // a backslash before it escapes its first byte
  bool in_string = false;  // it starts inside a string
  std::int64_t depth = 0;  // brackets and braces open, the array's own among them

  // The state after a share with `structure` that starts in this one.
  StretchStart after(const StretchStructure& structure) const;
};

// Where one stretch of an array document lies: from the first place just past a comma of the
// array in its share (the file's start for the first) to the next stretch's start (the file's
// end for the last). Empty when no comma of the array lies in its share.
struct ArrayStretchBounds {
  bool empty = true;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// The bounds of each stretch of `plan` (one entry each) for the array document in `file`, found
// on up to `workers` threads; `scanned`, when given, counts the bytes the passes go through.
// False on a read failure (errno tells why).
bool find_array_stretches(const InputFile& file, const StretchPlan& plan, std::size_t workers,
                          std::vector<ArrayStretchBounds>& bounds,
                          std::atomic<std::uint64_t>* scanned);

// The structure of `bytes` as one share, scanned kScanBlock bytes at a time: what the first pass
// finds (tests hold it against a byte-by-byte reading).
StretchStructure scan_structure(std::string_view bytes);

// ---- A stretch's bytes ----

// One stretch's bytes, read into `buffer` by the thread that reads the stretch: those from
// `base_` to `to_`, the stretch from `start_` to `end_` among them. A file that has become
// shorter since it was opened ends where reading finds its end.
class StretchBytes {
 public:
  StretchBytes(const InputFile& file, std::string& buffer)
      : file_(file), buffer_(buffer), size_(file.size()) {}

  // Finds JSON Lines stretch `index` of `plan` and reads it: from the first line start in its
  // share to the first one at or after the next share's. False on a read failure (errno tells
  // why). A stretch with no line start in its share is empty: the stretch before reads it.
  bool read_lines(const StretchPlan& plan, std::size_t index);
  // Reads the stretch from `start` to `end`, whose bounds are known; false on a read failure.
  bool read_range(std::uint64_t start, std::uint64_t end);

  bool empty() const { return empty_; }
  std::uint64_t start() const { return start_; }
  std::uint64_t end() const { return end_; }
  bool last() const { return end_ == size_; }  // it runs to the end of the file
  std::string_view text() const {
    return std::string_view(buffer_).substr(static_cast<std::size_t>(start_ - base_),
                                            static_cast<std::size_t>(end_ - start_));
  }

 private:
  // Moves the end to the first line start at or after `from` (the file's end when there is
  // none), reading on as far as that takes; false on a read failure.
  bool end_at_or_after(std::uint64_t from, std::uint64_t read_ahead);
  // Reads the file on up to `until`.
  bool read_on(std::uint64_t until);

  const InputFile& file_;
  std::string& buffer_;
  std::uint64_t size_;
  std::uint64_t base_ = 0;
  std::uint64_t to_ = 0;
  std::uint64_t start_ = 0;
  std::uint64_t end_ = 0;
  bool empty_ = false;
};

// What the scans see of a block of kScanBlock bytes: bit i of each mask tells whether byte i is
// one of these.
inline constexpr std::size_t kScanBlock = 64;
struct ScanBlockBytes {
  std::uint64_t quotes = 0;
  std::uint64_t backslashes = 0;
  std::uint64_t opens = 0;   // { [
  std::uint64_t closes = 0;  // } ]
  std::uint64_t commas = 0;
  bool operator==(const ScanBlockBytes&) const = default;
};
// The block's bytes sixteen at a time where the target has SSE2, else one by one.
ScanBlockBytes scan_block_bytes(const char* block);
// One by one, on every target: what the others run, and what tests hold the SSE2 form to.
ScanBlockBytes scan_block_bytes_one_by_one(const char* block);

}  // namespace quarvel::detail
