/*
 * Checks that encoding and decoding undo each other, and that the decoder refuses malformed text
 * with an exact message.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>

using tolva::base64_decode;
using tolva::base64_encode;
using tolva::Bytes;

TEST(Base64, RoundTripsEveryLength) {
  Bytes data;
  // data grows by one byte after each check, so lengths 0 to 69 are covered, with each padding
  // form.
  for (int n = 0; n < 70; ++n) {
    const auto text = base64_encode(data);
    EXPECT_EQ(text.size() % 4, 0u);
    const auto back = base64_decode(text);
    ASSERT_TRUE(back.ok()) << back.error;
    EXPECT_EQ(back.bytes, data);
    data.push_back(static_cast<std::uint8_t>(n * 37 + 11));
  }
}

TEST(Base64, RefusalsNameTheProblem) {
  // An empty message means accepted. Symbols are given as character codes and offsets count from
  // 0: '!' is 33. "aGl=" fails because 'l' has the value 37, whose lowest two bits are not zero
  // though no byte uses them.
  const std::pair<const char*, const char*> cases[] = {
      {"aGk=", ""},
      {"aGk!", "Invalid symbol 33, offset 3."},
      {"a", "Invalid input length: 1"},
      {"aGVsbG8", "Invalid padding"},
      {"aG=k", "Invalid symbol 61, offset 2."},
      {"aGk=aGk=", "Invalid symbol 61, offset 3."},
      {"aGl=", "Invalid last symbol 108, offset 2."},
      {" aGk=", "Invalid symbol 32, offset 0."},
  };
  for (const auto& [input, want] : cases) {
    EXPECT_EQ(base64_decode(input).error, want) << input;
  }
  EXPECT_EQ(base64_decode("aGk=").bytes, (Bytes{'h', 'i'}));
}
