/*
 * Tests for the two Base64 decoders, each returning a Result that holds either the bytes or an
 * error message. The URL-safe decoder is checked on inputs with padding, without padding and with
 * surplus padding. It is also checked for the exact wording of each error and the zero-based
 * position that error names. A final test shows the standard decoder takes the other alphabet.
 */
#include "common/base64.h"

#include <string>

#include <gtest/gtest.h>

namespace quarvel {
namespace {

TEST(DecodeBase64Url, DecodesWithOrWithoutPadding) {
  struct Case {
    const char* input;
    // A std::string rather than a C string, so expected bytes built with an explicit length keep
    // their zero bytes in the comparison.
    std::string expected;
  };
  // Expected values: RFC 4648 section 10 test vectors, in the URL-safe alphabet.
  const Case cases[] = {
      {"", ""},
      {"Zg", "f"},
      {"Zg==", "f"},
      {"Zm8", "fo"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg", "foob"},
      {"Zm9vYmE", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"Zg=====", "f"},                                // every trailing "=" is dropped
      {"-_-_", std::string("\xFB\xFF\xBF", 3)},        // the two URL-safe characters
      {"AAA", std::string("\0\0", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Result<std::string> bytes = decode_base64_url(c.input);
    // ASSERT rather than EXPECT, so a failed Result is never dereferenced on the next line; its
    // message shows why.
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    EXPECT_EQ(*bytes, c.expected);
  }
}

TEST(DecodeBase64Url, NamesTheFaultAndItsPosition) {
  struct Case {
    const char* reason;
    const char* input;
    const char* message;
  };
  // Length errors count what is left after whole groups of four: "Zm9vY" has five characters, one
  // more than a group, so position 4 is reported; "Z===" drops its padding and leaves one at 0.
  const Case cases[] = {
      {"standard alphabet plus", "ab+d", "invalid Base64 character '+' at position 2"},
      {"standard alphabet slash", "/bcd", "invalid Base64 character '/' at position 0"},
      {"padding inside", "Zg==Zg", "invalid Base64 character '=' at position 2"},
      {"white space", "Zm9v Yg", "invalid Base64 character ' ' at position 4"},
      {"non-ASCII byte", "Zm\xC3\xA9", "invalid Base64 character byte 0xC3 at position 2"},
      {"one character left over", "Zm9vY", "invalid Base64 length: a single character is left over at position 4"},
      {"one character left over after padding is dropped", "Z===",
       "invalid Base64 length: a single character is left over at position 0"},
      {"unused bits set after two characters", "Zh", "invalid Base64 ending: unused bits are not zero at position 1"},
      {"unused bits set after three characters", "Zm9", "invalid Base64 ending: unused bits are not zero at position 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Result<std::string> bytes = decode_base64_url(c.input);
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error().message, c.message);
  }
}

// Both decoders give the same three bytes, one from '+' and '/', the other from '-' and '_', and
// each rejects the other's pair.
TEST(DecodeBase64Standard, UsesPlusAndSlash) {
  Result<std::string> bytes = decode_base64_standard("+/+/");
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, std::string("\xFB\xFF\xBF", 3));
  EXPECT_FALSE(decode_base64_standard("-_-_").ok());
}

}  // namespace
}  // namespace quarvel
