// Where a large native file is cut to be read on several threads: the plan, the boundaries and
// a stretch's bytes.
#include "importers/internal/stretch_boundaries.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/json_reader.h"
#include "common/utf8.h"

namespace quarvel::detail {
namespace {

constexpr std::size_t kLookBehind = 512;        // bytes read before a stretch's offset
constexpr std::size_t kLookAhead = 64u << 10;   // and after its end, at first
constexpr std::size_t kMaxIndent = 128;         // of an array element that starts a stretch
constexpr std::size_t kMaxGap = 64;             // white space between its comma and its `{`,
                                                // and around the key after the `{`
constexpr std::size_t kMaxKey = 256;            // the first key's text, quotation marks included
constexpr std::size_t kScan = 16u << 10;        // bytes scanned for the close of what holds it
// The bytes from a guessed `{` on that the guess looks at.
constexpr std::size_t kGuessAhead =
    std::max(kScan, 1 + (kMaxGap + 1) + kMaxKey + (kMaxGap + 1) + 1);
static_assert(kGuessAhead < kLookAhead / 2);

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether the object at buffer[b], a place outside strings, may stand in the document's own
// array, as the kScan bytes from b tell: the first bracket that closes what holds it, strings
// skipped, is the document's closing `]`, with white space alone after it to the end of the
// file; or none closes within the scan. An object nested in an element is told by the close of
// the array it stands in, unless that lies further.
bool may_stand_in_document(std::string_view buffer, std::size_t b, bool buffer_ends_file) {
  const std::size_t end = std::min(buffer.size(), b + kScan);
  int depth = 0;
  for (std::size_t p = b; p < end; ++p) {
    switch (buffer[p]) {
      case '"':
        for (++p; p < end && buffer[p] != '"'; ++p) {
          if (buffer[p] == '\\') ++p;
        }
        break;
      case '{':
      case '[':
        ++depth;
        break;
      case '}':
      case ']':
        if (--depth >= 0) break;
        if (buffer[p] != ']') return false;
        for (++p; p < end; ++p) {
          if (!is_white_space(buffer[p])) return false;
        }
        return buffer_ends_file && end == buffer.size();
      default:
        break;
    }
  }
  return true;
}

// Whether an array element is guessed to start at buffer[b], from the kLookBehind bytes before
// it and the kGuessAhead from it on (fewer at the file's start and end, where the buffer's
// start and end lie then).
bool guesses_element(std::string_view buffer, std::size_t b, const BoundaryRule& rule,
                     bool buffer_ends_file) {
  if (buffer[b] != '{') return false;
  if (rule.indent != kAnyIndent) {
    // The `{` begins its line after the indent; or a comma leads it on its line, the comma or
    // the `{` standing at the indent's column, blanks alone around the comma.
    std::size_t c = b;
    while (c > 0 && b - c <= kMaxIndent + kMaxGap && is_blank(buffer[c - 1])) --c;
    std::size_t indent_end = b;
    const bool leading_comma = c > 0 && buffer[c - 1] == ',';
    if (leading_comma) {
      indent_end = c - 1;
      c = indent_end;
      while (c > 0 && indent_end - c <= kMaxIndent && is_blank(buffer[c - 1])) --c;
    }
    if (c == 0 || buffer[c - 1] != '\n') return false;
    const auto indent = static_cast<std::size_t>(rule.indent);
    if (indent_end - c != indent && !(leading_comma && b - c == indent)) return false;
    if (!leading_comma) {
      // A comma before the line feed, with blanks (or a carriage return) between.
      const std::size_t feed = c - 1;
      c = feed;
      while (c > 0 && feed - c < kMaxGap && (is_blank(buffer[c - 1]) || buffer[c - 1] == '\r')) {
        --c;
      }
      if (c == 0 || buffer[c - 1] != ',') return false;
    }
    return may_stand_in_document(buffer, b, buffer_ends_file);
  }
  // A comma before the `{`, white space between.
  std::size_t c = b;
  while (c > 0 && b - c < kMaxGap && is_white_space(buffer[c - 1])) --c;
  if (c == 0 || buffer[c - 1] != ',') return false;
  if (!rule.key.empty()) {
    // The first key after it, white space around it, and its colon.
    std::size_t p = b + 1;
    auto skip_white_space = [&] {
      const std::size_t from = p;
      while (p < buffer.size() && p - from <= kMaxGap && is_white_space(buffer[p])) ++p;
    };
    skip_white_space();
    if (buffer.substr(p, rule.key.size()) != rule.key) return false;
    p += rule.key.size();
    skip_white_space();
    if (p == buffer.size() || buffer[p] != ':') return false;
  }
  return may_stand_in_document(buffer, b, buffer_ends_file);
}

// The first boundary b with x <= b < limit in `buffer`, which holds the file's bytes from
// `base` on: at least kLookBehind of them before x (unless the file starts there), and for an
// array kGuessAhead from each b looked at (unless the file ends first, where the buffer ends
// then: `buffer_ends_file`).
std::optional<std::uint64_t> find_boundary(std::string_view buffer, std::uint64_t base,
                                           std::uint64_t x, std::uint64_t limit,
                                           const BoundaryRule& rule, bool buffer_ends_file) {
  limit = std::min<std::uint64_t>(limit, base + buffer.size());
  if (x >= limit) return std::nullopt;
  if (rule.json_lines) {
    // The line start after the first line feed at or after x - 1.
    const std::size_t from = static_cast<std::size_t>(x - 1 - base);
    const std::size_t end = static_cast<std::size_t>(limit - 1 - base);
    if (from >= end) return std::nullopt;
    const void* feed = std::memchr(buffer.data() + from, '\n', end - from);
    if (feed == nullptr) return std::nullopt;
    return base + static_cast<std::uint64_t>(static_cast<const char*>(feed) - buffer.data()) + 1;
  }
  const std::size_t end = static_cast<std::size_t>(limit - base);
  for (std::size_t at = static_cast<std::size_t>(x - base); at < end;) {
    const void* found = std::memchr(buffer.data() + at, '{', end - at);
    if (found == nullptr) return std::nullopt;
    const auto b = static_cast<std::size_t>(static_cast<const char*>(found) - buffer.data());
    if (guesses_element(buffer, b, rule, buffer_ends_file)) return base + b;
    at = b + 1;
  }
  return std::nullopt;
}

// ---- Where elements end, by brackets and strings alone ----
//
// The scan goes through 64 bytes at a time with a bit a byte (the way simdjson finds JSON's
// structure): the quotes that no backslash escapes open and close strings, the brackets outside
// strings are gone through one by one, and the commas between them where the depth is the
// elements'.

// The bits at i and above.
std::uint64_t bits_from(std::size_t i) { return i < 64 ? ~std::uint64_t{0} << i : 0; }

// Bit i: the parity of the bits 0 to i.
std::uint64_t prefix_parity(std::uint64_t bits) {
  for (int shift = 1; shift < 64; shift *= 2) bits ^= bits << shift;
  return bits;
}

// Where the elements of an array end, found from a place where one starts (or the document
// does), fed the file's bytes as they are read.
class ElementScan {
 public:
  // `from_document_start`: the scan starts before the array's `[`.
  explicit ElementScan(bool from_document_start) : depth_(from_document_start ? -1 : 0) {}

  // Scans on through `bytes`, the file's bytes from `base` on that are read so far (to the end
  // of the file when `at_end`), for the first element start at or after `target`: where it
  // lies, or nothing when it lies beyond them. Sets `closed` once the document's closing
  // bracket (or one that closes nothing) is scanned: no element starts after it.
  std::optional<std::uint64_t> scan(std::string_view bytes, std::uint64_t base,
                                    std::uint64_t target, bool at_end) {
    while (!closed && (scanned_ + kScanBlock <= bytes.size() ||
                       (at_end && scanned_ < bytes.size()))) {
      const char* block = bytes.data() + scanned_;
      char padded[kScanBlock];
      if (scanned_ + kScanBlock > bytes.size()) {  // the file's last bytes, and blanks
        std::memset(padded, ' ', kScanBlock);
        std::memcpy(padded, block, bytes.size() - scanned_);
        block = padded;
      }
      if (std::optional<std::size_t> found = scan_block(block, base + scanned_, target)) {
        return base + scanned_ + *found;
      }
      scanned_ += kScanBlock;
    }
    return std::nullopt;
  }

  bool closed = false;

 private:
  // One block, from the file's offset `at`: where the first element start at or after
  // `target` lies in it, if it does.
  std::optional<std::size_t> scan_block(const char* block, std::uint64_t at, std::uint64_t target) {
    const ScanBlockBytes found = scan_block_bytes(block);
    const std::uint64_t quotes = found.quotes & ~escaped(found.backslashes);
    const std::uint64_t in_string = prefix_parity(quotes) ^ in_string_;
    in_string_ = std::uint64_t{0} - (in_string >> 63);
    const std::uint64_t brackets = found.brackets & ~in_string;
    const std::uint64_t commas = found.commas & ~in_string;
    // The brackets are gone through one by one; between two, where the depth is that of the
    // array's elements, the first comma.
    std::size_t next = 0;  // where the block is gone through from
    for (;;) {
      if (after_comma_) {
        while (next < kScanBlock && is_white_space(block[next])) ++next;
        if (next == kScanBlock) return std::nullopt;  // the white space goes on in the next block
        after_comma_ = false;
        if (at + next >= target) return next;
      }
      const std::uint64_t later_brackets = brackets & bits_from(next);
      const std::size_t bracket =
          later_brackets == 0 ? kScanBlock : static_cast<std::size_t>(std::countr_zero(later_brackets));
      if (depth_ == 0) {
        if (const std::uint64_t between = commas & bits_from(next) & ~bits_from(bracket)) {
          after_comma_ = true;
          next = static_cast<std::size_t>(std::countr_zero(between)) + 1;
          continue;
        }
      }
      if (bracket == kScanBlock) return std::nullopt;
      next = bracket + 1;
      if (block[bracket] == '{' || block[bracket] == '[') {
        ++depth_;
      } else if (--depth_ < 0) {  // the document's close, or one that closes nothing
        closed = true;
        return std::nullopt;
      }
    }
  }

  // The bytes that a backslash escapes, carrying an escape over to the next block.
  std::uint64_t escaped(std::uint64_t backslashes) {
    constexpr std::uint64_t kEvenBits = 0x5555555555555555u;
    backslashes &= ~escaping_;  // an escaped backslash escapes nothing
    const std::uint64_t follows_backslash = (backslashes << 1) | escaping_;
    // Each run of backslashes escapes every other byte from its second on: the runs that start
    // on odd bits are told apart by adding their starts, which carries past each run's end.
    const std::uint64_t odd_starts = backslashes & ~kEvenBits & ~follows_backslash;
    std::uint64_t even_runs = 0;
    escaping_ = __builtin_add_overflow(odd_starts, backslashes, &even_runs) ? 1 : 0;
    return (kEvenBits ^ (even_runs << 1)) & follows_backslash;
  }

  int depth_;
  std::size_t scanned_ = 0;      // bytes scanned, from the run's start
  std::uint64_t in_string_ = 0;  // all ones when the last block ended inside a string
  std::uint64_t escaping_ = 0;   // 1 when the last block ended with an escaping backslash
  bool after_comma_ = false;     // a comma of the array was scanned, then only white space
};

}  // namespace

std::optional<BoundaryRule> array_boundary_rule(std::string_view head) {
  head = without_byte_order_mark(head);
  std::size_t pos = skip_json_white_space(head, 0);
  if (pos == head.size() || head[pos] != '[') return std::nullopt;
  const std::size_t open = pos;
  pos = skip_json_white_space(head, pos + 1);
  if (pos == head.size() || head[pos] != '{') return std::nullopt;
  BoundaryRule rule{.json_lines = false};
  if (const std::size_t feed = head.substr(0, pos).rfind('\n');
      feed != std::string_view::npos && feed > open) {
    for (std::size_t i = feed + 1; i < pos; ++i) {
      if (!is_blank(head[i])) return std::nullopt;
    }
    const std::size_t indent = pos - feed - 1;
    if (indent > kMaxIndent) return std::nullopt;
    rule.indent = static_cast<int>(indent);
  }
  // The first key, as the text writes it.
  const std::size_t key = skip_json_white_space(head, pos + 1);
  if (key == head.size() || head[key] != '"') return rule;
  std::size_t close = key + 1;
  while (close < head.size() && close - key < kMaxKey && head[close] != '"') {
    close += head[close] == '\\' ? 2 : 1;
  }
  if (close >= head.size() || head[close] != '"' || close + 1 - key > kMaxKey) return rule;
  const std::size_t colon = skip_json_white_space(head, close + 1);
  if (colon < head.size() && head[colon] == ':') rule.key = head.substr(key, close + 1 - key);
  return rule;
}

StretchPlan::StretchPlan(std::uint64_t size, std::uint64_t stretch_bytes, std::size_t workers)
    : size_(size), full_(std::max<std::uint64_t>(stretch_bytes, 1)) {
  short_ = std::max<std::uint64_t>(full_ / kTailParts, 1);
  workers = std::max<std::size_t>(workers, 1);
  const std::uint64_t tail = size / full_ < workers ? size : full_ * workers;
  full_count_ = static_cast<std::size_t>((size - tail) / full_);
  const std::uint64_t rest = size - full_count_ * full_;
  count_ = full_count_ + static_cast<std::size_t>((rest + short_ - 1) / short_);
}

std::uint64_t StretchPlan::offset(std::size_t index) const {
  if (index <= full_count_) return index * full_;
  return std::min(size_, full_count_ * full_ + (index - full_count_) * short_);
}

bool StretchBytes::read(std::size_t index) {
  const std::uint64_t x0 = std::min(size_, plan_.offset(index));
  const std::uint64_t x1 = std::min(size_, plan_.offset(index + 1));
  base_ = x0 > kLookBehind ? x0 - kLookBehind : 0;
  to_ = base_;  // the buffer's bytes, those of an earlier stretch, are read over
  if (!read_on(std::min(size_, x1 + kLookAhead))) return false;
  if (index > 0) {
    std::optional<std::uint64_t> start =
        find_boundary(buffer_, base_, std::min(x0, size_), std::min(x1, decided()), rule_,
                      to_ == size_);
    if (!start) {
      empty_ = true;
      return true;
    }
    start_ = *start;
  }
  return end_at_or_after(x1);
}

bool StretchBytes::end_at_or_after(std::uint64_t from) {
  end_ = size_;
  while (from < size_) {
    const std::uint64_t known = decided();
    if (from < known) {
      if (std::optional<std::uint64_t> end =
              find_boundary(buffer_, base_, from, known, rule_, to_ == size_)) {
        end_ = *end;
        break;
      }
      from = known;
    }
    if (to_ == size_) break;
    const std::uint64_t further =
        std::max(to_, from) + std::max<std::uint64_t>(plan_.stretch_bytes(), kLookAhead);
    if (!read_on(std::min(size_, further))) return false;
  }
  end_ = std::min(end_, size_);
  return true;
}

bool StretchBytes::read_on(std::uint64_t until) {
  if (until <= to_) return true;
  buffer_.resize(static_cast<std::size_t>(until - base_));
  const std::ptrdiff_t got =
      file_.read_at(to_, std::span<char>(buffer_.data() + (to_ - base_),
                                         static_cast<std::size_t>(until - to_)));
  if (got < 0) return false;
  if (static_cast<std::uint64_t>(got) < until - to_) {
    size_ = to_ + static_cast<std::uint64_t>(got);
    buffer_.resize(static_cast<std::size_t>(size_ - base_));
    until = size_;
  }
  to_ = until;
  return true;
}

std::uint64_t StretchBytes::decided() const {
  if (rule_.json_lines || to_ == size_) return to_;
  return to_ - std::min<std::uint64_t>(to_, kGuessAhead);
}

bool ElementRun::read(std::uint64_t from, std::uint64_t target) {
  constexpr std::size_t kBlock = 256u << 10;
  size_ = file_.size();
  start_ = from;
  end_ = size_;
  ElementScan scan(from == 0);
  buffer_.clear();
  // Room for the bytes up to the target, so that the buffer seldom moves as it grows.
  buffer_.reserve(static_cast<std::size_t>(std::min(size_, std::max(target, from) + kBlock) - from));
  for (std::uint64_t to = from; to < size_;) {
    const std::size_t have = buffer_.size();
    buffer_.resize(have + static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size_ - to)));
    const std::ptrdiff_t got =
        file_.read_at(to, std::span<char>(buffer_.data() + have, buffer_.size() - have));
    if (got < 0) return false;
    buffer_.resize(have + static_cast<std::size_t>(got));
    if (got == 0) {
      size_ = end_ = to;  // the file has become shorter since it was opened
      break;
    }
    to += static_cast<std::uint64_t>(got);
    // Once the document has closed, the rest of the file goes with the last element: what
    // follows the document is the exact reading's to judge.
    if (std::optional<std::uint64_t> found = scan.scan(buffer_, from, target, to == size_)) {
      end_ = *found;
      break;
    }
  }
  return true;
}

ScanBlockBytes scan_block_bytes_one_by_one(const char* block) {
  ScanBlockBytes found;
  for (std::size_t i = 0; i < kScanBlock; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    switch (block[i]) {
      case '"': found.quotes |= bit; break;
      case '\\': found.backslashes |= bit; break;
      case '{': case '}': case '[': case ']': found.brackets |= bit; break;
      case ',': found.commas |= bit; break;
      default: break;
    }
  }
  return found;
}

ScanBlockBytes scan_block_bytes(const char* block) {
#if defined(__SSE2__)
  ScanBlockBytes found;
  for (std::size_t part = 0; part < kScanBlock; part += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + part));
    auto bits = [&](std::initializer_list<char> wanted) {
      __m128i any = _mm_setzero_si128();
      for (char c : wanted) any = _mm_or_si128(any, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)));
      return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(any)))
             << part;
    };
    found.quotes |= bits({'"'});
    found.backslashes |= bits({'\\'});
    found.brackets |= bits({'{', '}', '[', ']'});
    found.commas |= bits({','});
  }
  return found;
#else
  return scan_block_bytes_one_by_one(block);
#endif
}

}  // namespace quarvel::detail
