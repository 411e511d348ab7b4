/*
 * Builds an Error that reads "context: message" from an existing one.
 */
#include "common/result.h"

namespace quarvel {

Error Error::with_context(std::string_view context) const {
  std::string text;
  text.reserve(context.size() + 2 + message.size());
  text.append(context);
  text.append(": ");
  text.append(message);
  // A line feed in the context is outside text, so it turns multi_line off even when the message
  // had it.
  return Error{std::move(text), multi_line && context.find('\n') == std::string_view::npos};
}

}  // namespace quarvel
