// Native trial text read with the fields-only reader, a stretch at a time: JSON Lines and the
// array document. Whatever the fast reading is unsure of goes to the full reader (a line) or is
// refused (a stretch of an array), so that the trials, and the failures, are those the full
// reader gives.
//
//   NativeTextReaders readers(options);
//   std::uint64_t line_number = 1;
//   Result<void, FileFailure> done = read_json_lines(text, line_number, bytes, readers, out);
//   if (!read_array_stretch(text, {.first = true, .last = true}, bytes, readers, out, skipped)) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_io.h"
#include "common/result.h"
#include "importers/trial_loading.h"
#include "trials/trial.h"

namespace quarvel::detail {

// A failure inside one file, before its path is put to it.
struct FileFailure {
  LoadStage stage = LoadStage::parse;
  std::string message;
  int os_error = 0;  // the errno value of a failure of the operating system
};

// The read failure of a file that strict decoding finds is not well-formed UTF-8.
FileFailure invalid_utf8_failure();

// Refuses a file that opens with the byte-order mark of UTF-16 or UTF-32 (wide_unicode_refusal),
// a failure of its reading. A regular file's first bytes are read where they stand and left for
// the readers; another's are read ahead and appended to `head`, for the reader that takes the
// rest to start with.
Result<void, FileFailure> check_text_start(InputFile& file, std::string& head);

// One JSON Lines line (a byte-order mark already removed) by the full reader: invalid UTF-8
// replaced, a line blank once trimmed skipped, any other parsed as "[" + line + "]" by
// append_json_line_records, its trials appended to `out` and its records of other tools held in
// `skipped.held` for the file's end. `wrapped` is scratch space. A line that is no
// JSON fails with its place in the file: line `line_number`, and the column within the line
// (for a fault at the added "]": that of a stray "]" or "," that ended the line's values early,
// else one past its end, a CR before the line feed not counted). A line that holds a NUL byte is
// refused (nul_byte_refusal) at the place of its first, line `line_number` too. Native records
// that hold no trial are skipped and counted into `skipped`.
Result<void> append_json_line(std::string_view line, std::uint64_t line_number,
                              InputFormat format, std::string& wrapped,
                              std::vector<EvalTrial>& out, SkippedRecords& skipped);

// Whether the fields-only reading serves files of this format: the native one, given or
// detected.
bool reads_native_text(InputFormat format);

// A thread's readers for one load.
class NativeTextReaders {
 public:
  explicit NativeTextReaders(const TrialLoadOptions& options);

  const TrialLoadOptions& options() const { return options_; }
  // Every trial object but the first element of an array that is detected.
  TrialTextReader& trials() { return trials_; }
  // The first element of an array in `auto`: detection reads it, so objects of other formats
  // are refused.
  TrialTextReader& detected() { return detected_; }

 private:
  TrialLoadOptions options_;
  TrialTextReader trials_;
  TrialTextReader detected_;
};

// The trials of `text`, whole JSON Lines lines (the last may lack its line feed; a byte-order
// mark already removed), appended to `out` as load_trial_files reads them: blank lines skipped,
// every other one a native trial or, when the fast reading is unsure of it, parsed as
// "[" + line + "]" by the full reader. `bytes` holds `text`. Stops at the first line that
// fails, which tells its number in the file: `line_number` is that of the text's first line,
// and is moved on past the lines read. Native records that hold no trial (a heartbeat, a log
// line) are skipped and counted into `skipped`.
Result<void, FileFailure> read_json_lines(std::string_view text, std::uint64_t& line_number,
                                          const std::shared_ptr<const std::string>& bytes,
                                          NativeTextReaders& readers, std::vector<EvalTrial>& out,
                                          SkippedRecords& skipped);

// Where a stretch of an array document lies.
struct ArrayStretch {
  bool first = false;  // it starts the document: white space, then "["
  bool last = false;   // it ends the document: "]", then white space
};

// The trials of a stretch of a native array document, appended to `out`, its records that hold
// no trial (a heartbeat, a log line, {}, null, a number or a text) skipped and counted into
// `skipped`, as the full reader skips and counts them. A stretch that is not first starts at an
// element that follows a comma; one that is not last ends just after the comma (and white
// space) that follows its last element. True when the stretch is a run of whole elements, as
// ArrayStretch says; false when it is no such stretch of a sound native array, or holds what the
// fast reading leaves to the full reader (an object of another format first; in `auto`, an
// object that holds no trial but a key that may make it another tool's record; an element that
// is a list): `out` and `skipped` may then hold some more, to be dropped.
bool read_array_stretch(std::string_view text, ArrayStretch where,
                        const std::shared_ptr<const std::string>& bytes,
                        NativeTextReaders& readers, std::vector<EvalTrial>& out,
                        SkippedRecords& skipped);

// Drops from trials what the options say a load need not keep.
void drop_unkept_parts(const TrialLoadOptions& options, std::span<EvalTrial> trials);

}  // namespace quarvel::detail
