#include "common/json_value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace quarvel {
namespace {

TEST(JsonValueTest, ScalarsKeepTheirForm) {
  EXPECT_TRUE(JsonValue().is_null());
  EXPECT_TRUE(JsonValue(nullptr).is_null());
  EXPECT_EQ(JsonValue::boolean(true).type(), JsonType::kBool);
  EXPECT_TRUE(JsonValue::boolean(true).as_bool());
  EXPECT_FALSE(JsonValue::boolean(false).as_bool());

  JsonValue max = JsonValue::unsigned_integer(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(max.type(), JsonType::kUnsigned);
  EXPECT_EQ(max.as_unsigned(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(max.as_double(), 18446744073709551616.0);

  JsonValue min = JsonValue::signed_integer(std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(min.type(), JsonType::kSigned);
  EXPECT_EQ(min.as_signed(), std::numeric_limits<std::int64_t>::min());

  // Non-negative signed values are held unsigned, and still answer as_signed.
  JsonValue five = JsonValue::signed_integer(5);
  EXPECT_EQ(five.type(), JsonType::kUnsigned);
  EXPECT_EQ(five.as_signed(), 5);
  EXPECT_EQ(five.as_unsigned(), 5u);
  EXPECT_EQ(five, JsonValue::unsigned_integer(5));

  JsonValue d = JsonValue::number(-0.0);
  EXPECT_EQ(d.type(), JsonType::kDouble);
  EXPECT_TRUE(std::signbit(d.as_double()));
  for (const JsonValue& n : {max, min, five, d}) EXPECT_TRUE(n.is_number());
  EXPECT_FALSE(JsonValue("1").is_number());
  EXPECT_EQ(JsonValue::number(1.5).size(), 0u);
}

TEST(JsonValueTest, StringsOfEveryLengthAroundTheInlineLimit) {
  // Short strings live inside the value, longer ones on the heap: both must read back intact,
  // embedded NUL bytes included, and compare by content across the two forms.
  for (std::size_t length = 0; length <= 40; ++length) {
    SCOPED_TRACE(length);
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>(i % 3 == 1 ? '\0' : 'a' + i % 26));
    JsonValue v(text);
    EXPECT_TRUE(v.is_string());
    EXPECT_EQ(v.as_string(), text);
    JsonValue copy = v;
    EXPECT_EQ(copy.as_string(), text);
    EXPECT_EQ(copy, v);
    JsonValue moved = std::move(copy);
    EXPECT_EQ(moved.as_string(), text);
    EXPECT_TRUE(copy.is_null());  // NOLINT(bugprone-use-after-move): moved-from values are null
    if (length > 0) {
      std::string other = text;
      other.back() = 'Z';
      EXPECT_FALSE(JsonValue(other) == v);
    }
  }
}

TEST(JsonValueTest, ArraysGrowAndCopyDeeply) {
  JsonValue a = JsonValue::array();
  EXPECT_TRUE(a.is_array());
  EXPECT_TRUE(a.empty());
  EXPECT_TRUE(a.elements().empty());
  for (int i = 0; i < 100; ++i) a.push_back(JsonValue::unsigned_integer(static_cast<std::uint64_t>(i)));
  a.push_back("a string long enough to live on the heap");
  ASSERT_EQ(a.size(), 101u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(a[static_cast<std::size_t>(i)].as_unsigned(), static_cast<std::uint64_t>(i));

  JsonValue copy = a;
  copy[0] = JsonValue("changed");
  copy[100] = JsonValue::boolean(true);
  EXPECT_EQ(a[0].as_unsigned(), 0u);
  EXPECT_EQ(a[100].as_string(), "a string long enough to live on the heap");
  EXPECT_FALSE(copy == a);

  JsonValue reserved = JsonValue::array();
  reserved.reserve(10);
  EXPECT_TRUE(reserved.empty());
  reserved.push_back(a);  // a nested copy
  EXPECT_EQ(reserved[0], a);
}

TEST(JsonValueTest, ObjectSetReplacesInPlaceAndAppendsNewKeys) {
  JsonValue o = JsonValue::object();
  o.set("b", JsonValue::unsigned_integer(1));
  o.set("a", "x");
  o.set("a very long key that is not inline", JsonValue::number(0.5));
  o.set("b", JsonValue::unsigned_integer(2));
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o.key_at(0), "b");
  EXPECT_EQ(o.value_at(0).as_unsigned(), 2u);
  EXPECT_EQ(o.key_at(1), "a");
  EXPECT_EQ(o.key_at(2), "a very long key that is not inline");
  ASSERT_NE(o.find("a very long key that is not inline"), nullptr);
  EXPECT_EQ(o.find("a very long key that is not inline")->as_double(), 0.5);
  EXPECT_EQ(o.find("c"), nullptr);
  EXPECT_EQ(o.find(""), nullptr);
  EXPECT_FALSE(o.contains("B"));

  EXPECT_TRUE(o.erase("b"));
  EXPECT_FALSE(o.erase("b"));
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o.key_at(0), "a");
  EXPECT_EQ(o.find("a")->as_string(), "x");

  // The empty key is a key like any other.
  o.set("", JsonValue());
  ASSERT_NE(o.find(""), nullptr);
  EXPECT_TRUE(o.find("")->is_null());

  // find() on a value that is not an object finds nothing.
  EXPECT_EQ(JsonValue::array().find("a"), nullptr);
  EXPECT_EQ(JsonValue("a").find("a"), nullptr);
}

TEST(JsonValueTest, ObjectsMatchAReferenceModelUnderRandomChanges) {
  // Objects switch from ordered search to a hash index as they grow: a seeded run of sets,
  // replacements, erases and copies must agree with a plain list of pairs at every size.
  std::mt19937_64 random(20240611);
  std::vector<std::pair<std::string, std::uint64_t>> model;
  JsonValue o = JsonValue::object();
  auto key_for = [](std::uint64_t n) {
    // Both inline and heap keys, some sharing long prefixes.
    std::string key = n % 2 == 0 ? "k" : "a shared long prefix for keys ";
    key += std::to_string(n);
    return key;
  };
  for (int step = 0; step < 6000; ++step) {
    std::uint64_t n = random() % 300;
    std::string key = key_for(n);
    auto it = std::find_if(model.begin(), model.end(), [&](const auto& p) { return p.first == key; });
    if (random() % 4 == 0) {
      EXPECT_EQ(o.erase(key), it != model.end());
      if (it != model.end()) model.erase(it);
    } else {
      o.set(key, JsonValue::unsigned_integer(static_cast<std::uint64_t>(step)));
      if (it != model.end()) {
        it->second = static_cast<std::uint64_t>(step);
      } else {
        model.emplace_back(key, static_cast<std::uint64_t>(step));
      }
    }
    if (step % 500 == 0) o = JsonValue(o);  // copies rebuild their index
    ASSERT_EQ(o.size(), model.size()) << "step " << step;
  }
  for (std::size_t i = 0; i < model.size(); ++i) {
    EXPECT_EQ(o.key_at(i), model[i].first);
    EXPECT_EQ(o.value_at(i).as_unsigned(), model[i].second);
  }
  for (std::uint64_t n = 0; n < 300; ++n) {
    std::string key = key_for(n);
    auto it = std::find_if(model.begin(), model.end(), [&](const auto& p) { return p.first == key; });
    const JsonValue* found = o.find(key);
    ASSERT_EQ(found != nullptr, it != model.end()) << key;
    if (found != nullptr) {
      EXPECT_EQ(found->as_unsigned(), it->second);
    }
  }
}

TEST(JsonValueTest, CopiesAreDeepAndAssignmentsRelease) {
  JsonValue inner = JsonValue::object();
  inner.set("list", JsonValue::array());
  inner.find("list")->push_back("first element, long enough for the heap");
  JsonValue outer = JsonValue::object();
  outer.set("inner", inner);

  JsonValue copy = outer;
  copy.find("inner")->find("list")->push_back(JsonValue::unsigned_integer(2));
  copy.find("inner")->set("extra", JsonValue::boolean(true));
  EXPECT_EQ(outer.find("inner")->find("list")->size(), 1u);
  EXPECT_FALSE(outer.find("inner")->contains("extra"));
  EXPECT_EQ(*outer.find("inner"), inner);

  copy = outer;  // copy-assign over a value that owns blocks
  EXPECT_EQ(copy, outer);
  copy = copy;  // self-assignment keeps the value
  EXPECT_EQ(copy, outer);
  copy = JsonValue("short");
  EXPECT_EQ(copy.as_string(), "short");

  // Assigning a value its own member, by copy and by move.
  JsonValue tree = outer;
  tree = *tree.find("inner");
  EXPECT_EQ(tree, inner);
  tree = std::move(*tree.find("list"));
  ASSERT_TRUE(tree.is_array());
  EXPECT_EQ(tree[0].as_string(), "first element, long enough for the heap");
  tree = std::move(tree[0]);
  EXPECT_EQ(tree.as_string(), "first element, long enough for the heap");

  // Setting a key to a copy of a value from the same object.
  outer.set("again", *outer.find("inner"));
  EXPECT_EQ(*outer.find("again"), inner);
}

TEST(JsonValueTest, EqualityComparesTypeOrderAndContents) {
  auto object_of = [](std::initializer_list<std::pair<const char*, JsonValue>> members) {
    JsonValue o = JsonValue::object();
    for (const auto& [key, value] : members) o.set(key, value);
    return o;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    JsonValue a;
    JsonValue b;
    bool equal;
  };
  const Case cases[] = {
      {"null", JsonValue(), JsonValue(), true},
      {"integer and double of the same value", JsonValue::unsigned_integer(2), JsonValue::number(2.0), false},
      {"zero and negative zero doubles", JsonValue::number(0.0), JsonValue::number(-0.0), true},
      {"NaN", JsonValue::number(nan), JsonValue::number(nan), false},
      {"signed values", JsonValue::signed_integer(-3), JsonValue::signed_integer(-3), true},
      {"empty array and object", JsonValue::array(), JsonValue::object(), false},
      {"member order", object_of({{"a", JsonValue::number(1.0)}, {"b", JsonValue::number(2.0)}}), object_of({{"b", JsonValue::number(2.0)}, {"a", JsonValue::number(1.0)}}), false},
      {"same members", object_of({{"a", "x"}, {"b", JsonValue()}}), object_of({{"a", "x"}, {"b", JsonValue()}}), true},
      {"different value", object_of({{"a", "x"}}), object_of({{"a", "y"}}), false},
      {"string and null", JsonValue(""), JsonValue(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

}  // namespace
}  // namespace quarvel
