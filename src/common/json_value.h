// JsonValue: the in-memory JSON document every reader and writer of the system uses.
//
//   JsonValue doc = JsonValue::object();
//   doc.set("costUsd", JsonValue::number(0.5));     // a new key is appended
//   doc.set("costUsd", JsonValue::number(0.6));     // an existing key is replaced in place
//   if (const JsonValue* v = doc.find("costUsd")) use(v->as_double());
//
// Objects keep their keys in insertion order; lookups in large objects are not linear.
// Numbers keep the form they were read in: unsigned 64-bit, negative 64-bit or double.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quarvel {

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
  JsonValue() noexcept;  // null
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
  JsonValue(JsonValue&& other) noexcept;
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue();

  JsonType type() const noexcept;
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
  std::span<JsonValue> elements() noexcept;
  const JsonValue& operator[](std::size_t index) const noexcept { return elements()[index]; }
  JsonValue& operator[](std::size_t index) noexcept { return elements()[index]; }
  void push_back(JsonValue value);
  void reserve(std::size_t count);  // arrays and objects

  // Objects. Members are reached by position (insertion order) or by key.
  const JsonValue* find(std::string_view key) const noexcept;
  JsonValue* find(std::string_view key) noexcept;
  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
  // Replaces the value of an existing key in place, else appends the key at the end.
  void set(std::string_view key, JsonValue value);
  // Removes a key, keeping the order of the others; false when it was not there.
  bool erase(std::string_view key);
  std::string_view key_at(std::size_t index) const noexcept;
  const JsonValue& value_at(std::size_t index) const noexcept;
  JsonValue& value_at(std::size_t index) noexcept;

  // Deep equality: same type and equal contents, object members in the same order;
  // doubles by IEEE equality.
  friend bool operator==(const JsonValue& a, const JsonValue& b) noexcept;

 private:
  // The representation is private to json_value.cc.
  struct StringRep;
  struct ArrayRep;
  struct ObjectRep;
  union Payload {
    bool b;
    std::uint64_t u;
    std::int64_t i;
    double d;
    StringRep* s;
    ArrayRep* a;
    ObjectRep* o;
  };
  void release() noexcept;
  Payload payload_;
  JsonType type_;
};

}  // namespace quarvel
