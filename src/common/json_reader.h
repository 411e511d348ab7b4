// The JSON reader: one whole document into a JsonValue, or only some members of objects.
//
//   Result<JsonValue> doc = parse_json(text);
//   // failure: "expected `,` or `]` at line 3 column 7"
//
// White space is space, tab, LF and CR only; nothing may follow the value. Invalid UTF-8 is
// refused; a surrogate escape without its partner ("\ud83d" alone) reads as U+FFFD, unless the
// caller asks for it to be refused. An integer literal that fits 64 bits stays an integer; every
// other number is the correctly rounded double, and one beyond the double range is "number out
// of range". Nesting deeper than 128 is "recursion limit exceeded". Once the command of the
// calling thread is interrupted (common/interrupt.h), a large text is given up between two
// values: parse_json fails with interrupted_error() (common/interrupt_poll.h), the other readers
// as with a fault there.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.h"
#include "common/result.h"

namespace quarvel {

inline constexpr int kMaxJsonNestingDepth = 128;

// What the reader makes of a surrogate escape without its partner: U+FFFD, as the readers of the
// ecosystem do (half an emoji cut by a truncation), or "lone surrogate escape", for a caller
// that hands the text on and must not change it.
enum class LoneSurrogates { kReplace, kRefuse };

// What the reader makes of the words NaN, Infinity and -Infinity, which are no JSON but which
// Python's json module writes for floats that JSON cannot hold: "expected value", or the doubles
// they name, for a caller that reads such a writer's text.
enum class NonFiniteWords { kRefuse, kRead };

// Error message form: "{description} at line {L} column {C}", both 1-based.
Result<JsonValue> parse_json(std::string_view text,
                             LoneSurrogates lone_surrogates = LoneSurrogates::kReplace,
                             NonFiniteWords non_finite_words = NonFiniteWords::kRefuse);

// ---- A failure told at its place in a larger text ----
//
// For a caller that parses a piece of a larger text (a line of a file, wrapped in brackets) and
// tells a failure at its place in the whole:
//
//   if (std::optional<JsonFault> fault = find_json_fault(piece)) {
//     JsonTextPlace place = json_text_place(piece, fault->offset);   // then moved to the whole
//     return Error{json_failure_text(fault->description, place)};
//   }

// Why and where parse_json refuses a text.
struct JsonFault {
  std::string_view description;  // "expected value": text with static lifetime
  std::size_t offset = 0;        // the byte where it was found; the text's size at its end
};
// parse_json's refusal of `text`; nothing when the text parses.
std::optional<JsonFault> find_json_fault(
    std::string_view text, LoneSurrogates lone_surrogates = LoneSurrogates::kReplace,
    NonFiniteWords non_finite_words = NonFiniteWords::kRefuse);

// A place as the failure texts count it: lines at line feeds, columns in characters (UTF-8
// continuation bytes do not count), both from 1.
struct JsonTextPlace {
  std::size_t line = 1;
  std::size_t column = 1;
};
// The place of byte `offset` of `text`.
JsonTextPlace json_text_place(std::string_view text, std::size_t offset);
// "{description} at line {L} column {C}", parse_json's failure text.
std::string json_failure_text(std::string_view description, JsonTextPlace place);

// ---- Reading only what is needed ----
//
// For loaders that want a few members of each of millions of objects. Every byte is checked by
// the code parse_json runs (syntax, escapes, control characters, UTF-8, number range, nesting),
// so a text is accepted here exactly when parse_json would accept it in the same place; the
// values of unwanted members are checked and dropped, never built. A refusal says nothing more:
// a caller that needs the reason reads the text with parse_json.
//
//   enum Field : std::size_t { kCost, kFieldCount };
//   std::size_t classify(std::string_view key, const void*) {
//     return key == "costUsd" ? kCost : kFieldCount;
//   }
//   JsonFieldReader reader(kFieldCount, &classify, nullptr);
//   std::size_t pos = 0;
//   if (reader.read_object(line, pos, 1) && reader.field(kCost).present) use(reader.field(kCost));

// The value of one wanted member of the last object read.
struct JsonField {
  bool present = false;                // the object has the key (its last value counts)
  JsonType type = JsonType::kNull;
  bool boolean = false;                // kBool
  JsonValue number;                    // the numbers, in the form parse_json gives them
  // kString: the decoded text (the source's bytes when it holds no escape); kArray, kObject:
  // the value's JSON text, as it stands in the source.
  std::string_view text;
};

class JsonFieldReader {
 public:
  // Gives the index of the field a key fills, or the field count (or more) for keys that are
  // not wanted; `context` is the one given to the constructor.
  using Classifier = std::size_t (*)(std::string_view key, const void* context);

  JsonFieldReader(std::size_t field_count, Classifier classify, const void* context);

  // Reads the object starting at text[pos] (white space before it skipped) that stands inside
  // `enclosing` open arrays and objects. True: pos is just past the object and the fields hold
  // its wanted members (texts valid while `text` is and until the next call). False: the text
  // there is no sound object.
  bool read_object(std::string_view text, std::size_t& pos, int enclosing);
  const JsonField& field(std::size_t index) const { return fields_[index]; }
  // After a refusal: whether the text ended before the object did, every byte before its end
  // being sound (a longer text might still read); false when a byte within the text is wrong.
  bool cut_short() const { return cut_short_; }

 private:
  std::vector<JsonField> fields_;
  std::vector<std::string> scratch_;  // decoded strings, one per field
  Classifier classify_;
  const void* context_;
  bool cut_short_ = false;
};

// The position of the first byte from `pos` on that is not JSON white space.
std::size_t skip_json_white_space(std::string_view text, std::size_t pos) noexcept;

// Checks the one value at text[pos] (white space before it skipped) standing inside `enclosing`
// open arrays and objects, and moves pos past it; false when it is not sound.
bool skip_json_value(std::string_view text, std::size_t& pos, int enclosing);

}  // namespace quarvel
