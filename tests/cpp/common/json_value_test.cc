#include "common/json_value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/json_reader.h"
#include "common/json_writer.h"

namespace quarvel {
namespace {

TEST(JsonValue, ScalarsKeepTheirForm) {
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

TEST(JsonValue, StringsOfEveryLengthAroundTheInlineLimit) {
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

TEST(JsonValue, ArraysGrowAndCopyDeeply) {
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

TEST(JsonValue, ObjectSetReplacesInPlaceAndAppendsNewKeys) {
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

TEST(JsonValue, ObjectsMatchAReferenceModelUnderRandomChanges) {
  // Objects switch from ordered search to a hash index as they grow: a seeded run of sets,
  // replacements, erases and copies must agree with a plain list of pairs at every size.
  std::mt19937_64 random(20240611);
  std::vector<std::pair<std::string, std::uint64_t>> model;
  JsonValue o = JsonValue::object();
  std::vector<std::pair<std::string, std::uint64_t>> snapshot_model;
  JsonValue snapshot = JsonValue::object();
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
    if (step % 500 == 0) {
      // A copy shares the block until the next change copies it, index included; the copy
      // taken 500 steps ago must still hold what the model held then.
      ASSERT_EQ(snapshot.size(), snapshot_model.size()) << "step " << step;
      for (std::size_t i = 0; i < snapshot_model.size(); ++i) {
        ASSERT_EQ(snapshot.key_at(i), snapshot_model[i].first) << "step " << step;
        ASSERT_EQ(std::as_const(snapshot).find(snapshot_model[i].first)->as_unsigned(), snapshot_model[i].second);
      }
      snapshot = o;
      snapshot_model = model;
    }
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

TEST(JsonValue, CopiesAreDeepAndAssignmentsRelease) {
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

TEST(JsonValue, EqualityComparesTypeOrderAndContents) {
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

// ---------------------------------------------------------------------------------------------
// Copies share their blocks until one side writes

// Three levels of objects, each with a number, a heap string and an array; the top one has
// enough keys for a hash index, the lower ones are searched in order.
JsonValue sharing_document() {
  std::string text = R"({"k":1,"s":"a string long enough for its own block","list":[1,"an element on the heap, too",{"x":1}],)"
                     R"("child":{"k":2,"s":"the child's string, on the heap","list":[2,"another heap element here",{"x":2}],)"
                     R"("grand":{"k":3,"s":"the grandchild's heap string","list":[3,"a third heap element.....",{"x":3}]}})";
  for (int i = 0; i < 20; ++i) text += ",\"extra key number " + std::to_string(i) + "\":" + std::to_string(i);
  text += "}";
  Result<JsonValue> doc = parse_json(text);
  EXPECT_TRUE(doc.ok());
  return doc.ok() ? std::move(*doc) : JsonValue();
}

std::string text_of(const JsonValue& value) { return to_json_text(value, false); }

// The object `depth` levels down, reached through the non-const members, as a caller changing
// a nested value reaches it.
JsonValue& level(JsonValue& root, int depth) {
  JsonValue* at = &root;
  if (depth >= 1) at = at->find("child");
  if (depth >= 2) at = at->find("grand");
  return *at;
}

struct Mutation {
  const char* name;
  std::function<void(JsonValue&)> apply;  // to the object at some level
};

const std::vector<Mutation>& mutations() {
  static const std::vector<Mutation> rows = {
      {"set replaces", [](JsonValue& o) { o.set("k", JsonValue::unsigned_integer(99)); }},
      {"set appends", [](JsonValue& o) { o.set("a new key of some length", JsonValue("v")); }},
      {"set replaces a shared string", [](JsonValue& o) { o.set("s", JsonValue("replaced")); }},
      {"erase", [](JsonValue& o) { EXPECT_TRUE(o.erase("k")); }},
      {"find then assign", [](JsonValue& o) { *o.find("k") = JsonValue::boolean(true); }},
      {"find then move out", [](JsonValue& o) { JsonValue taken = std::move(*o.find("s")); }},
      {"find then move in", [](JsonValue& o) { *o.find("list") = JsonValue("moved in"); }},
      {"value_at then assign", [](JsonValue& o) { o.value_at(0) = JsonValue(nullptr); }},
      {"push_back", [](JsonValue& o) { o.find("list")->push_back(JsonValue::unsigned_integer(7)); }},
      {"reserve then write", [](JsonValue& o) {
         JsonValue& list = *o.find("list");
         list.reserve(100);
         list[0] = JsonValue("written after reserve");
       }},
      {"elements then assign", [](JsonValue& o) { o.find("list")->elements()[1] = JsonValue::number(0.5); }},
      {"index then move out", [](JsonValue& o) { JsonValue taken = std::move((*o.find("list"))[1]); }},
      {"index then change an element", [](JsonValue& o) { (*o.find("list"))[2].set("x", JsonValue("y")); }},
      {"own member moved into itself", [](JsonValue& o) {
         JsonValue& list = *o.find("list");
         list = std::move(list[2]);
       }},
  };
  return rows;
}

TEST(JsonValueSharing, WritingOneCopyNeverChangesTheOther) {
  // Every mutating member, at every depth, on the original and on the copy: the side not
  // written keeps its text, and the side written ends as a value never copied would.
  const std::string before = text_of(sharing_document());
  for (const Mutation& row : mutations()) {
    for (int depth = 0; depth <= 2; ++depth) {
      for (bool write_copy : {false, true}) {
        SCOPED_TRACE(std::string(row.name) + ", depth " + std::to_string(depth) +
                     (write_copy ? ", writing the copy" : ", writing the original"));
        JsonValue expected = sharing_document();
        row.apply(level(expected, depth));
        ASSERT_NE(text_of(expected), before);

        JsonValue original = sharing_document();
        JsonValue copy = original;
        JsonValue& written = write_copy ? copy : original;
        const JsonValue& kept = write_copy ? original : copy;
        row.apply(level(written, depth));
        EXPECT_EQ(text_of(kept), before);
        EXPECT_EQ(text_of(written), text_of(expected));
        EXPECT_EQ(written, expected);
      }
    }
  }
}

TEST(JsonValueSharing, ReferencesTakenBeforeACopyDoNotReachIt) {
  // A writable reference into a value, then a copy of the value, then a write through the old
  // reference: the copy keeps what it was given. Also with the copy made from a copy.
  const std::string before = text_of(sharing_document());
  struct Hazard {
    const char* name;
    std::function<std::function<void()>(JsonValue&)> take;  // takes a reference, returns the write
  };
  const Hazard hazards[] = {
      {"find",
       [](JsonValue& v) -> std::function<void()> {
         JsonValue* child = v.find("child");
         return [child] { child->set("k", JsonValue::unsigned_integer(99)); };
       }},
      {"nested find",
       [](JsonValue& v) -> std::function<void()> {
         JsonValue* list = v.find("child")->find("grand")->find("list");
         return [list] { list->push_back(JsonValue("pushed")); };
       }},
      {"elements",
       [](JsonValue& v) -> std::function<void()> {
         std::span<JsonValue> items = v.find("list")->elements();
         return [items] { items[0] = JsonValue("written through a span"); };
       }},
      {"index into a nested array",
       [](JsonValue& v) -> std::function<void()> {
         JsonValue* item = &(*v.find("child")->find("list"))[2];
         return [item] { item->set("x", JsonValue::boolean(false)); };
       }},
      {"value_at",
       [](JsonValue& v) -> std::function<void()> {
         JsonValue* first = &v.value_at(0);
         return [first] { *first = JsonValue("replaced through value_at"); };
       }},
  };
  for (const Hazard& row : hazards) {
    for (bool from_a_copy : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (from_a_copy ? ", from a copy" : ""));
      JsonValue original = sharing_document();
      JsonValue first_copy = original;
      JsonValue& holder = from_a_copy ? first_copy : original;
      std::function<void()> write = row.take(holder);
      JsonValue later_copy = holder;
      JsonValue assigned = JsonValue::object();
      assigned = holder;
      write();
      EXPECT_NE(text_of(holder), before);
      EXPECT_EQ(text_of(later_copy), before);
      EXPECT_EQ(text_of(assigned), before);
      EXPECT_EQ(text_of(from_a_copy ? original : first_copy), before);
    }
  }
}

TEST(JsonValueSharing, CopiesShareStorageUntilWritten) {
  const JsonValue original = sharing_document();
  JsonValue copy = original;
  auto list_of = [](const JsonValue& v) { return v.find("child")->find("list")->elements(); };
  EXPECT_EQ(copy.find("s")->as_string().data(), original.find("s")->as_string().data());
  EXPECT_EQ(list_of(copy).data(), list_of(original).data());

  // A write copies the blocks on its way down, and only those.
  copy.find("child")->set("k", JsonValue::unsigned_integer(5));
  EXPECT_NE(copy.find("child"), original.find("child"));
  EXPECT_EQ(list_of(std::as_const(copy)).data(), list_of(original).data());
  EXPECT_EQ(copy.find("s")->as_string().data(), original.find("s")->as_string().data());

  // A block that handed out a writable reference is copied by later copies, one level deep.
  JsonValue again = copy;
  EXPECT_NE(std::as_const(again).find("child"), std::as_const(copy).find("child"));
  EXPECT_EQ(list_of(std::as_const(again)).data(), list_of(std::as_const(copy)).data());

  // Strings copied into many places keep one block.
  JsonValue text("a string long enough for its own block, shared by every copy");
  JsonValue array = JsonValue::array();
  for (int i = 0; i < 3; ++i) array.push_back(text);
  for (const JsonValue& item : std::as_const(array).elements()) {
    EXPECT_EQ(item.as_string().data(), text.as_string().data());
  }
}

TEST(JsonValueSharing, CopiesMayBeMadeAndDroppedOnSeveralThreads) {
  // Every thread copies the same values, writes its own copies and drops them in an order of its
  // own; the shared values end unchanged, and the sanitizer builds see every block freed once.
  const JsonValue root = sharing_document();
  const std::string before = text_of(root);
  std::vector<JsonValue> shared(8, root);  // several holders of the same blocks
  std::vector<std::string> failures(6);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      std::vector<JsonValue> mine;
      for (int round = 0; round < 2000; ++round) {
        const JsonValue& from = shared[random() % shared.size()];
        switch (random() % 4) {
          case 0:
            mine.push_back(from);
            break;
          case 1:
            mine.push_back(*from.find("child"));
            break;
          case 2:
            if (!mine.empty()) {
              JsonValue& v = mine[random() % mine.size()];
              if (v.is_object()) v.set("thread", JsonValue::unsigned_integer(t));
            }
            break;
          default:
            if (!mine.empty()) {
              std::swap(mine[random() % mine.size()], mine.back());
              mine.pop_back();
            }
            break;
        }
      }
      for (const JsonValue& v : mine) {
        const JsonValue* mark = v.find("thread");
        if (mark != nullptr && mark->as_unsigned() != t) failures[t] = "a copy saw another thread's write";
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  for (const JsonValue& v : shared) EXPECT_EQ(text_of(v), before);
  EXPECT_EQ(text_of(root), before);
}

}  // namespace
}  // namespace quarvel
