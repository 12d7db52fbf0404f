/*
 * Runs the link and update commands by name and checks both their answers and their effects. The
 * fixture records browser starts, hand-overs and exit requests in members that the tests read, and
 * its error strings make a chosen step fail. An update follows one path: upd_write collects base64
 * chunks in a file named after the filtered version, then upd_run compares that file with the
 * signed arguments and hands it over, or upd_discard drops it.
 */
#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/base64.hpp"
#include "files/installer.hpp"
#include "files/open_url.hpp"
#include "harness.hpp"

using namespace tolva;
using namespace tolva::testing;
namespace fs = std::filesystem;

namespace {

class SystemCommands : public FilesTest {
 protected:
  std::string installer(const std::string& name) { return env.runtime() + "/tolva/" + name; }
  void write(const std::string& version, bool first, const std::string& bytes) {
    // The bytes travel as base64 in d; first set to true replaces the file's content, false
    // appends to it.
    ok("upd_write", Json{{"version", version},
                         {"first", first},
                         {"d", base64_encode(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size())}});
  }
  // upd_run's arguments for `bytes` as the publisher signed them, `sig` replaced when given.
  static Json signed_run(const std::string& version, const std::string& bytes,
                         const std::string& ch = "", const std::string* sig = nullptr) {
    // size and sha describe the bytes given here, not the file on disk, so a test can make the two
    // disagree by writing something else.
    Json a{{"version", version},
           {"size", bytes.size()},
           {"sha", sha256_hex(bytes)},
           {"ch", ch},
           {"sig", ""}};
    // Five fields are joined with bars in this fixed order, the version as the caller spells it.
    // For version 10.47, bytes x and no channel the signed text is vusk-update|10.47|1|, then the
    // 64 hex digits and a closing bar.
    a["sig"] = sig ? *sig
                   : TestPublisher::instance().sign("vusk-update|" + version + "|" +
                                                    std::to_string(bytes.size()) + "|" +
                                                    a["sha"].get<std::string>() + "|" + ch);
    return a;
  }
  static std::string sha256_hex(const std::string& bytes) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < n; ++i) {
      hex += "0123456789abcdef"[d[i] >> 4];
      hex += "0123456789abcdef"[d[i] & 15];
    }
    return hex;
  }
};

}  // namespace

TEST_F(SystemCommands, OpenUrlChecksTheLinkThenStartsTheBrowser) {
  // The prefix has 8 bytes and 292 more make 300, the longest link accepted; one more is refused.
  const std::string at_limit = "https://" + std::string(292, 'a');
  // Some literals are split after a hex escape because the b that follows is itself a hex digit
  // and would be read as part of the escape.
  const std::pair<std::string, bool> cases[] = {
      {"https://", true},
      {"https://a", true},
      {"https://example.org/path?q=1&r=2#frag", true},
      {"https://пример.рф/путь", true},
      {at_limit, true},
      {at_limit + "a", false},
      {"http://example.org", false},
      {"HTTPS://example.org", false},
      {"Https://example.org", false},
      {"https:/", false},
      {"", false},
      {"ftp://example.org", false},
      {"file:///etc/passwd", false},
      {" https://a", false},
      {"https://a b", false},
      {"https://a\tb", false},
      {"https://a\nb", false},
      {"https://a\xC2\xA0"
       "b",
       false},
      {"https://a\xE3\x80\x80"
       "b",
       false},
      {"https://a{b", false},
      {"https://a}b", false},
      {"https://a\"b", false},
      {"https://a'b", false},
      {"https://a<b", false},
      {"https://a>b", false},
      {"https://a`b", false},
      {"https://a^b", false},
      {"https://a|b", false},
      {"https://a;$(reboot)", true},  // harmless: passed as one argument, never to a shell
  };
  for (const auto& [url, good] : cases) {
    // Emptied for each row, so that the checks below see only this link's start.
    spawned.clear();
    auto r = call("open_url", Json{{"url", url}});
    if (good) {
      EXPECT_TRUE(r.is_ok()) << url << ": " << r.error();
      ASSERT_EQ(spawned.size(), 1u) << url;
      EXPECT_EQ(spawned[0], (std::vector<std::string>{"xdg-open", url}));
    } else {
      EXPECT_EQ(r.error(), "bad_url") << url;
      EXPECT_TRUE(spawned.empty()) << url;
    }
  }
  // The link is a valid one, so the call gets past the check and answers the start failure word
  // for word.
  spawn_error = "No such file or directory (os error 2)";
  EXPECT_EQ(err("open_url", Json{{"url", "https://a"}}), spawn_error);
}

TEST(InstallerName, KeepsTheFirstSixteenDigitsAndDots) {
  // Everything but digits and dots is dropped, which leaves no slash to lead out of the folder:
  // ../../../bin/sh keeps six dots, and .exe adds the seventh. The last row has 19 characters and
  // is cut after 16, just behind the dot that follows the 8.
  const std::pair<const char*, const char*> cases[] = {
      {"10.47", "Ombrel_Setup_10.47.exe"},
      {"v10.47-beta", "Ombrel_Setup_10.47.exe"},
      {"10.47 (beta)", "Ombrel_Setup_10.47.exe"},
      {"", "Ombrel_Setup_.exe"},
      {"../../../bin/sh", "Ombrel_Setup_.......exe"},
      {"1.2.3.4.5.6.7.8.9.0", "Ombrel_Setup_1.2.3.4.5.6.7.8..exe"},
  };
  for (const auto& [version, want] : cases) EXPECT_EQ(files::installer_name(version), want);
}

TEST_F(SystemCommands, UpdWriteFillsTheInstallerInThePrivateTemporaryFolder) {
  write("10.47", false, "AB");  // first false on a missing file creates it
  write("10.47", false, "CD");
  const std::string path = installer("Ombrel_Setup_10.47.exe");
  EXPECT_EQ(slurp(path), "ABCD");
  EXPECT_EQ(mode_of(env.runtime() + "/tolva"), 0700u);
  write("10.47", true, "new");
  EXPECT_EQ(slurp(path), "new");
  EXPECT_EQ(err("upd_write", Json{{"version", "1"}, {"first", true}, {"d", "@"}}),
            "Invalid symbol 64, offset 0.");

  // Without a usable runtime folder, a private folder under the cache is used.
  env.unset("XDG_RUNTIME_DIR");
  write("10.48", true, "x");
  EXPECT_EQ(slurp(env.home() + "/.cache/tolva/tmp/Ombrel_Setup_10.48.exe"), "x");
  EXPECT_EQ(mode_of(env.home() + "/.cache/tolva/tmp"), 0700u);
}

TEST_F(SystemCommands, UpdWriteNeverFollowsALinkAtTheInstallerName) {
  const std::string target = env.root() + "/victim";
  spit(target, "precious");
  fs::create_directories(env.runtime() + "/tolva");
  fs::create_symlink(target, installer("Ombrel_Setup_1.exe"));
  // QUJD is valid base64, so only the link can cause the failure. With first set, following it
  // would have replaced the target's content.
  EXPECT_EQ(err("upd_write", Json{{"version", "1"}, {"first", true}, {"d", "QUJD"}}),
            "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(slurp(target), "precious");
}

TEST_F(SystemCommands, UpdRunWithoutAnInstallerKeepsTheProgramRunning) {
  EXPECT_EQ(err("upd_run", signed_run("10.47", "x")), "Сначала скачай обновление.");
  write("10.47", true, "x");
  // An installer for 10.47 is on disk, but 10.48 gives another file name, so it counts as not
  // downloaded.
  EXPECT_EQ(err("upd_run", signed_run("10.48", "x")), "Сначала скачай обновление.");
  EXPECT_TRUE(handed_over.empty());
  EXPECT_EQ(exits_requested, 0);
}

TEST_F(SystemCommands, UpdRunHandsOverWithTheSilentSwitchThenExits) {
  write("10.47", true, "#!/bin/sh\n");
  // The file written as 10.47 is found because the filter turns this spelling into the same name,
  // while the signature covers the unfiltered one.
  EXPECT_EQ(ok("upd_run", signed_run("v10.47 (beta)", "#!/bin/sh\n", "beta")), true);
  ASSERT_EQ(handed_over.size(), 1u);
  EXPECT_EQ(handed_over[0].installer, installer("Ombrel_Setup_10.47.exe"));
  EXPECT_EQ(handed_over[0].args, std::vector<std::string>{"/S"});
  EXPECT_EQ(handed_over[0].program, program);
  EXPECT_EQ(exits_requested, 1);
}

// Whatever lies at the installer's name runs only when it is the publisher's file exactly as
// signed; a refused file is removed so that it is never offered again.
TEST_F(SystemCommands, UpdRunRefusesAndRemovesAnythingButTheSignedInstaller) {
  const std::string good = "MZ installer bytes";
  // Made with the right key over another text: a genuine signature that does not belong to these
  // arguments.
  const std::string other_sig = TestPublisher::instance().sign("vusk-update|10.47|1|x|");
  const std::string garbage = "@@";
  struct Case {
    const char* what;
    std::string on_disk;
    Json args;
  };
  // Both argument sets are changed after signing, so the signature still covers the old size of 18
  // and the channel beta.
  Json wrong_size = signed_run("10.47", good);
  wrong_size["size"] = good.size() + 1;
  Json wrong_ch = signed_run("10.47", good, "beta");
  wrong_ch["ch"] = "";
  // The first row has the same length as the signed bytes and differs in one letter, so the size
  // alone cannot reveal it.
  const Case cases[] = {
      {"changed after download", "MZ installer byteS", signed_run("10.47", good)},
      {"cut after download", "MZ installer", signed_run("10.47", good)},
      {"grown after download", good + "!", signed_run("10.47", good)},
      {"another text's signature", good, signed_run("10.47", good, "", &other_sig)},
      {"a signature that is no base64", good, signed_run("10.47", good, "", &garbage)},
      {"a size not signed", good, wrong_size},
      {"a channel not signed", good, wrong_ch},
      {"a file signed by someone else, digest and all", "evil",
       [] {
         // Size and digest fit the file on disk and the replacement is proper base64, which leaves
         // the signature itself as the reason to refuse.
         Json a = signed_run("10.47", "evil");
         a["sig"] = base64_encode(std::vector<std::uint8_t>(64, 7));
         return a;
       }()},
  };
  for (const auto& c : cases) {
    // Written anew for each row, because the refusal before it removed the file.
    write("10.47", true, c.on_disk);
    EXPECT_EQ(err("upd_run", c.args), "Сначала скачай обновление.") << c.what;
    EXPECT_FALSE(fs::exists(installer("Ombrel_Setup_10.47.exe"))) << c.what;
  }
  EXPECT_TRUE(handed_over.empty());
  EXPECT_EQ(exits_requested, 0);
}

TEST_F(SystemCommands, UpdRunWithoutAPackagedKeyRunsNothing) {
  files::Services services = fake_services();
  services.update_key = "";
  WiredCommands keyless(app_ops(), services);
  write("10.47", true, "x");
  // File and arguments agree, yet the answer is the one given for a missing installer.
  auto r = keyless.call("upd_run", signed_run("10.47", "x"));
  ASSERT_TRUE(r && !r->is_ok());
  EXPECT_EQ(r->error(), "Сначала скачай обновление.");
  EXPECT_TRUE(handed_over.empty());
}

// The golden release of the front end's tests, signed with node's own crypto.
TEST_F(SystemCommands, UpdRunTakesAReleaseSignedByAnotherImplementation) {
  std::ifstream in(std::string(TOLVA_VECTORS_DIR) + "/update-signed.json");
  ASSERT_TRUE(in) << "update-signed.json";
  const Json vector = Json::parse(in);
  files::Services services = fake_services();
  services.update_key = vector["key"].get<std::string>();
  WiredCommands wired(app_ops(), services);
  const Json& release = vector["release"];
  ASSERT_TRUE(
      wired
          .call("upd_write",
                Json{{"version", release["version"]}, {"first", true}, {"d", vector["installer"]}})
          ->is_ok());
  Json refused = release;
  refused["ch"] = "";
  EXPECT_EQ(wired.call("upd_run", refused)->error(), "Сначала скачай обновление.");
  // The refusal removed the installer, so it has to be written again before the unchanged release
  // can run.
  ASSERT_TRUE(
      wired
          .call("upd_write",
                Json{{"version", release["version"]}, {"first", true}, {"d", vector["installer"]}})
          ->is_ok());
  auto ran = wired.call("upd_run", release);
  ASSERT_TRUE(ran && ran->is_ok()) << (ran ? ran->error() : "no answer");
  EXPECT_EQ(handed_over.size(), 1u);
}

TEST_F(SystemCommands, UpdDiscardRemovesTheInstallerAndNothingElse) {
  EXPECT_EQ(ok("upd_discard", Json{{"version", "10.47"}}), nullptr) << "nothing there is fine";
  write("10.47", true, "partial");
  write("10.48", true, "other");
  EXPECT_EQ(ok("upd_discard", Json{{"version", "v10.47 (beta)"}}), nullptr);
  EXPECT_FALSE(fs::exists(installer("Ombrel_Setup_10.47.exe")));
  EXPECT_EQ(slurp(installer("Ombrel_Setup_10.48.exe")), "other");
}

TEST_F(SystemCommands, UpdRunFailuresAnswerTheSystemTextAndDoNotExit) {
  // One write serves both runs below: a system failure, unlike a refused signature, leaves the
  // installer in place.
  write("1", true, "x");
  program_error = "No such file or directory (os error 2)";
  EXPECT_EQ(err("upd_run", signed_run("1", "x")), program_error);
  EXPECT_TRUE(handed_over.empty());
  // Cleared so that the second run can get as far as the hand-over.
  program_error.clear();
  hand_over_error = "Permission denied (os error 13)";
  EXPECT_EQ(err("upd_run", signed_run("1", "x")), hand_over_error);
  EXPECT_EQ(exits_requested, 0);
}
