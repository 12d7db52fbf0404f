/*
 * Compares the files built into the program with the folders they come from, in both directions:
 * the sets of paths must be equal, and each entry must decompress to the bytes on disk. Further
 * tests cover damaged entries, exact path lookup and media types.
 */
#include "shell/asset_bundle.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace tolva {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes unchanged. A file that can't be opened gives an empty string, not an
// error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// only_ext narrows the files on disk but not the entries, so a bundled file of another type still
// shows up as a difference.
void expect_bundle_matches(std::span<const bundle::Entry> entries, const fs::path& root,
                           const std::string& only_ext = "") {
  std::set<std::string> on_disk;
  for (const auto& f : fs::recursive_directory_iterator(root)) {
    if (!f.is_regular_file()) continue;
    if (!only_ext.empty() && f.path().extension() != only_ext) continue;
    // Builds the bundle's form of a path, with a leading slash and forward slashes: assets/a.css
    // under root becomes "/assets/a.css".
    on_disk.insert("/" + fs::relative(f.path(), root).generic_string());
  }
  std::set<std::string> bundled;
  for (const auto& e : entries) bundled.insert(std::string(e.path));
  EXPECT_EQ(bundled, on_disk);
  for (const auto& path : on_disk) {
    const bundle::Entry* e = bundle::find(entries, path);
    // Ends this helper only; the calling test goes on.
    ASSERT_NE(e, nullptr) << path;
    const auto body = bundle::decompress(*e);
    ASSERT_TRUE(body.has_value()) << path;
    // The leading slash is cut off because joining root with an absolute path would discard root.
    // Comparing inside EXPECT_TRUE keeps whole files out of the failure message.
    EXPECT_TRUE(*body == read_file(root / path.substr(1)))
        << path << " differs after decompression";
  }
}

TEST(AssetBundle, ServesEveryFileOfTheFrontEndByteForByte) {
  // Without these two checks, an empty folder and an empty bundle would match and the test would
  // pass.
  ASSERT_TRUE(fs::exists(fs::path(TOLVA_DIST_DIR) / "index.html"));
  ASSERT_TRUE(fs::exists(fs::path(TOLVA_DIST_DIR) / "notify.html"));
  expect_bundle_matches(bundle::assets(), TOLVA_DIST_DIR);
}

TEST(AssetBundle, CarriesTheApplicationIcons) {
  expect_bundle_matches(bundle::icons(), TOLVA_ICON_DIR, ".png");
}

TEST(AssetBundle, RefusesDamagedOrTruncatedData) {
  const bundle::Entry* e = bundle::find(bundle::assets(), "/index.html");
  ASSERT_NE(e, nullptr);
  const std::vector<unsigned char> cut(e->compressed.begin(), e->compressed.end() - 1);
  // Both the data and the declared size must fit: one compressed byte too few fails, and so does a
  // raw size that is off by one either way.
  EXPECT_EQ(bundle::decompress({e->path, cut, e->raw_size}), std::nullopt);
  EXPECT_EQ(bundle::decompress({e->path, e->compressed, e->raw_size + 1}), std::nullopt);
  EXPECT_EQ(bundle::decompress({e->path, e->compressed, e->raw_size - 1}), std::nullopt);
  EXPECT_EQ(bundle::find(bundle::assets(), "/missing.html"), nullptr);
  EXPECT_EQ(bundle::find(bundle::assets(), "index.html"), nullptr);
}

TEST(AssetBundle, NamesMediaTypesByExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html"},
      {"/ui.js", "text/javascript"},
      {"/assets/a-1.css", "text/css"},
      {"/emoji.ttf", "font/ttf"},
      {"/x.png", "image/png"},
      {"/x.svg", "image/svg+xml"},
      {"/noext", "application/octet-stream"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(bundle::mime_type(path), want) << path;
}

}  // namespace
}  // namespace tolva
