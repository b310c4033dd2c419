/*
 * Covers the overlay window from pure arithmetic up to the commands that a page calls on it. The
 * first tests check placement and the level meter as plain functions. The rest dispatch commands
 * in the name of the overlay window and compare the replies with the fake shell's recorded calls,
 * the shared application state and the saved settings. The last test checks which addresses may be
 * handed to the browser.
 */
#include <gtest/gtest.h>

#include <future>

#include "app/commands.h"
#include "app/overlay_notice.h"
#include "app/overlay_window.h"
#include "dictation/overlay_state.h"
#include "settings/config_store.h"
#include "support/app_fixture.h"

namespace quillet::app {
namespace {

using platform::MonitorInfo;
using platform::Point;
using platform::Size;

// A 2560 × 1600 display at scale 2 is 1280 × 800 logical px.
const MonitorInfo HIDPI{{{0, 0}, {1280, 800}}, 2.0};
// Its origin is not zero, so positions that forget to add the monitor's own offset show up as
// wrong.
const MonitorInfo RIGHT_HAND{{{1280, 0}, {1920, 1080}}, 1.0};

TEST(OverlayPlacement, CornerAndClampingTable) {
    // On this display x is 1280 - 320 - 16 = 944. Sizes are already logical, so the scale of 2
    // must not be applied again.
    EXPECT_EQ(overlay_corner_position(HIDPI, Size{320, 72}).x, 944);
    EXPECT_EQ(overlay_corner_position(HIDPI, Size{320, 72}).y, 24);
    EXPECT_EQ(overlay_corner_position(HIDPI, std::nullopt).x, 944);  // unknown size counts as 320
    // A window wider than the monitor would start left of it, since 200 - 320 is negative, so x
    // stops at the monitor's edge.
    EXPECT_EQ(overlay_corner_position(MonitorInfo{{{0, 0}, {200, 100}}, 1.0}, Size{320, 72}).x, 0);
    // 1920 - 320 - 16 = 1584, counted from the monitor's left edge at 1280.
    EXPECT_EQ(overlay_corner_position(RIGHT_HAND, Size{320, 72}).x, 1280 + 1584);

    struct Case {
        Point requested;
        std::optional<MonitorInfo> monitor;
        Point expected;
    };
    // The largest position is the monitor's far edge less the window: 1280 - 320 = 960 and 800 -
    // 72 = 728, and on the right-hand monitor 1280 + 1920 - 320 = 2880. With no monitor known
    // there is no upper limit, but negative values still become 0.
    const Case cases[] = {
        {{-50, 10}, HIDPI, {0, 10}},
        {{5000, 5000}, HIDPI, {960, 728}},
        {{100, 100}, HIDPI, {100, 100}},
        {{-5, -5}, std::nullopt, {0, 0}},
        {{5000, 5000}, std::nullopt, {5000, 5000}},
        {{1000, 10}, RIGHT_HAND, {1280, 10}},
        {{9000, 10}, RIGHT_HAND, {1280 + 1600, 10}},
    };
    for (const auto& c : cases) {
        const Point got = clamp_overlay_position(c.requested, c.monitor, Size{320, 72});
        EXPECT_EQ(got.x, c.expected.x) << c.requested.x << "," << c.requested.y;
        EXPECT_EQ(got.y, c.expected.y) << c.requested.x << "," << c.requested.y;
    }
}

// The new level is the greater of the peak and four fifths of the old level. From 0.9 silence
// gives 0.72, 0.576 and 0.4608; the next fall would reach about 0.369, so the peak of 0.5 wins.
TEST(OverlayLevel, FallsByAFifthAndJumpsToPeaks) {
    float level = 0;
    std::vector<float> seen;
    for (float peak : {0.9f, 0.f, 0.f, 0.f, 0.5f})
        seen.push_back(level = dictation::next_level(level, peak));
    EXPECT_FLOAT_EQ(seen[0], 0.9f);
    EXPECT_FLOAT_EQ(seen[1], 0.72f);
    EXPECT_FLOAT_EQ(seen[2], 0.576f);
    EXPECT_FLOAT_EQ(seen[3], 0.4608f);
    EXPECT_FLOAT_EQ(seen[4], 0.5f);
}


class Commands : public testing::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        register_commands(m_dispatcher, m_context);
    }
    ErrorOr<json::OrderedJson> call(const std::string& command, json::Json args = json::Json::object()) {
        std::promise<ErrorOr<json::OrderedJson>> settled;
        auto result = settled.get_future();
        m_dispatcher.dispatch({"overlay", command, std::move(args)},
                              [&settled](ErrorOr<json::OrderedJson> reply) { settled.set_value(std::move(reply)); });
        return result.get();
    }

    CommandDispatcher m_dispatcher{m_runtime};
};

TEST_F(Commands, OverlayWindowIsCreatedHiddenPlacedThenShownAndNeverMovedAgain) {
    // Set before the window is created, because the starting corner is worked out from the
    // monitor.
    m_shell.m_monitor = HIDPI;
    EXPECT_TRUE(call("overlay_set_visible", {{"visible", true}}).value().is_null());
    EXPECT_EQ(m_shell.window("overlay"), nullptr) << "showing does not create";
    EXPECT_EQ(call("overlay_get_position").error().message(), "overlay 창이 없습니다");

    ASSERT_TRUE(ensure_overlay_window(m_context));
    const auto* window = m_shell.window("overlay");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->desc.page, "index.html?overlay=1");
    EXPECT_FALSE(window->desc.focusable);
    EXPECT_FALSE(window->desc.decorated);
    EXPECT_TRUE(window->desc.transparent);
    EXPECT_TRUE(window->desc.always_on_top);
    // The move comes between creating and showing, so the window does not appear in one place and
    // then jump to another.
    EXPECT_EQ(m_shell.calls(), (std::vector<std::string>{"create overlay", "move overlay 944,24", "show overlay"}));
    EXPECT_EQ(call("overlay_get_position").value().dump(), "[944,24]");

    EXPECT_TRUE(call("overlay_set_position", {{"x", -50}, {"y", 10}}).has_value());
    EXPECT_EQ(call("overlay_get_position").value().dump(), "[0,10]");
    EXPECT_TRUE(call("overlay_set_position", {{"x", 5000}, {"y", 5000}}).has_value());
    EXPECT_EQ(call("overlay_get_position").value().dump(), "[960,728]");
    // This is 2 to the power of 32. Cut down to 32 bits it would turn into 0 and look like a valid
    // position, so it has to be refused instead.
    EXPECT_TRUE(call("overlay_set_position", {{"x", 4294967296LL}, {"y", 0}}).is_error());

    // The window was moved to 960,728 above. Working out the corner again would put it back at
    // 944,24 and undo the user's choice.
    ensure_overlay_window(m_context);
    EXPECT_EQ(call("overlay_get_position").value().dump(), "[960,728]") << "a second ensure only shows";
    EXPECT_TRUE(call("overlay_set_visible", {{"visible", false}}).has_value());
    EXPECT_FALSE(m_shell.window("overlay")->visible);
}

TEST_F(Commands, OverlayStateAndNoticeAreTakenOnce) {
    EXPECT_TRUE(call("get_overlay_state").value().is_null());
    m_context.state.overlay_app.set(dictation::OverlayApp{"메모", std::nullopt, 30});
    // Within the accepted range but capped at 100. The state set with opacity 30 must follow the
    // new value, as the next reply shows, and so must the saved settings.
    EXPECT_EQ(call("set_indicator_opacity", {{"percent", 250}}).value(), 100);
    EXPECT_EQ(call("get_overlay_state").value().dump(), R"({"app_name":"메모","app_icon":null,"opacity":100})");
    EXPECT_EQ(settings::load_config_or_default().indicator_opacity, 100);
    EXPECT_EQ(call("set_indicator_opacity", {{"percent", 10}}).value(), 10);
    EXPECT_TRUE(call("set_indicator_opacity", {{"percent", 300}}).is_error());
    // The refused 300 has left the earlier 10 in place.
    EXPECT_EQ(settings::load_config_or_default().indicator_opacity, 10);

    show_overlay_notice(m_context, "로그인이 필요해요", dictation::NoticeAction::OpenSettings);
    // Runs the queued work before the event is looked for.
    m_shell.run_pending();
    ASSERT_EQ(m_shell.emitted().size(), 1u);
    EXPECT_EQ(m_shell.emitted()[0].event, "overlay_notice");
    EXPECT_EQ(m_shell.emitted()[0].payload.dump(), R"({"text":"로그인이 필요해요","action":"open_settings"})");
    EXPECT_EQ(call("get_overlay_notice").value().dump(), R"({"text":"로그인이 필요해요","action":"open_settings"})");
    // The notice is sent as an event and also held for fetching. The first fetch hands it out and
    // clears it, so the same notice is not shown twice.
    EXPECT_TRUE(call("get_overlay_notice").value().is_null());
}

TEST_F(Commands, OpenExternalOpensOnlyTheServiceSite) {
    EXPECT_TRUE(call("open_external", {{"url", "https://quillet.app/help"}}).value().is_null());
    // Without the slash after the host the address is refused. Requiring that slash is also what
    // rejects the next address, whose host merely begins with the same letters.
    EXPECT_EQ(call("open_external", {{"url", "https://quillet.app"}}).error().message(), "허용되지 않은 주소입니다");
    EXPECT_EQ(call("open_external", {{"url", "https://quillet.app.evil.example/"}}).error().message(),
              "허용되지 않은 주소입니다");
    EXPECT_EQ(call("open_external", {{"url", "file:///etc/passwd"}}).error().message(), "허용되지 않은 주소입니다");
    m_opener.fail = true;
    EXPECT_EQ(call("open_external", {{"url", "https://quillet.app/x"}}).error().message(),
              "브라우저 실행 실패: g_app_info_launch_default_for_uri: no handler");
    // The refused addresses never reached the opener, whereas the failed launch did and is listed.
    EXPECT_EQ(m_opener.opened, (std::vector<std::string>{"https://quillet.app/help", "https://quillet.app/x"}));
}

}  // namespace
}  // namespace quillet::app
