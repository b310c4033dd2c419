/*
 * Checks how the application in front is reported together with its icon as a data address. A fake
 * workspace supplies the application and the PNG bytes and records each icon request, so the tests
 * can tell a cached answer from a new one. The cache belongs to the caller and is passed into each
 * lookup; it holds a single application, and its state after one lookup decides whether the next
 * asks for the icon again.
 */
#include "dictation/frontmost_app.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quillet::dictation {
namespace {

class FakeWorkspace final : public platform::Workspace {
  public:
    std::optional<platform::FrontmostApplication> front;
    std::map<std::string, std::optional<std::string>> icons;  // by identifier
    std::vector<std::string> icon_requests;

    std::optional<platform::FrontmostApplication> frontmost_application() override { return front; }
    // Records the request before looking the icon up, so a request that finds nothing is counted
    // as well. An identifier that is not in the map gives no icon, the same as one mapped to an
    // empty optional.
    std::optional<std::string> icon_png(
        const platform::FrontmostApplication& application) override {
        icon_requests.push_back(application.identifier);
        auto it = icons.find(application.identifier);
        return it == icons.end() ? std::nullopt : it->second;
    }

    void bring_to_front(std::string name, std::string identifier) {
        front = platform::FrontmostApplication{.name = std::move(name),
                                               .identifier = std::move(identifier)};
    }
};

TEST(PngDataAddress, IsPaddedBase64BehindThePrefix) {
    // The lengths 1, 2 and 3 cover both kinds of padding and none. The last case passes its length
    // of 10 explicitly, because a view built from the literal alone would end at the embedded zero
    // byte.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"", std::nullopt},
        {"f", "data:image/png;base64,Zg=="},
        {"fo", "data:image/png;base64,Zm8="},
        {"foo", "data:image/png;base64,Zm9v"},
        {std::string_view("\x89PNG\r\n\x1a\n\0\xff", 10), "data:image/png;base64,iVBORw0KGgoA/w=="},
    };
    for (const auto& [bytes, address] : cases)
        EXPECT_EQ(png_data_address(bytes), address);
}

struct FrontmostAppFixture : ::testing::Test {
    FakeWorkspace workspace;
    Guarded<std::optional<IconCacheEntry>> cache;
};

TEST_F(FrontmostAppFixture, EncodesAnIconOnlyWhenTheApplicationChanges) {
    workspace.icons = {{"Editor", "ed"}, {"Terminal", "te"}};
    const std::optional<std::string> editor_icon = "data:image/png;base64,ZWQ=";

    workspace.bring_to_front("Text Editor", "Editor");
    // The first call fills the cache and the second must answer from it, which shows as a single
    // recorded request.
    EXPECT_EQ(frontmost_app(workspace, cache), (FrontApp{"Text Editor", "Editor", editor_icon}));
    EXPECT_EQ(frontmost_app(workspace, cache), (FrontApp{"Text Editor", "Editor", editor_icon}));
    EXPECT_EQ(workspace.icon_requests, std::vector<std::string>{"Editor"});

    // The cache holds one application: going back encodes again.
    workspace.bring_to_front("Terminal", "Terminal");
    EXPECT_EQ(frontmost_app(workspace, cache)->icon, "data:image/png;base64,dGU=");
    workspace.bring_to_front("Text Editor", "Editor");
    EXPECT_EQ(frontmost_app(workspace, cache)->icon, editor_icon);
    // Three requests for two applications: Terminal pushed Editor out of the cache, so returning
    // to Editor had to ask again.
    EXPECT_EQ(workspace.icon_requests, (std::vector<std::string>{"Editor", "Terminal", "Editor"}));
}

TEST_F(FrontmostAppFixture, AMissingIconIsCachedToo) {
    // Two ways to have no icon: the workspace returns none, or it returns an empty string.
    workspace.icons = {{"", std::nullopt}, {"Blank", std::string()}};
    workspace.bring_to_front("No Identifier", "");
    EXPECT_EQ(frontmost_app(workspace, cache), (FrontApp{"No Identifier", "", std::nullopt}));
    // An empty identifier is a valid cache key. The second call must hit the entry stored under
    // "", not take it for an empty cache.
    EXPECT_EQ(frontmost_app(workspace, cache), (FrontApp{"No Identifier", "", std::nullopt}));
    EXPECT_EQ(workspace.icon_requests, std::vector<std::string>{""});

    // Zero PNG bytes are no icon.
    workspace.bring_to_front("Blank", "Blank");
    EXPECT_EQ(frontmost_app(workspace, cache)->icon, std::nullopt);
    // Checked with ASSERT because the next line dereferences the optional.
    ASSERT_TRUE(cache.get().has_value());
    EXPECT_EQ(cache.get()->bundle_id, "Blank");
}

TEST_F(FrontmostAppFixture, NothingInFrontLeavesTheCacheAlone) {
    workspace.icons = {{"Editor", "ed"}};
    workspace.bring_to_front("Text Editor", "Editor");
    (void)frontmost_app(workspace, cache);
    workspace.front.reset();
    EXPECT_EQ(frontmost_app(workspace, cache), std::nullopt);
    // The entry for Editor stays, even though the lookup itself returned nothing.
    EXPECT_EQ(cache.get()->bundle_id, "Editor");
}

}  // namespace
}  // namespace quillet::dictation
