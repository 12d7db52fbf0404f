/*
 * Exercises the downloads commands from two sides. The naming functions are called directly with
 * tables of inputs, while the fixture tests send dl_begin, dl_append, dl_exists and dl_reveal by
 * name with JSON arguments. A typical test lets dl_begin create a file, passes the returned path
 * to a later command, then compares the answer with the disk or with what the fakes recorded. The
 * folder depends on HOME and the user-dirs file, so tests change those to move it.
 */
#include "files/downloads.hpp"

#include <filesystem>

#include "core/base64.hpp"
#include "files/utf8.hpp"
#include "harness.hpp"

using namespace tolva;
using namespace tolva::testing;
namespace fs = std::filesystem;

namespace {

class Downloads : public FilesTest {
 protected:
  // Returns the full path dl_begin answers with. The call goes through ok, so a refused name is
  // reported as a test failure here and not only in the later comparison.
  std::string begin(const std::string& name) { return ok("dl_begin", Json{{"name", name}}); }
  std::string base(const std::string& path) { return fs::path(path).filename().string(); }
};

}  // namespace

// The rules combine in a fixed order: outer blanks go first, then outer dots, and blanks are not
// trimmed again. So " . . " becomes ". ." and then a single blank, while " ... " ends up empty and
// takes the fallback name. Reserved device names are matched without regard to case and only up to
// the first dot, which is why "nul.tar.gz" gets the underscore and "console.txt" does not. Each
// forbidden character turns into one underscore, even when it takes two bytes, as U+0085 does.
TEST(DownloadNaming, MakesASafeBaseName) {
  const std::pair<std::string, std::string> cases[] = {
      {"con.txt", "_con.txt"},
      {"CON", "_CON"},
      {"nul.tar.gz", "_nul.tar.gz"},
      {"Lpt2.x", "_Lpt2.x"},
      {"COM4.txt", "COM4.txt"},
      {"console.txt", "console.txt"},
      {"a:b?.txt", "a_b_.txt"},
      {"<>:\"/\\|?*", "_________"},
      {"tab\there\x7F", "tab_here_"},
      {"c1\xC2\x85\xC2\x9F", "c1__"},
      {"  ..report.pdf.. ", "report.pdf"},
      {"\xE2\x80\x83report\xE3\x80\x80", "report"},
      {"", "файл"},
      {"   ", "файл"},
      {"...", "файл"},
      {" . . ", " "},  // blanks inside the dots stay
      {" ... ", "файл"},
      {".env", "env"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {"отчёт.pdf", "отчёт.pdf"},
  };
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(files::download_base_name(name), want) << name;
  }
}

// Two limits apply, 150 characters and 240 bytes, and the tighter one wins. With 149 letters plus
// ".pdf" the first 150 characters end in the dot, which stays because dots are not trimmed after
// the cut.
TEST(DownloadNaming, CutsLongNamesToFitTheFileSystem) {
  EXPECT_EQ(files::download_base_name(std::string(200, 'x')), std::string(150, 'x'));
  // The extension goes with the rest when the name is too long.
  EXPECT_EQ(files::download_base_name(std::string(149, 'y') + ".pdf"), std::string(149, 'y') + ".");
  // 150 Cyrillic letters would be 300 bytes; a Linux name holds 255.
  std::string cyr;
  for (int i = 0; i < 200; ++i) cyr += "ж";
  const auto cut = files::download_base_name(cyr);
  // 240 bytes are 120 two-byte letters. That leaves room for the longest suffix, " (999)", which
  // adds 6 bytes and gives 246 of the 255 allowed.
  EXPECT_EQ(cut.size(), 240u);
  EXPECT_TRUE(files::is_valid_utf8(cut));
}

// Number 1 stands for the plain name, so numbering becomes visible from 2 on. Only the last dot
// splits off an extension, and a leading dot does not count as one, so ".hidden" gets its number
// at the end.
TEST(DownloadNaming, NumbersVariantsBeforeTheLastExtension) {
  const std::tuple<const char*, int, const char*> cases[] = {
      {"report.pdf", 1, "report.pdf"},
      {"report.pdf", 2, "report (2).pdf"},
      {"archive.tar.gz", 2, "archive.tar (2).gz"},
      {"x", 999, "x (999)"},
      {".hidden", 3, ".hidden (3)"},
  };
  for (const auto& [name, n, want] : cases) EXPECT_EQ(files::numbered_name(name, n), want);
}

// dl_begin reserves the name by creating the empty file at once. The second call for the same name
// finds it taken and moves on to (2), the third to (3).
TEST_F(Downloads, BeginCreatesNumberedEmptyFiles) {
  const std::string p1 = begin("report.pdf");
  EXPECT_EQ(p1, env.downloads() + "/report.pdf");
  EXPECT_TRUE(fs::is_regular_file(p1));
  EXPECT_EQ(fs::file_size(p1), 0u);
  EXPECT_EQ(base(begin("report.pdf")), "report (2).pdf");
  EXPECT_EQ(base(begin("report.pdf")), "report (3).pdf");
  EXPECT_EQ(base(begin("archive.tar.gz")), "archive.tar.gz");
  EXPECT_EQ(base(begin("archive.tar.gz")), "archive.tar (2).gz");
  EXPECT_EQ(base(begin("con.txt")), "_con.txt");
  EXPECT_EQ(base(begin("a:b?.txt")), "a_b_.txt");
  EXPECT_EQ(base(begin("")), "файл");
  // The cut comes before the numbering: both calls shorten to the same 150 letters, and the second
  // adds " (2)" after them, giving 154 characters.
  EXPECT_EQ(base(begin(std::string(200, 'z'))), std::string(150, 'z'));
  EXPECT_EQ(base(begin(std::string(200, 'z'))), std::string(150, 'z') + " (2)");
  // An entry of any kind takes the name, a dangling link included.
  fs::create_symlink(env.root() + "/elsewhere", env.downloads() + "/link.txt");
  EXPECT_EQ(base(begin("link.txt")), "link (2).txt");
  // The link's target must still be missing, otherwise creating the file would have gone through
  // the link and written outside the folder.
  EXPECT_FALSE(fs::exists(env.root() + "/elsewhere"));
}

// The plain name counts as number 1, so the loop starts at 2 and together they fill all 999
// places.
TEST_F(Downloads, BeginAnswersTooManyAfterNineHundredNinetyNine) {
  fs::create_directories(env.downloads());
  spit(env.downloads() + "/x", "");
  for (int n = 2; n <= 999; ++n) spit(env.downloads() + "/x (" + std::to_string(n) + ")", "");
  EXPECT_EQ(err("dl_begin", Json{{"name", "x"}}), "too_many");
  // Freeing one number in the middle is enough. The search looks for a gap and does not continue
  // from the highest number in use.
  fs::remove(env.downloads() + "/x (500)");
  EXPECT_EQ(base(begin("x")), "x (500)");
}

TEST_F(Downloads, FolderFollowsTheUserDirsFile) {
  // The comment and the desktop entry stand before the wanted line, so the reader has to pass over
  // both. $HOME in the value is expanded, and the Ombrel subfolder is added to the result.
  spit(env.home() + "/.config/user-dirs.dirs",
       "# written by xdg-user-dirs\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n");
  EXPECT_EQ(begin("a.txt"), env.home() + "/Загрузки/Ombrel/a.txt");
  // Located afresh: the earlier folder is no longer the downloads folder.
  spit(env.home() + "/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + env.root() + "/dl\"\n");
  // The file is still on disk. The answer is false because its path no longer lies in the current
  // downloads folder.
  EXPECT_EQ(ok("dl_exists", Json{{"path", env.home() + "/Загрузки/Ombrel/a.txt"}}), false);
  EXPECT_EQ(begin("a.txt"), env.root() + "/dl/Ombrel/a.txt");
}

// Appending needs a file that dl_begin has already made. A missing one is an error and is not
// created, so a mistyped path leaves nothing behind.
TEST_F(Downloads, AppendAddsToAnExistingFileOnly) {
  const std::string p = begin("data.bin");
  ok("dl_append", Json{{"path", p}, {"d", base64_encode(Bytes{1, 2, 3})}});
  ok("dl_append", Json{{"path", p}, {"d", base64_encode(Bytes{4})}});
  EXPECT_EQ(slurp(p), std::string("\x01\x02\x03\x04", 4));
  // Separators may be written either way.
  const std::string back = env.home() + "\\Downloads\\\\Ombrel\\data.bin";
  ok("dl_append", Json{{"path", back}, {"d", base64_encode(Bytes{5})}});
  // Five bytes in the original file show that the backslashes, one of them doubled, led to the
  // same path as p.
  EXPECT_EQ(fs::file_size(p), 5u);

  const std::string missing = env.downloads() + "/missing.bin";
  EXPECT_EQ(err("dl_append", Json{{"path", missing}, {"d", "AA=="}}),
            "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(missing));
  // The path is checked before the bytes, the bytes before the disk.
  EXPECT_EQ(err("dl_append", Json{{"path", "/etc/passwd"}, {"d", "!"}}), "bad_path");
  // The file is missing and the data is bad, yet the decoder's complaint is what comes back. 33 is
  // the character code of "!".
  EXPECT_EQ(err("dl_append", Json{{"path", missing}, {"d", "!"}}), "Invalid symbol 33, offset 0.");
}

// The link has a plain name directly in the folder, so the path check accepts it. The refusal has
// to come from opening the file without following links.
TEST_F(Downloads, AppendDoesNotFollowALinkAtItsName) {
  const std::string outside = env.root() + "/outside.txt";
  spit(outside, "keep");
  fs::create_directories(env.downloads());
  const std::string planted = env.downloads() + "/notes.txt";
  fs::create_symlink(outside, planted);
  EXPECT_EQ(err("dl_append", Json{{"path", planted}, {"d", base64_encode(Bytes{'x'})}}),
            "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(slurp(outside), "keep");
}

// A folder whose own path fails the path check would let dl_begin hand out files that every
// later call refuses with "bad_path".
TEST_F(Downloads, BeginRefusesAFolderNoPathInsideCouldPass) {
  const std::pair<std::string, std::string> cases[] = {
      {"/we\"ird", "в её пути есть двойная кавычка"},
      {"/tab\there", "в её пути есть управляющий символ"},
      {"/c1\xC2\x85", "в её пути есть управляющий символ"},
      {"/bytes\xFF\xFE", "в её пути есть байты не в UTF-8"},
  };
  for (const auto& [home, reason] : cases) {
    // Without a user-dirs file the folder is derived from HOME, so one odd character there ends up
    // in every path inside.
    env.set("HOME", env.root() + home);
    EXPECT_EQ(err("dl_begin", Json{{"name", "a.txt"}}),
              "Папка загрузок недоступна: " + reason + ".")
        << home;
    EXPECT_FALSE(fs::exists(env.root() + home)) << home << ": nothing created";
  }
}

// Several of these files exist, such as outside.txt and sub/deep.txt, so false for them comes from
// the path check and not from a missing file. Paths with dot parts are refused even where they
// would lead back to doc.txt.
TEST_F(Downloads, OnlyFilesDirectlyInTheFolderPassTheCheck) {
  const std::string p = begin("doc.txt");
  fs::create_directories(env.downloads() + "/sub");
  spit(env.downloads() + "/sub/deep.txt", "");
  spit(env.home() + "/Downloads/outside.txt", "");
  const std::string d = env.downloads();
  const std::string bad[] = {
      env.home() + "/Downloads/outside.txt",  // the downloads folder without the subfolder
      d + "/sub/deep.txt",                    // a subfolder of the subfolder
      d + "/../Ombrel/doc.txt",
      d + "/./doc.txt",
      d + "/..",
      d + "/.",
      d,
      d + "/",
      "doc.txt",
      "Ombrel/doc.txt",
      d.substr(1) + "/doc.txt",                  // relative
      env.home() + "/downloads/Ombrel/doc.txt",  // case differs
      "/etc/passwd",
      "",
      d + "/do\"c.txt",
      d + "/doc\n.txt",
      d + std::string("/doc\0.txt", 9),
      d + "/doc\xC2\x9B.txt",
  };
  for (const auto& path : bad) {
    // dl_exists answers a refused path with plain false, while the other two report bad_path. The
    // data "AA==" decodes properly, so only the path can cause the error.
    EXPECT_EQ(ok("dl_exists", Json{{"path", path}}), false) << path;
    EXPECT_EQ(err("dl_reveal", Json{{"path", path}}), "bad_path") << path;
    EXPECT_EQ(err("dl_append", Json{{"path", path}, {"d", "AA=="}}), "bad_path") << path;
  }
  // Refused paths must not get as far as the file manager or a started program.
  EXPECT_TRUE(spawned.empty());
  EXPECT_TRUE(shown.empty());

  EXPECT_EQ(ok("dl_exists", Json{{"path", p}}), true);
  // A doubled slash is tolerated, unlike the "." and ".." parts above.
  EXPECT_EQ(ok("dl_exists", Json{{"path", d + "//doc.txt"}}), true);
  EXPECT_EQ(ok("dl_exists", Json{{"path", d + "/never.txt"}}), false);
}

// The file manager is asked first, and xdg-open is started only when it gives no positive answer.
// It then receives the folder, since it cannot point at a single file.
TEST_F(Downloads, RevealAsksTheFileManagerElseOpensTheFolder) {
  const std::string p = begin("pic.png");
  file_manager_answers = true;
  EXPECT_EQ(ok("dl_reveal", Json{{"path", p}}), nullptr);
  EXPECT_EQ(shown, std::vector<std::string>{p});
  EXPECT_TRUE(spawned.empty());

  file_manager_answers = false;
  // The file need not exist.
  EXPECT_EQ(ok("dl_reveal", Json{{"path", env.downloads() + "/gone.png"}}), nullptr);
  // Stops the test here if nothing was started, because the next line indexes the first entry.
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0], (std::vector<std::string>{"xdg-open", env.downloads()}));

  // The fake file manager still answers false, so this call reaches the spawn, whose error text is
  // passed on unchanged.
  spawn_error = "No such file or directory (os error 2)";
  EXPECT_EQ(err("dl_reveal", Json{{"path", p}}), spawn_error);
}
