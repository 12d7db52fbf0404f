/*
 * Checks the commands that read, write, rename, append to and list files below the data folder,
 * which sits in the home folder. Each test sends commands by name through the fixture and then
 * looks at the disk directly, or prepares the disk and looks at the answer. Three kinds of outcome
 * are kept apart: null, false or an empty list for things that are missing, "bad_path" for names
 * the path rule refuses, and the system's own text for other failures. The folder is worked out
 * anew for each command, so a changed HOME takes effect at once.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/base64.hpp"
#include "harness.hpp"

using namespace tolva;
using namespace tolva::testing;
namespace fs = std::filesystem;

namespace {

class FsCommands : public FilesTest {};

// Builds the argument object for the commands that take nothing but a relative path.
Json rel(const std::string& r) { return Json{{"rel", r}}; }

}  // namespace

// A caller can ask for something that may not exist yet without handling an error. Reads give
// null, lists give an empty array, and removing a missing file succeeds.
TEST_F(FsCommands, MissingFilesAndFoldersAreOrdinaryAnswers) {
  // No data folder at all yet.
  EXPECT_EQ(ok("fs_read_text", rel("nope.json")), nullptr);
  EXPECT_EQ(ok("fs_read_bytes", rel("a/b/nope.bin")), nullptr);
  EXPECT_EQ(ok("fs_exists", rel("nope.json")), false);
  EXPECT_EQ(ok("fs_remove", rel("nope.json")), nullptr);
  EXPECT_EQ(ok("fs_list", rel("nope")), Json::array());
  EXPECT_EQ(ok("fs_list_accounts"), Json::array());
  EXPECT_FALSE(fs::exists(env.data())) << "reads must not create the data folder";

  // Below a file, which cannot hold entries.
  ok("fs_write_text", Json{{"rel", "file.txt"}, {"text", "x"}});
  // The system reports "not a directory" here and not "no such file", and both have to count as
  // missing.
  EXPECT_EQ(ok("fs_read_text", rel("file.txt/inner")), nullptr);
  EXPECT_EQ(ok("fs_exists", rel("file.txt/inner")), false);
  EXPECT_EQ(ok("fs_remove", rel("file.txt/inner")), nullptr);
  EXPECT_EQ(ok("fs_list", rel("file.txt")), Json::array());
  // Renaming is the exception: a missing source is reported, since the caller would otherwise
  // believe the move took place.
  EXPECT_EQ(err("fs_rename", Json{{"from", "gone.txt"}, {"to", "b.txt"}}),
            "No such file or directory (os error 2)");
}

TEST_F(FsCommands, FirstWriteCreatesThePrivateFolderAndLeavesNoTemporaryFile) {
  ok("fs_write_text", Json{{"rel", "zeta/vault.json"}, {"text", "{\"v\":1}"}});
  EXPECT_EQ(mode_of(env.data()), 0700u);
  EXPECT_EQ(slurp(env.data() + "/zeta/vault.json"), "{\"v\":1}");
  // The temporary name replaces the extension, so vault.json is prepared as vault.tmp. It must be
  // gone once the write has succeeded.
  EXPECT_FALSE(fs::exists(env.data() + "/zeta/vault.tmp"));
  // A backslash separates folders just as a slash does, and the next checks show that doubled and
  // trailing slashes are ignored.
  EXPECT_EQ(ok("fs_read_text", rel("zeta\\vault.json")), "{\"v\":1}");
  EXPECT_EQ(ok("fs_exists", rel("zeta")), true);
  EXPECT_EQ(ok("fs_exists", rel("zeta//vault.json/")), true);

  // Replacing keeps one file with the new content.
  ok("fs_write_text", Json{{"rel", "zeta/vault.json"}, {"text", "привет"}});
  // A "." part is accepted in the middle of a path, although the same part at the start is refused
  // as bad_path.
  EXPECT_EQ(ok("fs_read_text", rel("zeta/./vault.json")), "привет");
}

TEST_F(FsCommands, BytesRoundTripAndTheDecoderIsCheckedBeforeThePath) {
  // Contains a zero byte and bytes that are not valid UTF-8, so the content would be damaged if it
  // were handled as text anywhere on the way.
  const Bytes blob{0, 1, 2, 0xFF, 0x80, 'x'};
  ok("fs_write_bytes", Json{{"rel", "a/files/blob"}, {"d", base64_encode(blob)}});
  EXPECT_EQ(ok("fs_read_bytes", rel("a/files/blob")), base64_encode(blob));
  EXPECT_EQ(ok("fs_write_bytes", Json{{"rel", "empty"}, {"d", ""}}), nullptr);
  // An existing empty file reads as an empty string, which keeps it distinct from the null given
  // for a missing one.
  EXPECT_EQ(ok("fs_read_bytes", rel("empty")), "");

  // Path and data are both wrong, and the data error wins. This is the reverse of dl_append, which
  // checks its path first. Offset 2 counts from zero and points at the "!".
  EXPECT_EQ(err("fs_write_bytes", Json{{"rel", "../x"}, {"d", "ab!d"}}),
            "Invalid symbol 33, offset 2.");
  EXPECT_EQ(err("fs_write_bytes", Json{{"rel", ""}, {"d", "abcde"}}), "Invalid input length: 5");
  // With data that decodes properly the same path is finally looked at and refused.
  EXPECT_EQ(err("fs_write_bytes", Json{{"rel", "../x"}, {"d", "AAAA"}}), "bad_path");
}

// The list covers an empty path, an absolute one, climbing out at the start or after a folder, a
// drive prefix, a trailing dot and a leading "./".
TEST_F(FsCommands, EveryCommandRefusesABadPathBeforeTouchingTheDisk) {
  for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "C:x", "x.", "./x"}) {
    EXPECT_EQ(err("fs_read_text", rel(bad)), "bad_path") << bad;
    EXPECT_EQ(err("fs_read_bytes", rel(bad)), "bad_path") << bad;
    EXPECT_EQ(err("fs_write_text", Json{{"rel", bad}, {"text", ""}}), "bad_path") << bad;
    EXPECT_EQ(err("fs_exists", rel(bad)), "bad_path") << bad;
    EXPECT_EQ(err("fs_remove", rel(bad)), "bad_path") << bad;
    EXPECT_EQ(err("fs_list", rel(bad)), "bad_path") << bad;
    // Both ends of a rename are checked, each time with the other end valid so that only one can
    // cause the refusal.
    EXPECT_EQ(err("fs_rename", Json{{"from", bad}, {"to", "ok"}}), "bad_path") << bad;
    EXPECT_EQ(err("fs_rename", Json{{"from", "ok"}, {"to", bad}}), "bad_path") << bad;
  }
  EXPECT_FALSE(fs::exists(env.data()));
  // This is where "../x" would land, one level above the data folder.
  EXPECT_FALSE(fs::exists(env.home() + "/x"));
}

// Each case breaks UTF-8 in its own way: a lone Latin-1 byte, a slash encoded in two bytes, the
// surrogate U+D800, a letter cut in half, and U+110000, one past the last code point.
TEST_F(FsCommands, ReadTextRefusesInvalidUtf8) {
  const std::pair<const char*, std::string> cases[] = {
      {"latin1", "caf\xE9"},   {"overlong", "\xC0\xAF"},      {"surrogate", "\xED\xA0\x80"},
      {"truncated", "ok\xD0"}, {"above", "\xF4\x90\x80\x80"},
  };
  for (const auto& [name, bytes] : cases) {
    spit(env.data() + "/" + name, bytes);
    EXPECT_EQ(err("fs_read_text", rel(name)), "stream did not contain valid UTF-8") << name;
    // The same file is readable as bytes, so invalid text stays reachable through the other
    // command.
    EXPECT_EQ(ok("fs_read_bytes", rel(name)),
              base64_encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  // A valid four-byte character must pass, so the check cannot simply refuse high lead bytes.
  spit(env.data() + "/fine", "ок \xF0\x9F\x98\x80");
  EXPECT_EQ(ok("fs_read_text", rel("fine")), "ок \xF0\x9F\x98\x80");
}

TEST_F(FsCommands, FailuresAnswerTheSystemText) {
  fs::create_directories(env.data() + "/dir/sub");
  // fs_remove deletes files only. A folder stays in place together with what it holds.
  EXPECT_EQ(err("fs_remove", rel("dir")), "Is a directory (os error 21)");
  EXPECT_EQ(err("fs_read_text", rel("dir")), "Is a directory (os error 21)");
  // Linux limits one name to 255 bytes, so 300 letters fail in the system and not in the path
  // rule.
  EXPECT_EQ(err("fs_write_text", Json{{"rel", std::string(300, 'n')}, {"text", ""}}),
            "File name too long (os error 36)");
  // A folder where the target's folder should be.
  spit(env.data() + "/plain", "x");
  // For a write, a file standing in the folder's place is a real error. The reads above treat the
  // same situation as a missing file.
  EXPECT_EQ(err("fs_write_text", Json{{"rel", "plain/a.json"}, {"text", ""}}),
            "Not a directory (os error 20)");
}

// A write first fills the temporary file and then renames it over the target. Failing in the first
// step leaves the old content untouched, and failing in the second leaves the new content beside
// the target.
TEST_F(FsCommands, AFailedWriteLeavesTheTargetAsItWas) {
  ok("fs_write_text", Json{{"rel", "s.json"}, {"text", "old"}});
  // The temporary name is taken by a folder: the write cannot begin.
  fs::create_directories(env.data() + "/s.tmp");
  EXPECT_EQ(err("fs_write_text", Json{{"rel", "s.json"}, {"text", "new"}}),
            "Is a directory (os error 21)");
  EXPECT_EQ(slurp(env.data() + "/s.json"), "old");
  fs::remove(env.data() + "/s.tmp");

  // The target cannot be replaced: the new content stays in the temporary file.
  fs::create_directories(env.data() + "/t.json/inside");
  // The temporary file is written without trouble here. The rename fails because a folder holds
  // the target name.
  EXPECT_EQ(err("fs_write_text", Json{{"rel", "t.json"}, {"text", "new"}}),
            "Is a directory (os error 21)");
  EXPECT_EQ(slurp(env.data() + "/t.tmp"), "new");
}

// The target already holds "B", so reading "A" afterwards proves it was replaced. The second move
// needs two folders that do not exist yet.
TEST_F(FsCommands, RenameCreatesFoldersAndReplacesTheTarget) {
  ok("fs_write_text", Json{{"rel", "a.json"}, {"text", "A"}});
  ok("fs_write_text", Json{{"rel", "x/y/b.json"}, {"text", "B"}});
  ok("fs_rename", Json{{"from", "a.json"}, {"to", "x/y/b.json"}});
  EXPECT_EQ(ok("fs_read_text", rel("x/y/b.json")), "A");
  EXPECT_EQ(ok("fs_exists", rel("a.json")), false);
  ok("fs_rename", Json{{"from", "x/y/b.json"}, {"to", "new/deep/c.json"}});
  EXPECT_EQ(ok("fs_read_text", rel("new/deep/c.json")), "A");
}

TEST_F(FsCommands, ListGivesNamesSizesAndFolders) {
  ok("fs_write_text", Json{{"rel", "acc/files/one"}, {"text", "12345"}});
  fs::create_directories(env.data() + "/acc/files/sub");
  fs::create_directory_symlink(env.data() + "/acc/files/sub", env.data() + "/acc/files/link");
  spit(env.data() + "/acc/files/bad\xFFname", "");

  // Collected by name so that the checks do not depend on the order in which the entries are
  // listed.
  std::map<std::string, Json> got;
  for (const auto& e : ok("fs_list", rel("acc/files"))) got[e["name"]] = e;
  // The count also shows that the "." and ".." entries are left out.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got["one"], (Json{{"name", "one"}, {"size", 5}, {"dir", false}}));
  // A folder is given size 0 whatever the file system reports for it.
  EXPECT_EQ(got["sub"], (Json{{"name", "sub"}, {"size", 0}, {"dir", true}}));
  EXPECT_EQ(got["link"]["dir"], false) << "a link to a folder is not a folder";
  EXPECT_TRUE(got.count("bad\xEF\xBF\xBDname")) << "invalid bytes become U+FFFD";
}

// Byte order puts capitals first: "Z" is 0x5A, "_" is 0x5F and "a" is 0x61. A sort that ignored
// case would place "alpha" ahead of "Zeta".
TEST_F(FsCommands, ListAccountsNamesFoldersWithAVaultInByteOrder) {
  for (const char* name : {"alpha", "Zeta", "_b", "mid"}) {
    ok("fs_write_text", Json{{"rel", std::string(name) + "/vault.json"}, {"text", "{}"}});
  }
  // Neither of these may be listed: one folder has no vault, and the other entry is a file at the
  // top level.
  ok("fs_write_text", Json{{"rel", "novault/settings.json"}, {"text", "{}"}});
  ok("fs_write_text", Json{{"rel", "server.json"}, {"text", "{}"}});
  EXPECT_EQ(ok("fs_list_accounts"), (Json{"Zeta", "_b", "alpha", "mid"}));
}

TEST_F(FsCommands, TheDataFolderIsLocatedAfreshByEveryCommand) {
  ok("fs_write_text", Json{{"rel", "a.txt"}, {"text", "first"}});
  const std::string other = env.root() + "/other-home";
  env.set("HOME", other);
  // The file exists under the old home only, so null shows that no earlier location was
  // remembered.
  EXPECT_EQ(ok("fs_read_text", rel("a.txt")), nullptr);
  ok("fs_write_text", Json{{"rel", "a.txt"}, {"text", "second"}});
  EXPECT_EQ(slurp(other + "/.vusk_office/a.txt"), "second");

  // Without HOME the folder is relative to the current folder.
  env.unset("HOME");
  // The current folder belongs to the whole process. It is saved and put back so that tests
  // running later in the same process are not affected.
  const auto cwd = fs::current_path();
  fs::current_path(env.root());
  ok("fs_write_text", Json{{"rel", "rel.txt"}, {"text", "r"}});
  fs::current_path(cwd);
  EXPECT_EQ(slurp(env.root() + "/.vusk_office/rel.txt"), "r");
}

namespace {

// Encodes by pointer and length, so zero bytes inside the string are kept.
Json append(const std::string& r, const std::string& bytes) {
  return Json{
      {"rel", r},
      {"d", base64_encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())}};
}

Json range(const std::string& r, std::uint64_t offset, std::uint64_t len) {
  return Json{{"rel", r}, {"offset", offset}, {"len", len}};
}

std::string b64(const std::string& s) {
  return base64_encode(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

}  // namespace

// Appending creates what is missing, with 0700 for folders and 0600 for the file, so partial
// content is private from the first piece on.
TEST_F(FsCommands, AppendCreatesTheFileAndItsFoldersAndAddsToTheEnd) {
  EXPECT_EQ(ok("fs_append_bytes", append("acc/files/b1.part", "abc")), nullptr);
  EXPECT_EQ(mode_of(env.data() + "/acc/files"), 0700u);
  EXPECT_EQ(mode_of(env.data() + "/acc/files/b1.part"), 0600u);
  // An empty piece is valid and adds nothing, as the five bytes checked below confirm.
  ok("fs_append_bytes", append("acc/files/b1.part", ""));
  // The explicit length is needed because the text starts with a zero byte, where a plain literal
  // would end.
  ok("fs_append_bytes", append("acc/files/b1.part", std::string("\0\xFF", 2)));
  EXPECT_EQ(slurp(env.data() + "/acc/files/b1.part"), std::string("abc\0\xFF", 5));
  EXPECT_FALSE(fs::exists(env.data() + "/acc/files/b1.tmp"));
}

// The link has an acceptable name inside the data folder, so the path rule lets it through.
// Opening it is what fails, and the file it points to keeps its content.
TEST_F(FsCommands, AppendDoesNotFollowALinkAtTheName) {
  spit(env.root() + "/outside", "keep");
  fs::create_directories(env.data() + "/acc");
  fs::create_symlink(env.root() + "/outside", env.data() + "/acc/link");
  EXPECT_EQ(err("fs_append_bytes", append("acc/link", "x")),
            "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(slurp(env.root() + "/outside"), "keep");
}

TEST_F(FsCommands, ReadRangeGivesTheBytesAskedForOrFewerAtTheEnd) {
  spit(env.data() + "/blob", "0123456789");
  // The file has 10 bytes. Offset 8 with length 4 would end at 12, so only "89" comes back, and
  // starting at or beyond the end gives an empty answer, not an error. The largest 64-bit length
  // simply means everything, so the requested length cannot be used as the size of a buffer.
  const struct {
    std::uint64_t offset, len;
    const char* want;
  } cases[] = {
      {0, 4, "0123"}, {4, 4, "4567"}, {8, 4, "89"}, {0, 10, "0123456789"},
      {10, 4, ""},    {99, 4, ""},    {3, 0, ""},   {0, ~std::uint64_t{0}, "0123456789"},
      {9, 1, "9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ok("fs_read_range", range("blob", c.offset, c.len)), b64(c.want))
        << c.offset << "+" << c.len;
  }
}

// Null means there is no file, while an empty string means the range holds no bytes. A caller
// needs the difference to know when to stop.
TEST_F(FsCommands, ReadRangeAnswersNullForAMissingFileAndTheSystemTextOtherwise) {
  EXPECT_EQ(ok("fs_read_range", range("acc/files/none", 0, 4)), nullptr);
  spit(env.data() + "/plain", "x");
  EXPECT_EQ(ok("fs_read_range", range("plain/inner", 0, 4)), nullptr);
  fs::create_directories(env.data() + "/dir");
  EXPECT_EQ(err("fs_read_range", range("dir", 0, 4)), "Is a directory (os error 21)");
}

// The order matches fs_write_bytes: the data is decoded first, so the bad symbol is reported even
// though the path is bad too. With valid data the path is what gets refused.
TEST_F(FsCommands, TheByteCommandsRefuseABadPathAndABadDecodingAsTheWriteDoes) {
  for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "C:x", "x.", "./x"}) {
    EXPECT_EQ(err("fs_append_bytes", Json{{"rel", bad}, {"d", "AAAA"}}), "bad_path") << bad;
    EXPECT_EQ(err("fs_read_range", range(bad, 0, 1)), "bad_path") << bad;
  }
  EXPECT_EQ(err("fs_append_bytes", Json{{"rel", "../x"}, {"d", "ab!d"}}),
            "Invalid symbol 33, offset 2.");
  EXPECT_FALSE(fs::exists(env.data()));
  EXPECT_FALSE(fs::exists(env.home() + "/x"));
}
