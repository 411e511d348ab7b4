// The native trial JSON: an array of trials, or an object whose "trials" holds one.
#include <algorithm>
#include <utility>

#include "importers/internal/export_readers.h"

namespace quarvel {

namespace detail {

void reserve_more(std::vector<EvalTrial>& out, std::size_t extra) {
  std::size_t needed = out.size() + extra;
  if (needed > out.capacity()) out.reserve(std::max(needed, 2 * out.capacity()));
}

Result<void> append_quarvel_trials(JsonValue&& document, std::vector<EvalTrial>& out) {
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
      out.resize(before);
      return interrupted_error();
    }
    parse_trial_into(std::move(element), out.emplace_back());
  }
  return Result<void>::success();
}

}  // namespace detail

Result<std::vector<EvalTrial>> parse_quarvel_export(JsonValue&& document) {
  std::vector<EvalTrial> trials;
  Result<void> appended = detail::append_quarvel_trials(std::move(document), trials);
  if (!appended.ok()) return appended.error();
  return trials;
}

}  // namespace quarvel
