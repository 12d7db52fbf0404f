/*
 * Checks the framing of messages, a four-byte big-endian length before the body, by feeding a
 * FrameDecoder whole or byte by byte, and checks which bodies parse_message accepts.
 */
#include "frame.hpp"

#include <gtest/gtest.h>

using namespace tolva::devserver;

namespace {
std::vector<std::string> feed(FrameDecoder& d, const std::string& bytes,
                              FrameDecoder::Status* status = nullptr) {
  std::vector<std::string> out;
  const auto s = d.push(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out);
  if (status) *status = s;
  return out;
}
}  // namespace

TEST(FrameDecoder, ReassemblesSplitAndJoinedFrames) {
  const std::string two = encode_frame(R"({"t":"a"})") + encode_frame(R"({"t":"b"})");
  FrameDecoder d;
  std::vector<std::string> got;
  for (char c : two)
    for (auto& b : feed(d, std::string(1, c))) got.push_back(b);
  EXPECT_EQ(got, (std::vector<std::string>{R"({"t":"a"})", R"({"t":"b"})"}));
  FrameDecoder joined;
  EXPECT_EQ(feed(joined, two).size(), 2u);
  EXPECT_EQ(joined.buffered(), 0u);
}

TEST(FrameDecoder, RefusesALengthOverOneMebibyteAtOnce) {
  FrameDecoder d;
  FrameDecoder::Status s;
  // The bytes 00 10 00 01 make 1048577, one over the limit, while 00 10 00 00 makes 1048576 and
  // passes. No body follows, so the length alone decides.
  feed(d, std::string("\x00\x10\x00\x01", 4), &s);
  EXPECT_EQ(s, FrameDecoder::Status::too_big);
  FrameDecoder exact;
  feed(exact, std::string("\x00\x10\x00\x00", 4), &s);
  EXPECT_EQ(s, FrameDecoder::Status::ok);
}

TEST(ParseMessage, AcceptsObjectsOnly) {
  EXPECT_TRUE(parse_message(R"({"t":"x"})"));
  for (const char* bad : {"[1]", "\"s\"", "{", "", "{\"a\":\"\xff\"}"})
    EXPECT_FALSE(parse_message(bad)) << bad;
  EXPECT_FALSE(parse_message(std::string(40, '[') + std::string(40, ']')));
  // Brackets inside a string do not count: object, array and inner object make 3.
  EXPECT_EQ(json_depth(R"({"a":"[[[[","b":[{}]})"), 3);
}
