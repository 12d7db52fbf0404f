/*
 * Holds the checks on account data to tables of inputs and expected answers: names, profile fields
 * and email addresses, and also the cutting of UTF-8 text to a number of bytes. Many rows lie just
 * on either side of a limit, so a shifted limit fails a row. valid_profile_field also hands back
 * the text to keep through its last parameter.
 */
#include "rules.hpp"

#include <gtest/gtest.h>

using namespace tolva::devserver;

TEST(AccountName, FollowsTheClientRule) {
  // Windows device names are refused with an extension too, as com1.txt shows, but console and
  // com0 are not such names. The last two rows have 32 and 33 characters.
  const std::pair<const char*, bool> cases[] = {
      {"ab", true},
      {"a", false},
      {"_a.b-c_d", true},
      {".ab", false},
      {"ab.", false},
      {"a..b", false},
      {"Ab", false},
      {"con", false},
      {"lpt9", false},
      {"com1.txt", false},
      {"console", true},
      {"com0", true},
      {"nul.x", false},
      {"-ab", false},
      {"a b", false},
      {"a234567890123456789012345678901b", true},
      {"a2345678901234567890123456789012c", false},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(valid_account_name(name), want) << name;
}

TEST(Uname, NeedsFourToThirtyTwoAndALetterFirst) {
  // The dot that an account name may contain is refused here.
  const std::pair<const char*, bool> cases[] = {
      {"abcd", true},  {"abc", false},  {"1abc", false},
      {"ab_c9", true}, {"abcD", false}, {"ab.cd", false},
  };
  for (const auto& [u, want] : cases) EXPECT_EQ(valid_uname(u), want) << u;
}

TEST(ProfileFields, CheckTheirForms) {
  // 43 base64 characters and one "=" are the encoded form of 32 bytes.
  const std::string key43 = std::string(43, 'A') + "=";
  const std::tuple<const char*, std::string, bool> cases[] = {
      {"display", std::string(32, 'x'), true},
      {"display", std::string(33, 'x'), false},
      {"display", std::string(32, 'x') + "\u200b\u202e",
       true},  // invisible characters do not count
      {"estatus",
       "\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600", true},
      {"ncolor", "#A0b0c0", true},
      {"ncolor", "#a0b0c", false},
      {"bday", "1990-02-03", true},
      {"bday", "02-03", true},
      {"bday", "1990-2-03", false},
      {"avatar", "data:image/png;base64,AAAA", true},
      {"avatar", "data:image/svg;base64,AAAA", false},
      {"avatar", "data:image/png;base64," + std::string(60000, 'A'), false},
      {"avatar", "gif:AAAAAAAAAAAAAAAA." + key43, true},
      {"avatar", "gif:AAAA." + key43, false},
      {"cover", "p:sea1", true},
      {"cover", "p:Sea", false},
      {"pbg", "b:stars", true},
      {"frame", "abcdefghijkl", true},
      {"frame", "abcdefghijklm", false},
      {"nosuchkey", "x", false},
  };
  for (const auto& [key, value, want] : cases) {
    std::string out;
    EXPECT_EQ(valid_profile_field(key, value, out), want) << key << " " << value.substr(0, 40);
  }
  std::string out;
  ASSERT_TRUE(valid_profile_field("about", "a\u200bb\tc", out));
  // The zero-width space is dropped from the stored text and the tab stays.
  EXPECT_EQ(out, "ab\tc");
}

TEST(Email, NeedsOneAtAndADottedDomain) {
  // The domain a@.cd has a dot but nothing before it, so it fails.
  const std::pair<const char*, bool> cases[] = {
      {"a@b.cd", true},   {"a@b", false},      {"@b.cd", false},
      {"a@@b.cd", false}, {"a b@c.de", false}, {"a@.cd", false},
  };
  for (const auto& [e, want] : cases) EXPECT_EQ(valid_email(e), want) << e;
}

TEST(Utf8Prefix, CutsAtACharacterBoundary) {
  // The limit counts bytes, and a character that does not fit whole is left out whole. In the
  // emoji rows "a" takes one byte and the emoji four, so 4 gives "a" and 5 keeps both.
  const std::tuple<std::string, std::size_t, std::string> cases[] = {
      {"abc", 5, "abc"},
      {"abcdef", 3, "abc"},
      {"ab\u00e9", 3, "ab"},               // a 2-byte character over the cut
      {"ab\u00e9", 4, "ab\u00e9"},         // exactly at the end
      {"a\u20ac", 2, "a"},                 // 3 bytes, cut after the first
      {"a\u20ac", 3, "a"},                 // cut after the second
      {"a\U0001F600b", 4, "a"},            // 4 bytes, cut after the third
      {"a\U0001F600b", 5, "a\U0001F600"},  // the emoji fits
      {"\u00e9", 0, ""},
  };
  for (const auto& [text, max, want] : cases)
    EXPECT_EQ(utf8_prefix(text, max), want) << text << " / " << max;
}
