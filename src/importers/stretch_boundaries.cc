// Where a large native file is cut to be read on several threads: the plan, the passes that find
// an array's stretches by its structure, and a stretch's bytes.
#include "importers/internal/stretch_boundaries.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/json_reader.h"
#include "common/parallel.h"
#include "common/utf8.h"

namespace quarvel::detail {
namespace {

constexpr std::size_t kLookAhead = 64u << 10;  // JSON Lines: read past a share's end at first
constexpr std::size_t kPassRead = 64u << 10;   // bytes a pass reads at a time
constexpr std::size_t kFirstSearchRead = 4u << 10;  // the comma search's first read, which
                                                    // usually finds it
static_assert(kPassRead % kScanBlock == 0 && kFirstSearchRead % kScanBlock == 0);

// ---- Strings, brackets and commas, 64 bytes at a time ----
//
// The passes go through a share 64 bytes at a time with a bit a byte (the way simdjson finds
// JSON's structure): the quotes that no backslash escapes open and close strings, and the
// brackets and commas outside strings are what the passes count and look for.

// The bits at i and above.
std::uint64_t bits_from(std::size_t i) { return i < 64 ? ~std::uint64_t{0} << i : 0; }

// Bit i: the parity of the bits 0 to i (spelled out: as a loop the shifts go by a register).
std::uint64_t prefix_parity(std::uint64_t bits) {
  bits ^= bits << 1;
  bits ^= bits << 2;
  bits ^= bits << 4;
  bits ^= bits << 8;
  bits ^= bits << 16;
  bits ^= bits << 32;
  return bits;
}

// The count of the bits set, by adding neighbours (std::popcount calls a library function on
// targets without the instruction, and most blocks have none or few to count).
std::int64_t count_of(std::uint64_t bits) {
  if (bits == 0) return 0;
  bits -= (bits >> 1) & 0x5555555555555555u;
  bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<std::int64_t>((bits * 0x0101010101010101u) >> 56);
}

// What a block holds, sixteen bytes at a time where the target has SSE2; the commas only when
// asked for, as the first pass needs none.
template <bool kCommas>
ScanBlockBytes classify(const char* block) {
#if defined(__SSE2__)
  ScanBlockBytes found;
  for (std::size_t part = 0; part < kScanBlock; part += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + part));
    auto bits = [&](__m128i from, char wanted) {
      const __m128i same = _mm_cmpeq_epi8(from, _mm_set1_epi8(wanted));
      return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(same)))
             << part;
    };
    // `[` and `{` differ in the bit 0x20 alone, as `]` and `}` do, and no other byte turns into
    // either with it set.
    const __m128i folded = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
    found.quotes |= bits(bytes, '"');
    found.backslashes |= bits(bytes, '\\');
    found.opens |= bits(folded, '{');
    found.closes |= bits(folded, '}');
    if constexpr (kCommas) found.commas |= bits(bytes, ',');
  }
  return found;
#else
  return scan_block_bytes_one_by_one(block);
#endif
}

// The strings of consecutive blocks, told from a known state at the first one's start.
class StringScan {
 public:
  StringScan(bool escaped, bool in_string)
      : escaping_(escaped ? 1 : 0), in_string_(in_string ? ~std::uint64_t{0} : 0) {}

  struct Block {
    ScanBlockBytes bytes;
    std::uint64_t escaped = 0;    // the bytes that a backslash escapes
    std::uint64_t in_string = 0;  // the bytes inside strings, their opening quotes among them
  };

  // The next block, its commas looked for when asked.
  template <bool kCommas>
  Block next(const char* block) {
    Block out{.bytes = classify<kCommas>(block)};
    // Most blocks hold no backslash, and many no quote: they are told at once.
    if (out.bytes.backslashes != 0 || escaping_ != 0) out.escaped = escaped(out.bytes.backslashes);
    if (const std::uint64_t quotes = out.bytes.quotes & ~out.escaped) {
      out.in_string = prefix_parity(quotes) ^ in_string_;
      in_string_ = std::uint64_t{0} - (out.in_string >> 63);
    } else {
      out.in_string = in_string_;
    }
    return out;
  }

  // Whether the blocks so far end inside a string.
  bool in_string() const { return in_string_ != 0; }

 private:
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

  std::uint64_t escaping_;   // 1 when the last block ended with an escaping backslash
  std::uint64_t in_string_;  // all ones when the last block ended inside a string
};

// The first pass over a share: its structure, fed its blocks in order, `bytes` of each the
// file's (fewer than kScanBlock only in the last, padded with blanks).
class StructureTally {
 public:
  void add(const char* block, std::size_t bytes) {
    const StringScan::Block found = strings_.next<false>(block);
    const std::uint64_t valid = bytes < kScanBlock ? ~bits_from(bytes) : ~std::uint64_t{0};
    if (leading_backslashes_) {
      if (const std::uint64_t other = ~found.bytes.backslashes & valid) {
        leading_backslashes_ = false;
        structure_.leading_quote = (found.bytes.quotes >> std::countr_zero(other)) & 1;
      }
    }
    const std::uint64_t in = found.in_string;
    const ScanBlockBytes& seen = found.bytes;
    structure_.depth_change[0] += count_of(seen.opens & ~in) - count_of(seen.closes & ~in);
    structure_.depth_change[1] += count_of(seen.opens & in) - count_of(seen.closes & in);
    const std::uint64_t escaping = seen.backslashes & ~found.escaped;
    structure_.ends_escaping = ((escaping >> (bytes - 1)) & 1) != 0;
  }

  StretchStructure finish() {
    structure_.all_backslashes = leading_backslashes_;
    structure_.odd_quotes = strings_.in_string();
    return structure_;
  }

 private:
  StringScan strings_{false, false};
  bool leading_backslashes_ = true;  // no byte but backslashes so far
  StretchStructure structure_;
};

// The second pass over a share: the first comma of the array, outside strings where only the
// array's own bracket is open, searched from the state at the share's start.
class CommaSearch {
 public:
  explicit CommaSearch(const StretchStart& start)
      : strings_(start.escaped, start.in_string), depth_(start.depth) {}

  // Where the comma lies in the next block, if it does.
  std::optional<std::size_t> next(const char* block) {
    const StringScan::Block found = strings_.next<true>(block);
    const std::uint64_t outside = ~found.in_string;
    const std::uint64_t opens = found.bytes.opens & outside;
    const std::uint64_t closes = found.bytes.closes & outside;
    const std::uint64_t commas = found.bytes.commas & outside;
    // Most blocks are told at once: no comma, or too deep for its closes to reach the array.
    if (commas == 0 || depth_ - count_of(closes) > 1) {
      depth_ += count_of(opens) - count_of(closes);
      return std::nullopt;
    }
    // Else the brackets are gone through one by one; between two, where the depth is the
    // array's own, the first comma.
    const std::uint64_t brackets = opens | closes;
    for (std::size_t next = 0;;) {
      const std::uint64_t later = brackets & bits_from(next);
      const std::size_t bracket =
          later == 0 ? kScanBlock : static_cast<std::size_t>(std::countr_zero(later));
      if (depth_ == 1) {
        if (const std::uint64_t between = commas & bits_from(next) & ~bits_from(bracket)) {
          return static_cast<std::size_t>(std::countr_zero(between));
        }
      }
      if (bracket == kScanBlock) return std::nullopt;
      depth_ += ((opens >> bracket) & 1) != 0 ? 1 : -1;
      next = bracket + 1;
    }
  }

 private:
  StringScan strings_;
  std::int64_t depth_;
};

// Goes through the file's bytes from `from` to `to` a block at a time, reading them into
// `buffer`, `first_read` bytes first and twice as many each time after up to kPassRead:
// `each(block, bytes)`, `bytes` of the block the file's (fewer than kScanBlock only in the last,
// padded with blanks), until it returns true or the bytes (or the file) end. `scanned`, when
// given, counts the bytes read. False on a read failure.
template <class Each>
bool for_each_block(const InputFile& file, std::uint64_t from, std::uint64_t to,
                    std::size_t first_read, std::string& buffer,
                    std::atomic<std::uint64_t>* scanned, Each&& each) {
  if (buffer.size() < kPassRead + kScanBlock) buffer.resize(kPassRead + kScanBlock);
  for (std::size_t read = first_read; from < to; read = std::min(2 * read, kPassRead)) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(read, to - from));
    const std::ptrdiff_t got = file.read_at(from, std::span<char>(buffer.data(), want));
    if (got < 0) return false;
    const auto bytes = static_cast<std::size_t>(got);
    if (scanned != nullptr) scanned->fetch_add(bytes, std::memory_order_relaxed);
    std::memset(buffer.data() + bytes, ' ', kScanBlock);
    for (std::size_t at = 0; at < bytes; at += kScanBlock) {
      if (each(buffer.data() + at, std::min(kScanBlock, bytes - at))) return true;
    }
    if (bytes < want) break;  // the file has become shorter since it was opened
    from += bytes;
  }
  return true;
}

// ---- JSON Lines ----

// The first line start b with x <= b < limit in `buffer`, which holds the file's bytes from
// `base` on, the byte before x among them: the start after the first line feed at or after
// x - 1.
std::optional<std::uint64_t> line_start(std::string_view buffer, std::uint64_t base,
                                        std::uint64_t x, std::uint64_t limit) {
  limit = std::min<std::uint64_t>(limit, base + buffer.size());
  if (x >= limit) return std::nullopt;
  const auto from = static_cast<std::size_t>(x - 1 - base);
  const auto end = static_cast<std::size_t>(limit - 1 - base);
  if (from >= end) return std::nullopt;
  const void* feed = std::memchr(buffer.data() + from, '\n', end - from);
  if (feed == nullptr) return std::nullopt;
  return base + static_cast<std::uint64_t>(static_cast<const char*>(feed) - buffer.data()) + 1;
}

}  // namespace

bool opens_array_of_objects(std::string_view head) {
  head = without_byte_order_mark(head);
  std::size_t pos = skip_json_white_space(head, 0);
  if (pos == head.size() || head[pos] != '[') return false;
  pos = skip_json_white_space(head, pos + 1);
  return pos < head.size() && head[pos] == '{';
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

StretchStart StretchStart::after(const StretchStructure& structure) const {
  // An escape carried into the share matters only to its leading quote, which it takes out of
  // the count, as starting on the other side of a string would: the rest of the share reads as
  // it would then.
  const bool starts_in_string = in_string != (escaped && structure.leading_quote);
  return {.escaped = structure.all_backslashes ? escaped != structure.ends_escaping
                                               : structure.ends_escaping,
          .in_string = starts_in_string != structure.odd_quotes,
          .depth = depth + structure.depth_change[starts_in_string ? 1 : 0]};
}

StretchStructure scan_structure(std::string_view bytes) {
  StructureTally tally;
  for (std::size_t at = 0; at < bytes.size(); at += kScanBlock) {
    char block[kScanBlock];
    const std::size_t count = std::min(kScanBlock, bytes.size() - at);
    std::memset(block, ' ', kScanBlock);
    std::memcpy(block, bytes.data() + at, count);
    tally.add(block, count);
  }
  return tally.finish();
}

bool find_array_stretches(const InputFile& file, const StretchPlan& plan, std::size_t workers,
                          std::vector<ArrayStretchBounds>& bounds,
                          std::atomic<std::uint64_t>* scanned) {
  const std::size_t count = plan.count();
  const std::uint64_t size = file.size();
  bounds.assign(count, ArrayStretchBounds{});
  if (count == 0) return true;
  workers = std::clamp<std::size_t>(workers, 1, count);
  std::vector<std::string> buffers(workers);
  std::atomic<int> failure{0};  // the errno of the first read that failed
  auto fail = [&failure] {
    int none = 0;
    failure.compare_exchange_strong(none, errno != 0 ? errno : EIO);
  };
  // Whether a pass went through with no read failure; else errno tells the first one's.
  auto passed = [&failure] {
    const int error_number = failure.load();
    if (error_number != 0) errno = error_number;
    return error_number == 0;
  };
  auto share = [&](std::size_t index) {
    return std::pair{std::min(size, plan.offset(index)), std::min(size, plan.offset(index + 1))};
  };

  // Each share's structure.
  std::vector<StretchStructure> structures(count);
  run_tasks(count, workers, [&](std::size_t index, std::size_t worker) {
    if (failure.load(std::memory_order_relaxed) != 0) return;
    const auto [from, to] = share(index);
    StructureTally tally;
    if (!for_each_block(file, from, to, kPassRead, buffers[worker], scanned,
                        [&](const char* block, std::size_t bytes) {
                          tally.add(block, bytes);
                          return false;
                        })) {
      fail();
    }
    structures[index] = tally.finish();
  });
  if (!passed()) return false;

  // The state at each share's start, then the first comma of the array in each share after the
  // first, which starts with the document.
  std::vector<StretchStart> starts(count);
  for (std::size_t index = 1; index < count; ++index) {
    starts[index] = starts[index - 1].after(structures[index - 1]);
  }
  constexpr std::uint64_t kNone = ~std::uint64_t{0};
  std::vector<std::uint64_t> firsts(count, kNone);
  firsts[0] = 0;
  run_tasks(count - 1, workers, [&](std::size_t task, std::size_t worker) {
    if (failure.load(std::memory_order_relaxed) != 0) return;
    const std::size_t index = task + 1;
    const auto [from, to] = share(index);
    CommaSearch search(starts[index]);
    std::uint64_t at = from;
    if (!for_each_block(file, from, to, kFirstSearchRead, buffers[worker], scanned,
                        [&](const char* block, std::size_t) {
                          if (std::optional<std::size_t> comma = search.next(block)) {
                            firsts[index] = at + *comma + 1;
                            return true;
                          }
                          at += kScanBlock;
                          return false;
                        })) {
      fail();
    }
  });
  if (!passed()) return false;

  // Each stretch runs to the next one's start.
  std::uint64_t next = size;
  for (std::size_t index = count; index-- > 0;) {
    if (firsts[index] == kNone) continue;
    bounds[index] = {.empty = false, .start = firsts[index], .end = next};
    next = firsts[index];
  }
  return true;
}

bool StretchBytes::read_lines(const StretchPlan& plan, std::size_t index) {
  const std::uint64_t x0 = std::min(size_, plan.offset(index));
  const std::uint64_t x1 = std::min(size_, plan.offset(index + 1));
  base_ = x0 > 0 ? x0 - 1 : 0;  // the byte before the share tells whether a line starts there
  to_ = base_;  // the buffer's bytes, those of an earlier stretch, are read over
  empty_ = false;
  start_ = 0;
  if (!read_on(std::min(size_, x1 + kLookAhead))) return false;
  if (index > 0) {
    std::optional<std::uint64_t> start = line_start(buffer_, base_, x0, std::min(x1, to_));
    if (!start) {
      empty_ = true;
      return true;
    }
    start_ = *start;
  }
  return end_at_or_after(x1, plan.stretch_bytes());
}

bool StretchBytes::read_range(std::uint64_t start, std::uint64_t end) {
  base_ = to_ = start_ = std::min(start, size_);
  empty_ = false;
  if (!read_on(std::min(end, size_))) return false;
  end_ = to_;
  return true;
}

bool StretchBytes::end_at_or_after(std::uint64_t from, std::uint64_t read_ahead) {
  end_ = size_;
  while (from < size_) {
    if (from < to_) {
      if (std::optional<std::uint64_t> end = line_start(buffer_, base_, from, to_)) {
        end_ = *end;
        break;
      }
      from = to_;
    }
    if (to_ == size_) break;
    const std::uint64_t further =
        std::max(to_, from) + std::max<std::uint64_t>(read_ahead, kLookAhead);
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

ScanBlockBytes scan_block_bytes_one_by_one(const char* block) {
  ScanBlockBytes found;
  for (std::size_t i = 0; i < kScanBlock; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    switch (block[i]) {
      case '"': found.quotes |= bit; break;
      case '\\': found.backslashes |= bit; break;
      case '{': case '[': found.opens |= bit; break;
      case '}': case ']': found.closes |= bit; break;
      case ',': found.commas |= bit; break;
      default: break;
    }
  }
  return found;
}

ScanBlockBytes scan_block_bytes(const char* block) { return classify<true>(block); }

}  // namespace quarvel::detail
