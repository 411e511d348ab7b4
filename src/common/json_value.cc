#include "common/json_value.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <utility>

namespace quarvel {

// Layout of the 16 bytes of a value:
//   bytes 0-7   payload: bool, integer, double or the pointer to the heap block
//   bytes 8-14  the size of a heap string
//   bytes 0-14  or the characters of an inline string, zero-padded, so that two equal inline
//               strings are equal bytes, tag included
//   byte 15     tag: the kind in the low four bits (a JsonType, or 8 for an inline string), the
//               length of an inline string in the high four
//
// Heap blocks: a string holds its characters; an array its size, capacity and elements; an object
// its size, capacity, an optional hash index and its members (key, value) in insertion order. An
// empty array or object holds no block at all. Every string of up to 15 bytes is inline, so a
// string's form follows from its length.
//
// Sharing: every block starts with a header counting the values that hold it. Copying a value
// counts one more holder; the last holder to let go frees the block. Only a block with a single
// holder is ever changed: each non-const member of an array or object first calls unshare(),
// which gives the value a copy of the block of its own when it is shared (one level deep: the
// copy's elements share their own blocks in turn). A non-const member that hands out a reference
// or span into the block also pins it: a pinned block is never shared again, so copies of its
// value copy it, and a write through that reference cannot reach them. Strings are never changed
// in place, so they are never pinned.
//
// Threads: a count changes atomically, so values sharing a block may be copied and destroyed on
// different threads at once. unshare() sees a count of one (with acquire ordering) only when no
// other value holds the block, and no other value can come to hold it except by copying this one.

using Access = detail::JsonValueAccess;

namespace {

constexpr unsigned kBoolKind = 1;
constexpr unsigned kUnsignedKind = 2;
constexpr unsigned kSignedKind = 3;
constexpr unsigned kDoubleKind = 4;
constexpr unsigned kHeapStringKind = 5;
constexpr unsigned kArrayKind = 6;
constexpr unsigned kObjectKind = 7;
constexpr unsigned kInlineKind = 8;
constexpr std::size_t kInlineCapacity = 15;

// Objects with more members than this get a hash index; smaller ones are searched in order,
// which is faster for the dozen keys of a trial.
constexpr std::size_t kIndexThreshold = 16;

// The start of every block.
struct BlockHeader {
  std::atomic<std::uint32_t> refs;  // the values holding the block
  std::uint32_t pinned;             // 1 once a writable reference into the block was handed out
};

// Past this many holders, copies copy the block rather than share it, so the count cannot wrap.
constexpr std::uint32_t kMaxShares = std::uint32_t{1} << 30;

// Heap strings of at most this size; the size is kept in seven bytes of the value.
constexpr std::size_t kMaxHeapStringSize = (std::size_t{1} << 56) - 1;

struct StringBlock {
  BlockHeader header;
  char* chars() noexcept { return reinterpret_cast<char*>(this + 1); }
};

struct ArrayBlock {
  BlockHeader header;
  std::size_t size;
  std::size_t capacity;
  JsonValue* items() noexcept { return reinterpret_cast<JsonValue*>(this + 1); }
};

struct Member {
  JsonValue key;
  JsonValue value;
};

struct ObjectBlock {
  BlockHeader header;
  std::size_t size;
  std::size_t capacity;
  std::uint32_t* index;  // slots hold a member's position + 1, 0 when free; null when small
  std::size_t index_mask;
  Member* members() noexcept { return reinterpret_cast<Member*>(this + 1); }
};

static_assert(sizeof(JsonValue) == 16);
static_assert(sizeof(Member) == 32);
static_assert(sizeof(StringBlock) == 8);
static_assert(sizeof(ArrayBlock) % alignof(JsonValue) == 0);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(sizeof(ObjectBlock) % alignof(Member) == 0);

void* allocate(std::size_t bytes) {
  void* block = std::malloc(bytes);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* reallocate(void* block, std::size_t bytes) {
  void* grown = std::realloc(block, bytes);
  if (grown == nullptr) throw std::bad_alloc();
  return grown;
}

unsigned kind_of(const unsigned char* bytes) noexcept { return bytes[15] & 0x0Fu; }

template <class T>
T load(const unsigned char* bytes) noexcept {
  T v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

template <class T>
void store(unsigned char* bytes, T v, unsigned kind) noexcept {
  std::memset(bytes, 0, 16);
  std::memcpy(bytes, &v, sizeof v);
  bytes[15] = static_cast<unsigned char>(kind);
}

ArrayBlock* array_block(const JsonValue& v) noexcept { return load<ArrayBlock*>(Access::raw(v)); }
ObjectBlock* object_block(const JsonValue& v) noexcept { return load<ObjectBlock*>(Access::raw(v)); }
StringBlock* string_block(const JsonValue& v) noexcept { return load<StringBlock*>(Access::raw(v)); }
// The header of a heap string, array or object; null for an empty array or object.
BlockHeader* header_of(const unsigned char* bytes) noexcept { return load<BlockHeader*>(bytes); }

void init_header(BlockHeader* header) noexcept {
  new (&header->refs) std::atomic<std::uint32_t>(1);
  header->pinned = 0;
}

// Whether a copy of a value holding `header` may share it.
bool shareable(const BlockHeader* header) noexcept {
  return header->pinned == 0 && header->refs.load(std::memory_order_relaxed) < kMaxShares;
}

std::string_view heap_text(const unsigned char* bytes) noexcept {
  std::uint64_t size;
  std::memcpy(&size, bytes + 8, 8);
  size &= kMaxHeapStringSize;  // the tag byte above it
  return {load<StringBlock*>(bytes)->chars(), static_cast<std::size_t>(size)};
}

void store_heap_string(unsigned char* bytes, StringBlock* s, std::size_t size) noexcept {
  std::uint64_t size_field = size;
  std::memcpy(bytes, &s, sizeof s);
  std::memcpy(bytes + 8, &size_field, 8);
  bytes[15] = kHeapStringKind;
}

// Moves `count` values from `from` to uninitialised `to` by their bytes; `from` is raw memory
// afterwards.
void relocate_values(void* to, const void* from, std::size_t count) noexcept {
  if (count == 0) return;
  std::memcpy(to, from, count * sizeof(JsonValue));
}

std::size_t hash_key(std::string_view key) noexcept { return std::hash<std::string_view>{}(key); }

bool keys_equal(const JsonValue& a, const JsonValue& b) noexcept {
  const unsigned char* x = Access::raw(a);
  const unsigned char* y = Access::raw(b);
  if (std::memcmp(x, y, 16) == 0) return true;
  if (kind_of(x) != kHeapStringKind || kind_of(y) != kHeapStringKind) return false;
  return heap_text(x) == heap_text(y);
}

// 0 to 63, the same for keys of the same text.
unsigned key_filter_bit(const JsonValue& key) noexcept {
  const unsigned char* k = Access::raw(key);
  std::uint64_t lo;
  std::uint64_t hi;
  if (kind_of(k) == kHeapStringKind) {
    std::string_view s = heap_text(k);  // at least 16 characters
    std::memcpy(&lo, s.data(), 8);
    std::memcpy(&hi, s.data() + s.size() - 8, 8);
  } else {
    std::memcpy(&lo, k, 8);
    std::memcpy(&hi, k + 8, 8);
  }
  return static_cast<unsigned>(((lo ^ (hi * 0x9E3779B97F4A7C15ULL)) * 0xFF51AFD7ED558CCDULL) >> 58);
}

// A key to look for, in the form a stored key of the same text has.
class KeyProbe {
 public:
  explicit KeyProbe(std::string_view text) noexcept : text_(text), bytes_{} {
    if (text.size() <= kInlineCapacity) {
      if (!text.empty()) std::memcpy(bytes_, text.data(), text.size());
      bytes_[15] = static_cast<unsigned char>(kInlineKind | (text.size() << 4));
    }
  }
  std::string_view text() const noexcept { return text_; }
  bool matches(const JsonValue& key) const noexcept {
    const unsigned char* k = Access::raw(key);
    if (text_.size() <= kInlineCapacity) return std::memcmp(k, bytes_, 16) == 0;
    if (kind_of(k) != kHeapStringKind) return false;
    return heap_text(k) == text_;
  }

 private:
  std::string_view text_;
  unsigned char bytes_[16];
};

std::size_t index_slots_for(std::size_t size) noexcept {
  std::size_t slots = 64;
  while (slots < 4 * size) slots *= 2;
  return slots;
}

void index_insert(ObjectBlock* o, std::size_t position, std::size_t hash) noexcept {
  std::size_t slot = hash & o->index_mask;
  while (o->index[slot] != 0) slot = (slot + 1) & o->index_mask;
  o->index[slot] = static_cast<std::uint32_t>(position + 1);
}

// Rebuilds the index over every member, or drops it when the object has become small.
void rebuild_index(ObjectBlock* o) {
  std::free(o->index);
  o->index = nullptr;
  o->index_mask = 0;
  if (o->size <= kIndexThreshold) return;
  std::size_t slots = index_slots_for(o->size);
  o->index = static_cast<std::uint32_t*>(std::calloc(slots, sizeof(std::uint32_t)));
  if (o->index == nullptr) throw std::bad_alloc();
  o->index_mask = slots - 1;
  Member* members = o->members();
  for (std::size_t i = 0; i < o->size; ++i) index_insert(o, i, hash_key(members[i].key.as_string()));
}

// The position of `probe` among the members, or -1.
std::ptrdiff_t find_position(const ObjectBlock* o, const KeyProbe& probe) noexcept {
  if (o == nullptr) return -1;
  Member* members = const_cast<ObjectBlock*>(o)->members();
  if (o->index == nullptr) {
    for (std::size_t i = 0; i < o->size; ++i) {
      if (probe.matches(members[i].key)) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  }
  std::size_t slot = hash_key(probe.text()) & o->index_mask;
  while (std::uint32_t entry = o->index[slot]) {
    if (probe.matches(members[entry - 1].key)) return static_cast<std::ptrdiff_t>(entry - 1);
    slot = (slot + 1) & o->index_mask;
  }
  return -1;
}

ArrayBlock* new_array_block(std::size_t capacity) {
  auto* a = static_cast<ArrayBlock*>(allocate(sizeof(ArrayBlock) + capacity * sizeof(JsonValue)));
  init_header(&a->header);
  a->size = 0;
  a->capacity = capacity;
  return a;
}

ObjectBlock* new_object_block(std::size_t capacity) {
  auto* o = static_cast<ObjectBlock*>(allocate(sizeof(ObjectBlock) + capacity * sizeof(Member)));
  init_header(&o->header);
  o->size = 0;
  o->capacity = capacity;
  o->index = nullptr;
  o->index_mask = 0;
  return o;
}

std::size_t grown_capacity(std::size_t capacity, std::size_t needed) noexcept {
  std::size_t next = capacity < 4 ? 4 : capacity + capacity / 2;
  return next < needed ? needed : next;
}

// A value holding a new block of its own with the contents of `from` (a heap string, or an array
// or object with a block), room for at least `capacity` elements or members. The elements are
// copied, so they share their own blocks. Built in a local value, so that a failed allocation
// frees what was copied.
JsonValue copy_block(const JsonValue& from, std::size_t capacity) {
  const unsigned char* bytes = Access::raw(from);
  switch (kind_of(bytes)) {
    case kHeapStringKind:
      return JsonValue(heap_text(bytes));
    case kArrayKind: {
      const ArrayBlock* source = array_block(from);
      JsonValue copy = JsonValue::array();
      ArrayBlock* a = new_array_block(std::max(capacity, source->size));
      store(Access::raw(copy), a, kArrayKind);
      const JsonValue* items = const_cast<ArrayBlock*>(source)->items();
      for (std::size_t i = 0; i < source->size; ++i) {
        new (a->items() + i) JsonValue(items[i]);
        ++a->size;
      }
      return copy;
    }
    case kObjectKind: {
      const ObjectBlock* source = object_block(from);
      JsonValue copy = JsonValue::object();
      ObjectBlock* o = new_object_block(std::max(capacity, source->size));
      store(Access::raw(copy), o, kObjectKind);
      const Member* members = const_cast<ObjectBlock*>(source)->members();
      for (std::size_t i = 0; i < source->size; ++i) {
        new (o->members() + i) Member{members[i].key, members[i].value};
        ++o->size;
      }
      if (source->index != nullptr) {
        std::size_t slots = source->index_mask + 1;
        o->index = static_cast<std::uint32_t*>(allocate(slots * sizeof(std::uint32_t)));
        std::memcpy(o->index, source->index, slots * sizeof(std::uint32_t));
        o->index_mask = source->index_mask;
      }
      return copy;
    }
    default:
      assert(false && "copy_block on a value without a block");
      return JsonValue();
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and ownership

JsonValue::JsonValue(std::string_view text) : bytes_{} {
  if (text.size() <= kInlineCapacity) {
    if (!text.empty()) std::memcpy(bytes_, text.data(), text.size());
    bytes_[15] = static_cast<unsigned char>(kInlineKind | (text.size() << 4));
    return;
  }
  if (text.size() > kMaxHeapStringSize) throw std::bad_alloc();
  auto* s = static_cast<StringBlock*>(allocate(sizeof(StringBlock) + text.size()));
  init_header(&s->header);
  std::memcpy(s->chars(), text.data(), text.size());
  store_heap_string(bytes_, s, text.size());
}

JsonValue JsonValue::boolean(bool value) noexcept {
  JsonValue v;
  v.bytes_[0] = value ? 1 : 0;
  v.bytes_[15] = kBoolKind;
  return v;
}

JsonValue JsonValue::number(double value) noexcept {
  JsonValue v;
  store(v.bytes_, value, kDoubleKind);
  return v;
}

JsonValue JsonValue::unsigned_integer(std::uint64_t value) noexcept {
  JsonValue v;
  store(v.bytes_, value, kUnsignedKind);
  return v;
}

JsonValue JsonValue::signed_integer(std::int64_t value) noexcept {
  if (value >= 0) return unsigned_integer(static_cast<std::uint64_t>(value));
  JsonValue v;
  store(v.bytes_, value, kSignedKind);
  return v;
}

JsonValue JsonValue::array() {
  JsonValue v;
  v.bytes_[15] = kArrayKind;  // no block until the first element
  return v;
}

JsonValue JsonValue::object() {
  JsonValue v;
  v.bytes_[15] = kObjectKind;
  return v;
}

JsonValue::JsonValue(const JsonValue& other) : bytes_{} {
  BlockHeader* header = other.owns_block() ? header_of(other.bytes_) : nullptr;
  if (header == nullptr || shareable(header)) {
    if (header != nullptr) header->refs.fetch_add(1, std::memory_order_relaxed);
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    return;
  }
  *this = copy_block(other, 0);
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) {
    JsonValue copy(other);
    *this = std::move(copy);
  }
  return *this;
}

JsonValue& JsonValue::move_assign(JsonValue& other) noexcept {
  if (this != &other) {
    // `other` may live inside this value (v = std::move(v[0])): detach it before releasing.
    unsigned char taken[sizeof bytes_];
    std::memcpy(taken, other.bytes_, sizeof taken);
    std::memset(other.bytes_, 0, sizeof other.bytes_);
    if (owns_block()) release();
    std::memcpy(bytes_, taken, sizeof bytes_);
  }
  return *this;
}

void JsonValue::release() noexcept {
  // A sole holder frees without the atomic read-modify-write: nothing else can reach the block.
  BlockHeader* header = header_of(bytes_);
  if (header != nullptr && header->refs.load(std::memory_order_acquire) != 1 &&
      header->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) {
    std::memset(bytes_, 0, sizeof bytes_);
    return;
  }
  switch (kind_of(bytes_)) {
    case kHeapStringKind:
      std::free(string_block(*this));
      break;
    case kArrayKind: {
      ArrayBlock* a = array_block(*this);
      if (a == nullptr) break;
      // Last first: the reverse of the order the reader allocated in, which glibc frees fastest.
      JsonValue* items = a->items();
      for (std::size_t i = a->size; i-- > 0;) items[i].~JsonValue();
      std::free(a);
      break;
    }
    case kObjectKind: {
      ObjectBlock* o = object_block(*this);
      if (o == nullptr) break;
      Member* members = o->members();
      for (std::size_t i = o->size; i-- > 0;) members[i].~Member();
      std::free(o->index);
      std::free(o);
      break;
    }
    default:
      break;
  }
  std::memset(bytes_, 0, sizeof bytes_);
}

// ---------------------------------------------------------------------------------------------
// Reading

bool JsonValue::is_number() const noexcept {
  unsigned kind = kind_of(bytes_);
  return kind == kUnsignedKind || kind == kSignedKind || kind == kDoubleKind;
}

bool JsonValue::as_bool() const noexcept {
  assert(kind_of(bytes_) == kBoolKind);
  return bytes_[0] != 0;
}

double JsonValue::as_double() const noexcept {
  switch (kind_of(bytes_)) {
    case kUnsignedKind:
      return static_cast<double>(load<std::uint64_t>(bytes_));
    case kSignedKind:
      return static_cast<double>(load<std::int64_t>(bytes_));
    case kDoubleKind:
      return load<double>(bytes_);
    default:
      assert(false && "as_double on a value that is not a number");
      return 0.0;
  }
}

std::uint64_t JsonValue::as_unsigned() const noexcept {
  assert(kind_of(bytes_) == kUnsignedKind);
  return kind_of(bytes_) == kUnsignedKind ? load<std::uint64_t>(bytes_) : 0;
}

std::int64_t JsonValue::as_signed() const noexcept {
  // signed_integer() holds non-negative values unsigned, so both integer forms answer here.
  unsigned kind = kind_of(bytes_);
  assert(kind == kSignedKind ||
         (kind == kUnsignedKind &&
          load<std::uint64_t>(bytes_) <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  if (kind == kSignedKind) return load<std::int64_t>(bytes_);
  if (kind == kUnsignedKind) return static_cast<std::int64_t>(load<std::uint64_t>(bytes_));
  return 0;
}

std::string_view JsonValue::as_string() const noexcept {
  unsigned kind = kind_of(bytes_);
  if (kind == kInlineKind) return {reinterpret_cast<const char*>(bytes_), std::size_t{bytes_[15]} >> 4};
  assert(kind == kHeapStringKind);
  if (kind != kHeapStringKind) return {};
  return heap_text(bytes_);
}

std::size_t JsonValue::size() const noexcept {
  unsigned kind = kind_of(bytes_);
  if (kind == kArrayKind) {
    ArrayBlock* a = array_block(*this);
    return a == nullptr ? 0 : a->size;
  }
  if (kind == kObjectKind) {
    ObjectBlock* o = object_block(*this);
    return o == nullptr ? 0 : o->size;
  }
  return 0;
}

std::span<const JsonValue> JsonValue::elements() const noexcept {
  if (kind_of(bytes_) != kArrayKind) return {};
  ArrayBlock* a = array_block(*this);
  if (a == nullptr) return {};
  return {a->items(), a->size};
}

std::span<JsonValue> JsonValue::elements() {
  if (kind_of(bytes_) != kArrayKind || array_block(*this) == nullptr) return {};
  unshare_and_pin();
  ArrayBlock* a = array_block(*this);
  return {a->items(), a->size};
}

const JsonValue* JsonValue::find(std::string_view key) const noexcept {
  if (kind_of(bytes_) != kObjectKind) return nullptr;
  ObjectBlock* o = object_block(*this);
  std::ptrdiff_t at = find_position(o, KeyProbe(key));
  return at < 0 ? nullptr : &o->members()[at].value;
}

JsonValue* JsonValue::find(std::string_view key) {
  if (kind_of(bytes_) != kObjectKind) return nullptr;
  std::ptrdiff_t at = find_position(object_block(*this), KeyProbe(key));
  if (at < 0) return nullptr;
  unshare_and_pin();  // the same position in the value's own block
  return &object_block(*this)->members()[at].value;
}

std::string_view JsonValue::key_at(std::size_t index) const noexcept {
  assert(kind_of(bytes_) == kObjectKind && index < size());
  return object_block(*this)->members()[index].key.as_string();
}

const JsonValue& JsonValue::value_at(std::size_t index) const noexcept {
  assert(kind_of(bytes_) == kObjectKind && index < size());
  return object_block(*this)->members()[index].value;
}

JsonValue& JsonValue::value_at(std::size_t index) {
  assert(kind_of(bytes_) == kObjectKind && index < size());
  unshare_and_pin();
  return object_block(*this)->members()[index].value;
}

// ---------------------------------------------------------------------------------------------
// Changing arrays and objects

void JsonValue::unshare(std::size_t capacity) {
  unsigned kind = kind_of(bytes_);
  if (kind != kArrayKind && kind != kObjectKind) return;
  BlockHeader* header = header_of(bytes_);
  if (header == nullptr || header->refs.load(std::memory_order_acquire) == 1) return;
  JsonValue copy = copy_block(*this, capacity);
  *this = std::move(copy);  // lets go of the shared block
}

void JsonValue::unshare_and_pin() {
  unshare(0);
  unsigned kind = kind_of(bytes_);
  if (kind != kArrayKind && kind != kObjectKind) return;
  if (BlockHeader* header = header_of(bytes_)) header->pinned = 1;
}

void JsonValue::reserve(std::size_t count) {
  unshare(count);
  unsigned kind = kind_of(bytes_);
  if (kind == kArrayKind) {
    ArrayBlock* a = array_block(*this);
    if (a != nullptr && a->capacity >= count) return;
    if (a == nullptr) {
      a = new_array_block(count);
    } else {
      a = static_cast<ArrayBlock*>(reallocate(a, sizeof(ArrayBlock) + count * sizeof(JsonValue)));
      a->capacity = count;
    }
    store(bytes_, a, kArrayKind);
  } else if (kind == kObjectKind) {
    ObjectBlock* o = object_block(*this);
    if (o != nullptr && o->capacity >= count) return;
    if (o == nullptr) {
      o = new_object_block(count);
    } else {
      o = static_cast<ObjectBlock*>(reallocate(o, sizeof(ObjectBlock) + count * sizeof(Member)));
      o->capacity = count;
    }
    store(bytes_, o, kObjectKind);
  } else {
    assert(false && "reserve on a value that is neither an array nor an object");
  }
}

void JsonValue::push_back(JsonValue value) {
  assert(kind_of(bytes_) == kArrayKind);
  if (kind_of(bytes_) != kArrayKind) return;
  unshare(size() + 1);
  ArrayBlock* a = array_block(*this);
  if (a == nullptr || a->size == a->capacity) {
    reserve(grown_capacity(a == nullptr ? 0 : a->capacity, 1));
    a = array_block(*this);
  }
  new (a->items() + a->size) JsonValue(std::move(value));
  ++a->size;
}

void JsonValue::set(std::string_view key, JsonValue value) {
  assert(kind_of(bytes_) == kObjectKind);
  if (kind_of(bytes_) != kObjectKind) return;
  unshare(0);
  ObjectBlock* o = object_block(*this);
  std::ptrdiff_t at = find_position(o, KeyProbe(key));
  if (at >= 0) {
    o->members()[at].value = std::move(value);
    return;
  }
  JsonValue stored_key(key);
  if (o == nullptr || o->size == o->capacity) {
    reserve(grown_capacity(o == nullptr ? 0 : o->capacity, 1));
    o = object_block(*this);
  }
  std::size_t position = o->size;
  new (o->members() + position) Member{std::move(stored_key), std::move(value)};
  ++o->size;
  if (o->size <= kIndexThreshold) return;
  if (o->index == nullptr || 2 * o->size > o->index_mask + 1) {
    rebuild_index(o);
  } else {
    index_insert(o, position, hash_key(key));
  }
}

bool JsonValue::erase(std::string_view key) {
  if (kind_of(bytes_) != kObjectKind) return false;
  std::ptrdiff_t at = find_position(object_block(*this), KeyProbe(key));
  if (at < 0) return false;
  unshare(0);  // the same position in the value's own block
  ObjectBlock* o = object_block(*this);
  Member* members = o->members();
  members[at].~Member();
  std::size_t after = o->size - static_cast<std::size_t>(at) - 1;
  if (after > 0) std::memmove(static_cast<void*>(members + at), members + at + 1, after * sizeof(Member));
  --o->size;
  if (o->index != nullptr) rebuild_index(o);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Bulk construction for the reader

JsonValue detail::JsonValueAccess::array_from(JsonValue* items, std::size_t count) {
  JsonValue v = JsonValue::array();
  if (count == 0) return v;
  ArrayBlock* a = new_array_block(count);
  relocate_values(a->items(), items, count);
  a->size = count;
  store(v.bytes_, a, kArrayKind);
  return v;
}

JsonValue detail::JsonValueAccess::object_from(JsonValue* pairs, std::size_t pair_count) {
  JsonValue v = JsonValue::object();
  if (pair_count == 0) return v;
  ObjectBlock* o = new_object_block(pair_count);
  store(v.bytes_, o, kObjectKind);
  Member* members = o->members();
  if (pair_count > kIndexThreshold) {
    std::size_t slots = index_slots_for(pair_count);
    o->index = static_cast<std::uint32_t*>(std::calloc(slots, sizeof(std::uint32_t)));
    if (o->index == nullptr) throw std::bad_alloc();
    o->index_mask = slots - 1;
  }
  // Small objects: a 64-bit filter of the keys seen so far, so that the search for an earlier
  // equal key only runs when the key's bit was already set.
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < pair_count; ++i) {
    JsonValue& key = pairs[2 * i];
    JsonValue& value = pairs[2 * i + 1];
    std::ptrdiff_t at = -1;
    std::size_t hash = 0;
    if (o->index == nullptr) {
      std::uint64_t bit = std::uint64_t{1} << key_filter_bit(key);
      if ((seen & bit) != 0) {
        for (std::size_t j = 0; j < o->size; ++j) {
          if (keys_equal(members[j].key, key)) {
            at = static_cast<std::ptrdiff_t>(j);
            break;
          }
        }
      }
      seen |= bit;
    } else {
      hash = hash_key(key.as_string());
      std::size_t slot = hash & o->index_mask;
      while (std::uint32_t entry = o->index[slot]) {
        if (keys_equal(members[entry - 1].key, key)) {
          at = static_cast<std::ptrdiff_t>(entry - 1);
          break;
        }
        slot = (slot + 1) & o->index_mask;
      }
    }
    if (at >= 0) {  // a repeated key: first position, last value
      members[at].value = std::move(value);
      key.~JsonValue();
      continue;
    }
    relocate_values(members + o->size, &key, 2);
    if (o->index != nullptr) index_insert(o, o->size, hash);
    ++o->size;
  }
  return v;
}

// ---------------------------------------------------------------------------------------------
// Equality

bool operator==(const JsonValue& a, const JsonValue& b) noexcept {
  JsonType type = a.type();
  if (type != b.type()) return false;
  switch (type) {
    case JsonType::kNull:
      return true;
    case JsonType::kBool:
      return a.as_bool() == b.as_bool();
    case JsonType::kUnsigned:
      return a.as_unsigned() == b.as_unsigned();
    case JsonType::kSigned:
      return a.as_signed() == b.as_signed();
    case JsonType::kDouble:
      return a.as_double() == b.as_double();
    case JsonType::kString:
      return a.as_string() == b.as_string();
    case JsonType::kArray: {
      auto x = a.elements();
      auto y = b.elements();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!(x[i] == y[i])) return false;
      }
      return true;
    }
    case JsonType::kObject: {
      std::size_t n = a.size();
      if (n != b.size()) return false;
      for (std::size_t i = 0; i < n; ++i) {
        if (a.key_at(i) != b.key_at(i) || !(a.value_at(i) == b.value_at(i))) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace quarvel
