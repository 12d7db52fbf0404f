/*
 * Pins what the build packs into its configuration: the content security policy, the update key,
 * the identity and the main window. Most values are compared with literals, so a deliberate change
 * to the configuration needs the same change here.
 */
#include "app/packaged_config.hpp"

#include <gtest/gtest.h>

#include "core/base64.hpp"

namespace tolva {
namespace {

TEST(PackagedConfig, PolicyListsItsDirectivesInOrder) {
  // The whole text is compared, so the order, the spacing and the lack of a closing semicolon all
  // count.
  EXPECT_EQ(content_security_policy(""),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob:; media-src 'self' data: blob:; "
            "font-src 'self' data:; connect-src 'self' ipc: blob: data:; worker-src 'self' blob:; "
            "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
}

// A build either names no publisher (no update is ever installed) or a whole Ed25519 key.
TEST(PackagedConfig, CarriesTheUpdateKeyOfTheBuild) {
  const Config c = generate_context();
  EXPECT_EQ(c.update_key, packaged_update_key());
  if (!c.update_key.empty()) {
    const auto key = base64_decode(c.update_key);
    // Decoding must succeed before the bytes are worth measuring; an Ed25519 public key is 32
    // bytes long.
    ASSERT_TRUE(key.ok()) << c.update_key;
    EXPECT_EQ(key.bytes.size(), 32u);
  }
}

TEST(PackagedConfig, TheEmojiImageOriginJoinsImagesOnlyWhenSet) {
  // The semicolons at both ends of the searched text prove that the origin sits inside img-src, as
  // its last source.
  EXPECT_NE(content_security_policy("https://emoji.example")
                .find("; img-src 'self' data: blob: https://emoji.example; "),
            std::string::npos);
  EXPECT_EQ(kEmojiImageOrigin, "") << "a build without the setting allows no outside image";
}

TEST(PackagedConfig, HoldsTheIdentityAndTheOneMainWindow) {
  const Config c = generate_context();
  EXPECT_EQ(c.product_name, "Ombrel");
  EXPECT_EQ(c.version, "10.46.0");
  EXPECT_EQ(c.identifier, "app.ombrel.desktop");
  EXPECT_EQ(c.description, "Ombrel — защищённый мессенджер");
  EXPECT_EQ(c.csp, content_security_policy());
  // Asserted rather than expected, because windows[0] below must not be read from an empty list.
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "/index.html");
  // The window title is a string of its own and differs from product_name.
  EXPECT_EQ(w.title, "Tolva");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1280, 800));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(900, 560));
  EXPECT_TRUE(w.centered);
  EXPECT_FALSE(w.decorations);
  EXPECT_EQ(w.background, "#0d0507");
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.visible && w.focus && w.shadow);
  EXPECT_FALSE(w.maximized || w.fullscreen || w.transparent || w.always_on_top ||
               w.always_on_bottom || w.all_workspaces || w.skip_taskbar || w.content_protected);
  EXPECT_FALSE(w.zoom_hotkeys);
  EXPECT_TRUE(w.browser_shortcuts && w.drag_drop && w.scripts);
  EXPECT_FALSE(w.incognito);
}

}  // namespace
}  // namespace tolva
