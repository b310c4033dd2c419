/*
 * Checks how the active window is turned into an application name, identifier and icon. The first
 * tests feed hand-built icon values to the encoder and decode the PNG again to compare size and
 * colour. The others show real windows, bring them to the front through the driver and ask the
 * workspace about them. The expected name of the probe window depends on the desktop entry that
 * the test program's main() writes before any test runs.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <vector>

#include "desktop_driver.h"
#include "dictation/frontmost_app.h"
#include "platform/linux/ewmh_workspace.h"
#include "platform/linux/gobject_owner.h"

namespace quillet::platform::linux_desktop {
namespace {

using test::DesktopDriver;
using test::TestWindow;

struct DecodedPng {
    int width = 0;
    int height = 0;
    std::uint32_t first_pixel = 0;  // 0xRRGGBBAA
};

// Closing the loader tells it that the data is complete, so a truncated image fails here. An image
// without an alpha channel is refused too, because the pixel is read as four bytes.
std::optional<DecodedPng> decode_png(const std::string& png) {
    OwnedObject<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()),
                                 png.size(), nullptr) ||
        !gdk_pixbuf_loader_close(loader.get(), nullptr))
        return std::nullopt;
    // The pixbuf belongs to the loader, so the size and pixel are copied out before the loader is
    // released.
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf || gdk_pixbuf_get_n_channels(pixbuf) != 4)
        return std::nullopt;
    const guchar* pixel = gdk_pixbuf_read_pixels(pixbuf);
    return DecodedPng{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf),
                      (std::uint32_t(pixel[0]) << 24) | (std::uint32_t(pixel[1]) << 16) |
                          (std::uint32_t(pixel[2]) << 8) | pixel[3]};
}

// Builds the layout of _NET_WM_ICON: width, height, then one ARGB pixel per long, with the icons
// back to back. A single icon of side 8 gives 2 + 64 = 66 values.
std::vector<long> icon_value(std::initializer_list<std::pair<long, std::uint32_t>> sizes) {
    std::vector<long> value;
    for (auto [side, argb] : sizes) {
        value.push_back(side);
        value.push_back(side);
        value.insert(value.end(), static_cast<std::size_t>(side * side), static_cast<long>(argb));
    }
    return value;
}

TEST(EncodeWindowIcon, PicksTheSmallestAtLeastThePreferredSizeElseTheLargest) {
    // In the first case 96 and 128 are both large enough and the smaller wins, although it comes
    // last. In the second none is, so 48 is taken as the largest.
    const struct {
        std::vector<long> value;
        int side;
    } cases[] = {
        {icon_value({{16, 0xff0000ff}, {128, 0xff00ff00}, {96, 0xffff0000}}), 96},
        {icon_value({{16, 0xff0000ff}, {48, 0xff00ff00}, {32, 0xffff0000}}), 48},
        {icon_value({{64, 0xff0000ff}}), 64},
    };
    for (const auto& c : cases) {
        auto png = encode_window_icon(c.value);
        ASSERT_TRUE(png.has_value());
        auto decoded = decode_png(*png);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->width, c.side);
        EXPECT_EQ(decoded->height, c.side);
    }
    // Colours survive: ARGB in, RGBA out, alpha kept (not premultiplied).
    auto png = encode_window_icon(icon_value({{8, 0x80123456}}));
    ASSERT_TRUE(png.has_value());
    // 0x80123456 is alpha 80, red 12, green 34, blue 56; as RGBA that reads 12345680.
    EXPECT_EQ(decode_png(*png)->first_pixel, 0x12345680u);
}

TEST(EncodeWindowIcon, RejectsMalformedValues) {
    EXPECT_EQ(encode_window_icon({}), std::nullopt);
    // A 16 by 16 icon needs 256 pixels and only two follow.
    EXPECT_EQ(encode_window_icon(std::vector<long>{16, 16, 0, 0}), std::nullopt);  // too few pixels
    EXPECT_EQ(encode_window_icon(std::vector<long>{0, 16}), std::nullopt);
    // The product of the sides is -8, which must not be taken for a pixel count.
    EXPECT_EQ(encode_window_icon(std::vector<long>{-4, 2, 0, 0, 0, 0, 0, 0}), std::nullopt);
    // A broken entry after a good one leaves the good one.
    auto value = icon_value({{4, 0xffffffff}});
    // This entry claims 10000 pixels but brings one, so reading has to stop there and keep the 4
    // by 4 icon before it.
    value.insert(value.end(), {100, 100, 1});
    EXPECT_NE(encode_window_icon(value), std::nullopt);
}

struct WorkspaceFixture : ::testing::Test {
    DesktopDriver driver;
    std::unique_ptr<EwmhWorkspace> workspace;

    void SetUp() override {
        ASSERT_NE(driver.display(), nullptr);
        auto created = EwmhWorkspace::create();
        ASSERT_TRUE(created.has_value()) << created.error().to_string();
        workspace = created.release_value();
    }
};

TEST_F(WorkspaceFixture, ReportsTheActiveWindowsApplication) {
    TestWindow probe({.instance = "quillet-probe",
                      .class_name = "QuilletProbe",
                      .text = "",
                      .icons = {"16:0000ff", "48:ff0000"}});
    ASSERT_TRUE(probe.ready());
    ASSERT_TRUE(test::bring_to_front(driver, probe));
    TestWindow other({.instance = "other-probe", .class_name = "OtherProbe", .text = ""});
    ASSERT_TRUE(other.ready());
    ASSERT_TRUE(test::bring_to_front(driver, other));

    // The probe was mapped first and is activated again here, so the answer must follow the active
    // window and not the newest one.
    ASSERT_TRUE(test::bring_to_front(driver, probe));
    auto front = workspace->frontmost_application();
    ASSERT_TRUE(front.has_value());
    EXPECT_EQ(front->name, "Quillet 시험 창");  // from the desktop entry made for the class
    EXPECT_EQ(front->identifier, "QuilletProbe");
    auto icon = workspace->icon_png(*front);
    ASSERT_TRUE(icon.has_value());
    auto decoded = decode_png(*icon);
    ASSERT_TRUE(decoded.has_value());
    // Of the two icons, 16 blue and 48 red, the larger is expected, and its first pixel is opaque
    // red.
    EXPECT_EQ(decoded->width, 48);
    EXPECT_EQ(decoded->first_pixel, 0xff0000ffu);

    // Switching windows on the same workspace object shows that the earlier answer is not kept.
    ASSERT_TRUE(test::bring_to_front(driver, other));
    front = workspace->frontmost_application();
    ASSERT_TRUE(front.has_value());
    EXPECT_EQ(front->name, "OtherProbe");  // no desktop entry: the class
    EXPECT_EQ(front->identifier, "OtherProbe");
}

TEST_F(WorkspaceFixture, FrontmostAppCarriesTheIconAsADataAddress) {
    TestWindow probe({.instance = "quillet-probe",
                      .class_name = "QuilletProbe",
                      .text = "",
                      .icons = {"32:00ff00"}});
    ASSERT_TRUE(probe.ready());
    ASSERT_TRUE(test::bring_to_front(driver, probe));

    // Starts empty, so the icon has to come from the window itself.
    Guarded<std::optional<dictation::IconCacheEntry>> cache;
    auto front = dictation::frontmost_app(*workspace, cache);
    ASSERT_TRUE(front.has_value());
    EXPECT_EQ(front->bundle_id, "QuilletProbe");
    ASSERT_TRUE(front->icon.has_value());
    // Only the beginning is compared, as the rest depends on how the image was compressed.
    EXPECT_EQ(front->icon->rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);
}

}  // namespace
}  // namespace quillet::platform::linux_desktop
