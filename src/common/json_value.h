// JsonValue: the in-memory JSON document every reader and writer of the system uses.
//
//   JsonValue doc = JsonValue::object();
//   doc.set("costUsd", JsonValue::number(0.5));     // a new key is appended
//   doc.set("costUsd", JsonValue::number(0.6));     // an existing key is replaced in place
//   if (const JsonValue* v = doc.find("costUsd")) use(v->as_double());
//
// Objects keep their keys in insertion order; lookups in large objects are not linear.
// Numbers keep the form they were read in: unsigned 64-bit, negative 64-bit or double.
//
// Copies are cheap and behave as deep copies: a copy of a long string, array or object shares
// its heap block (counted atomically, so copies may live on different threads), and every
// non-const member makes the block the value's own before it changes or hands out anything
// writable. References and spans from non-const members are for immediate use; a block that has
// handed one out is copied, not shared, by later copies of its value, so a write through such a
// reference never reaches a copy. As with std::vector, changing a container may invalidate
// references into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace quarvel {

class JsonValue;

namespace detail {
// Construction at the reader's speed, for json_reader.cc and json_value.cc only.
struct JsonValueAccess {
  // Both take over the values by their bytes: afterwards the source cells are raw memory, to be
  // reused without running their destructors.
  static JsonValue array_from(JsonValue* items, std::size_t count);
  // `pairs` holds key, value, key, value...; every key is a string. A repeated key keeps its
  // first position and takes the last value.
  static JsonValue object_from(JsonValue* pairs, std::size_t pair_count);
  // A string of at most 15 bytes; `text` may be read up to 16 bytes from its start.
  static JsonValue short_string_from_padded(const char* text, std::size_t size) noexcept;
  // The text of a string value, else the empty text; inline, for SharedText.
  static std::string_view text_or_empty(const JsonValue& value) noexcept;
  // The 16 bytes of a value.
  static unsigned char* raw(JsonValue& value) noexcept;
  static const unsigned char* raw(const JsonValue& value) noexcept;
};
}  // namespace detail

enum class JsonType : std::uint8_t {
  kNull,
  kBool,
  kUnsigned,  // a non-negative integer that fits 64 bits
  kSigned,    // a negative integer that fits 64 bits
  kDouble,
  kString,
  kArray,
  kObject,
};

class JsonValue {
 public:
  JsonValue() noexcept : bytes_{} {}  // null
  JsonValue(std::nullptr_t) noexcept : JsonValue() {}
  // Strings: implicit, so `obj.set("model", "gpt")` reads naturally.
  JsonValue(std::string_view text);
  JsonValue(const char* text) : JsonValue(std::string_view(text)) {}
  JsonValue(const std::string& text) : JsonValue(std::string_view(text)) {}

  static JsonValue boolean(bool value) noexcept;
  static JsonValue number(double value) noexcept;                  // held as a double
  static JsonValue unsigned_integer(std::uint64_t value) noexcept;
  static JsonValue signed_integer(std::int64_t value) noexcept;    // non-negative values are held unsigned
  static JsonValue array();
  static JsonValue object();

  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    std::memset(other.bytes_, 0, sizeof other.bytes_);
  }
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept {
    if (owns_block() || this == &other) return move_assign(other);
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    std::memset(other.bytes_, 0, sizeof other.bytes_);
    return *this;
  }
  ~JsonValue() {
    if (owns_block()) release();
  }

  JsonType type() const noexcept {
    unsigned kind = bytes_[15] & 0x0Fu;
    return kind == kInlineStringKind ? JsonType::kString : static_cast<JsonType>(kind);
  }
  bool is_null() const noexcept { return type() == JsonType::kNull; }
  bool is_bool() const noexcept { return type() == JsonType::kBool; }
  bool is_number() const noexcept;  // unsigned, signed or double
  bool is_string() const noexcept { return type() == JsonType::kString; }
  bool is_array() const noexcept { return type() == JsonType::kArray; }
  bool is_object() const noexcept { return type() == JsonType::kObject; }

  // Accessors; calling one on a value of another type is a bug (asserted).
  bool as_bool() const noexcept;
  double as_double() const noexcept;  // any number, converted to the nearest double
  std::uint64_t as_unsigned() const noexcept;
  std::int64_t as_signed() const noexcept;
  std::string_view as_string() const noexcept;

  // Arrays and objects: the count of elements or members; 0 for every other type.
  std::size_t size() const noexcept;
  bool empty() const noexcept { return size() == 0; }

  // Arrays.
  std::span<const JsonValue> elements() const noexcept;
  std::span<JsonValue> elements();
  const JsonValue& operator[](std::size_t index) const noexcept { return elements()[index]; }
  JsonValue& operator[](std::size_t index) { return elements()[index]; }
  void push_back(JsonValue value);
  void reserve(std::size_t count);  // arrays and objects

  // Objects. Members are reached by position (insertion order) or by key.
  const JsonValue* find(std::string_view key) const noexcept;
  JsonValue* find(std::string_view key);
  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
  // Replaces the value of an existing key in place, else appends the key at the end.
  void set(std::string_view key, JsonValue value);
  // Removes a key, keeping the order of the others; false when it was not there.
  bool erase(std::string_view key);
  std::string_view key_at(std::size_t index) const noexcept;
  const JsonValue& value_at(std::size_t index) const noexcept;
  JsonValue& value_at(std::size_t index);

  // Deep equality: same type and equal contents, object members in the same order;
  // doubles by IEEE equality.
  friend bool operator==(const JsonValue& a, const JsonValue& b) noexcept;

 private:
  friend struct detail::JsonValueAccess;
  // The representation (see json_value.cc): 16 bytes, the last one a tag (kind in the low
  // four bits, the length of an inline string in the high four). Scalars and strings of up to 15
  // bytes live in the value itself; longer strings, arrays and objects hold one shared heap block.
  // A value holds no pointer into itself, so containers relocate values by copying their bytes.
  static constexpr unsigned kInlineStringKind = 8;
  // Heap strings, arrays and objects (kinds 5, 6 and 7); every block starts with a share count.
  bool owns_block() const noexcept { return static_cast<unsigned>((bytes_[15] & 0x0Fu) - 5u) < 3u; }
  void release() noexcept;
  JsonValue& move_assign(JsonValue& other) noexcept;
  // Makes the array or object block this value's alone (copying it when it is shared), with room
  // for at least `capacity` elements or members.
  void unshare(std::size_t capacity);
  // unshare(0), then marks the block as having handed out a writable reference.
  void unshare_and_pin();
  alignas(8) unsigned char bytes_[16];
};

inline JsonValue detail::JsonValueAccess::short_string_from_padded(const char* text, std::size_t size) noexcept {
  JsonValue v;
  std::uint64_t lo;
  std::uint64_t hi;
  std::memcpy(&lo, text, 8);
  std::memcpy(&hi, text + 8, 8);
  // Keep the first `size` bytes (little-endian: the low ones), zero the rest, then the tag.
  lo &= size >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * size)) - 1;
  hi &= size <= 8 ? std::uint64_t{0} : (std::uint64_t{1} << (8 * (size - 8))) - 1;
  hi |= static_cast<std::uint64_t>(JsonValue::kInlineStringKind | (size << 4)) << 56;
  std::memcpy(v.bytes_, &lo, 8);
  std::memcpy(v.bytes_ + 8, &hi, 8);
  return v;
}

inline std::string_view detail::JsonValueAccess::text_or_empty(const JsonValue& value) noexcept {
  const unsigned char* bytes = value.bytes_;
  const unsigned kind = bytes[15] & 0x0Fu;
  if (kind == JsonValue::kInlineStringKind) {
    return {reinterpret_cast<const char*>(bytes), std::size_t{bytes[15]} >> 4};
  }
  if (kind != 5) return {};  // not a heap string
  const char* block;
  std::uint64_t size;
  std::memcpy(&block, bytes, sizeof block);
  std::memcpy(&size, bytes + 8, sizeof size);
  // The block starts with an 8-byte header; the size takes the seven bytes below the tag.
  return {block + 8, static_cast<std::size_t>(size & ((std::uint64_t{1} << 56) - 1))};
}

inline unsigned char* detail::JsonValueAccess::raw(JsonValue& value) noexcept { return value.bytes_; }
inline const unsigned char* detail::JsonValueAccess::raw(const JsonValue& value) noexcept {
  return value.bytes_;
}

}  // namespace quarvel
