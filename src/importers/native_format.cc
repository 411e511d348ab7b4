// The native trial JSON: an array of trials, or an object whose "trials" holds one.
#include <algorithm>
#include <string>
#include <utility>

#include "common/json_writer.h"
#include "importers/internal/export_readers.h"

namespace quarvel {

namespace detail {

// Grows capacity at least twofold so repeated appends stay amortized: size 10, capacity 12, extra
// 5 gives needed 15, so it reserves max(15, 24) = 24.
void reserve_more(std::vector<EvalTrial>& out, std::size_t extra) {
  std::size_t needed = out.size() + extra;
  if (needed > out.capacity()) out.reserve(std::max(needed, 2 * out.capacity()));
}

// Takes a top-level array, or an object's "trials" array; anything else, including an object
// without "trials", is refused before `out` changes.
Result<void> append_quarvel_trials(JsonValue&& document, std::vector<EvalTrial>& out,
                                   SkippedRecords& skipped) {
  JsonValue* array = &document;
  if (document.is_object()) array = document.find("trials");
  if (array == nullptr || !array->is_array()) {
    return Error{
        "Unrecognized evaluation trial format. Expected an array of EvalTrial objects or a "
        "supported framework export."};
  }
  reserve_more(out, array->size());
  const std::size_t before = out.size();
  InterruptPoll poll;
  // Each element moves into its trial's source object; nothing of the document is copied.
  for (JsonValue& element : array->elements()) {
    if (poll.interrupted()) {
      // Drops only the trials this call added, so trials already in `out` from earlier calls
      // survive an interrupt.
      out.resize(before);
      return interrupted_error();
    }
    if (holds_trial(element)) {
      parse_trial_into(std::move(element), out.emplace_back());
    } else {
      // Elements that hold no trial are only counted and described; whether they make the import
      // fail is decided later by settle.
      skipped.note(element);
    }
  }
  return Result<void>::success();
}

}  // namespace detail

Result<std::vector<EvalTrial>> parse_quarvel_export(JsonValue&& document) {
  std::vector<EvalTrial> trials;
  SkippedRecords skipped;
  Result<void> appended = detail::append_quarvel_trials(std::move(document), trials, skipped);
  if (!appended.ok()) return appended.error();
  // With no running total, this refuses only when something was skipped and no trial was read; an
  // empty array gives an empty list without error.
  if (Result<void> settled = skipped.settle(!trials.empty(), nullptr); !settled.ok()) {
    return settled.error();
  }
  return trials;
}

void SkippedRecords::note(const JsonValue& record) {
  // Every record is counted, but only the first is described, so later ones cost nothing beyond
  // the increment.
  if (count++ > 0) return;
  constexpr std::size_t kKeysShown = 5;
  switch (record.type()) {
    case JsonType::kNull:
      first = "null";
      return;
    case JsonType::kBool:
      first = record.as_bool() ? "true" : "false";
      return;
    case JsonType::kUnsigned:
    case JsonType::kSigned:
    case JsonType::kDouble:
      first = "a number";
      return;
    case JsonType::kString:
      first = "a text";
      return;
    case JsonType::kArray:
      first = "an array";
      return;
    case JsonType::kObject:
      break;
  }
  if (record.empty()) {
    first = "{}";
    return;
  }
  // At most five keys are shown, each written as a JSON string: an object with seven keys lists
  // the first five, then " and 2 more".
  first = record.size() == 1 ? "the key " : "the keys ";
  for (std::size_t i = 0; i < std::min(record.size(), kKeysShown); ++i) {
    if (i > 0) first += ", ";
    write_json_string(first, record.key_at(i));
  }
  if (record.size() > kKeysShown) {
    first += " and ";
    first += std::to_string(record.size() - kKeysShown);
    first += " more";
  }
}

void SkippedRecords::add(SkippedRecords&& later) {
  held.add(std::move(later.held));
  if (later.count == 0) return;
  // The earlier description is kept when it exists, so `first` always describes the first skipped
  // record in order.
  if (count == 0) first = std::move(later.first);
  count += later.count;
}

void HeldRecords::hold(InputFormat format, JsonValue&& record) {
  auto list = std::ranges::find(lists, format, &List::format);
  // One list per format, kept in first-seen order; the linear search suits the few formats there
  // are.
  if (list == lists.end()) list = lists.insert(lists.end(), List{.format = format});
  list->records.push_back(std::move(record));
}

void HeldRecords::add(HeldRecords&& later) {
  // With nothing held yet, the later lists are taken whole instead of being moved record by
  // record.
  if (lists.empty()) {
    lists = std::move(later.lists);
    return;
  }
  for (List& list : later.lists) {
    for (JsonValue& record : list.records.elements()) hold(list.format, std::move(record));
  }
  later.lists.clear();
}

Result<void> SkippedRecords::settle(bool trials, std::uint64_t* total) const {
  // `trials` tells whether any trial was read; skipped records are added to `total` only when the
  // call succeeds.
  if (count > 0 && !trials) return no_trial_refusal(*this);
  if (total != nullptr) *total += count;
  return Result<void>::success();
}

Error no_trial_refusal(const SkippedRecords& skipped) {
  return Error{"Unrecognized evaluation trial format: no record holds a trial " +
               no_trial_reason("first record", skipped)};
}

std::string no_trial_reason(std::string_view subject, const SkippedRecords& skipped) {
  std::string reason = "(a trial names ";
  reason += kTrialKeysText;
  reason += "); the ";
  reason += subject;
  // Descriptions made by note that list keys read "holds the key…", while all others read "is
  // null", "is an array" and so on.
  reason += skipped.first.starts_with("the key") ? " holds " : " is ";
  reason += skipped.first;
  reason += '.';
  return reason;
}

std::string skipped_records_warning(std::uint64_t count) {
  std::string warning = "Skipped ";
  warning += std::to_string(count);
  warning += count == 1 ? " record that holds no trial" : " records that hold no trial";
  warning += " (no ";
  warning += kTrialKeysText;
  warning += ").";
  return warning;
}

}  // namespace quarvel
