// The page bridge with the real shell, web views and web processes.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell_fixture.h"

namespace quillet::test {
namespace {

using json::Json;

// Exercises the bridge between page scripts and native code inside real web views. A test opens a
// page, sends it an action with step, and the page carries it out and reports the outcome through
// the bridge's own "report" command, which wait_report picks up by page label, report name and a
// position counted from zero. Native results are read from the recorded requests and the held
// replies. Since everything crosses processes, a test waits for the report of one step before
// relying on its effect in the next.
class Bridge : public ShellFixture {};

TEST_F(Bridge, PageSeesTheBridgeAndItsOwnFiles) {
    open_page(page_spec("a"));
    auto ready = wait_report("a", "ready");
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->value["platform"], "linux");
    // The list is compared whole, so a member added to or removed from the bridge must be changed
    // here too.
    EXPECT_EQ(ready->value["members"],
              Json::parse(R"(["app","emit","invoke","listen","permissions","platform","window"])"));
    EXPECT_EQ(ready->value["window_members"], Json::parse(R"(["hide","onMoved","setSize"])"));
    EXPECT_EQ(ready->value["helper"], true) << "helper.js was not served as a script";

    step("a", {{"action", "fetch"}, {"path", "data.json"}});
    auto data = wait_report("a", "fetched");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->value["ok"], true) << data->value.dump();
    EXPECT_EQ(data->value["value"]["type"], "application/json; charset=utf-8");
    EXPECT_EQ(data->value["value"]["text"], R"({"served": "데이터"})");

    step("a", {{"action", "fetch"}, {"path", "missing.js"}});
    // Position 1 is the second "fetched" report; 0 was the answer for data.json.
    auto missing = wait_report("a", "fetched", 1);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->value["ok"], false) << missing->value.dump();
}

TEST_F(Bridge, InvokeRoundTrip) {
    open_page(page_spec("a"));
    // Mixes an integer, a fraction, null, a boolean and nesting, so that a type changed on the way
    // would show in the comparison.
    const Json args = {
        {"text", HOSTILE_TEXT}, {"n", 5}, {"nested", {{"list", {1, 2.5, nullptr, true}}}}};

    step("a", {{"action", "invoke"}, {"command", "echo"}, {"args", args}});
    auto echoed = wait_report("a", "invoked");
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->value, Json({{"ok", true}, {"value", args}}));
    auto echo_requests = requests_named("echo");
    ASSERT_EQ(echo_requests.size(), 1u);
    EXPECT_EQ(echo_requests[0].window_label, "a");
    // Checked apart from the answer: the arguments must already be right when they reach the
    // handler, not only after the trip back.
    EXPECT_EQ(echo_requests[0].args, args);

    // An error rejects with its outermost text only, byte for byte.
    step("a", {{"action", "invoke"},
               {"command", "fail"},
               {"args", {{"text", "연결 실패: " + HOSTILE_TEXT}}}});
    auto failed = wait_report("a", "invoked", 1);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->value, Json({{"ok", false}, {"error", "연결 실패: " + HOSTILE_TEXT}}));

    // Missing args arrive as an empty object.
    step("a", {{"action", "invoke"}, {"command", "echo"}, {"without_args", true}});
    auto bare = wait_report("a", "invoked", 2);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->value, Json({{"ok", true}, {"value", Json::object()}}));

    // Args that are not an object never reach the handler.
    step("a", {{"action", "invoke"}, {"command", "echo"}, {"args", {1, 2}}});
    auto refused = wait_report("a", "invoked", 3);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->value,
              Json({{"ok", false},
                    {"error", "invalid args for command echo: expected an object, got array"}}));
    // The two are the first call and the one without args; the refused array added none.
    EXPECT_EQ(requests_named("echo").size(), 2u);

    // An answer from another thread.
    step("a", {{"action", "invoke"}, {"command", "later"}, {"args", {{"text", HOSTILE_TEXT}}}});
    // The answer has to find its way back to the page although it is given outside the main
    // thread.
    auto later = wait_report("a", "invoked", 4);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->value, Json({{"ok", true}, {"value", {{"text", HOSTILE_TEXT}}}}));
}

TEST_F(Bridge, LateAnswersNeverReachALaterPage) {
    open_page(page_spec("a"));
    step("a", {{"action", "invoke"}, {"command", "hold"}});
    // The reload may only come once the first request is pending, or there would be no late answer
    // to test.
    ASSERT_TRUE(run_until([&] { return m_held_replies.size() == 1; }));

    // The reloaded page numbers its requests afresh: its "hold" has the same id as the old one.
    webkit_web_view_reload(m_shell->web_view("a"));
    // Waits for the second "ready", which comes from the reloaded page; a step sent sooner could
    // still reach the old one.
    ASSERT_TRUE(wait_report("a", "ready", 1));
    step("a", {{"action", "invoke"}, {"command", "hold"}});
    ASSERT_TRUE(run_until([&] { return m_held_replies.size() == 2; }));

    // The old reply goes first on purpose. If it were matched by id alone, it would settle the new
    // page's promise and the first "invoked" report would carry the wrong text.
    m_held_replies[0](Json("for the old page"));
    m_held_replies[1](Json("for the new page"));
    auto settled = wait_report("a", "invoked");
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->value, Json({{"ok", true}, {"value", "for the new page"}}));

    // Once the shell is gone, an answer from any thread is dropped.
    step("a", {{"action", "invoke"}, {"command", "hold"}});
    ASSERT_TRUE(run_until([&] { return m_held_replies.size() == 3; }));
    // A copy of the reply, called after the shell that issued it has been destroyed.
    auto last = m_held_replies[2];
    m_shell.reset();
    // Joining at once ensures the answer has been given before the loop below runs.
    std::thread([&] { last(Json("nobody is listening")); }).join();
    // Runs whatever the answer may have queued on the main loop while no shell exists, so that a
    // use of the destroyed shell would happen here.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    start_shell();
}

TEST_F(Bridge, HostileTextSurvivesBothWays) {
    open_page(page_spec("a"));
    // Page to native: a literal in the page's own source.
    auto ready = wait_report("a", "ready");
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->value["hostile"], HOSTILE_TEXT);

    // Native to page and back: as an event payload, alone and inside an object.
    step("a", {{"action", "listen"}, {"event", "hostile"}});
    // An event emitted before the page listens would be missed, so the listener must be confirmed
    // first.
    ASSERT_TRUE(wait_report("a", "listening"));
    ASSERT_TRUE(m_shell->emit("hostile", HOSTILE_TEXT).has_value());
    // Here the text is both a key and an array element, so keys are covered as well as values.
    ASSERT_TRUE(m_shell->emit("hostile", Json{{HOSTILE_TEXT, {HOSTILE_TEXT}}}).has_value());
    auto plain = wait_report("a", "heard");
    auto nested = wait_report("a", "heard", 1);
    ASSERT_TRUE(plain && nested);
    EXPECT_EQ(plain->value["payload"], HOSTILE_TEXT);
    EXPECT_EQ(nested->value["payload"], Json({{HOSTILE_TEXT, {HOSTILE_TEXT}}}));
    // The page is intact: it still answers.
    EXPECT_EQ(count_reports("a", "ready"), 1u);
}

TEST_F(Bridge, EventsReachEveryPage) {
    open_page(page_spec("a"));
    open_page(page_spec("b"));
    // The empty label addresses all open pages, as the two waits below confirm.
    step("", {{"action", "listen"}, {"event", "settings_changed"}});
    ASSERT_TRUE(wait_report("a", "listening"));
    ASSERT_TRUE(wait_report("b", "listening"));

    // From the native side, from any thread.
    const Json payload = {{"show_indicator", false}, {"indicator_opacity", 55}};
    // Written by the thread and read only after join, so it needs no lock.
    bool emitted_from_thread = false;
    std::thread emitter(
        [&] { emitted_from_thread = m_shell->emit("settings_changed", payload).has_value(); });
    emitter.join();
    EXPECT_TRUE(emitted_from_thread);
    for (auto label : {"a", "b"}) {
        auto heard = wait_report(label, "heard");
        ASSERT_TRUE(heard) << label;
        EXPECT_EQ(heard->value, Json({{"event", "settings_changed"}, {"payload", payload}}));
    }

    // From a page: every page hears it, the sender included; the promise resolves with null.
    step("a", {{"action", "emit"}, {"event", "settings_changed"}, {"payload", HOSTILE_TEXT}});
    auto emitted = wait_report("a", "emitted");
    ASSERT_TRUE(emitted);
    EXPECT_EQ(emitted->value, Json({{"ok", true}, {"value", nullptr}}));
    for (auto label : {"a", "b"}) {
        // Position 1 is this page's second event; position 0 was the native one.
        auto heard = wait_report(label, "heard", 1);
        ASSERT_TRUE(heard) << label;
        EXPECT_EQ(heard->value["payload"], HOSTILE_TEXT);
    }
    // The handler never sees the shell's own commands.
    for (const auto& request : m_requests)
        EXPECT_EQ(request.command, "report");

    // The shell's own event names cannot be faked by a page.
    step(
        "b",
        {{"action", "emit"}, {"event", "quillet:window_moved"}, {"payload", {{"x", 1}, {"y", 2}}}});
    // The refusal comes back as a rejected promise that names the event.
    auto reserved = wait_report("b", "emitted");
    ASSERT_TRUE(reserved);
    EXPECT_EQ(reserved->value,
              Json({{"ok", false}, {"error", "event \"quillet:window_moved\" is reserved"}}));
}

TEST_F(Bridge, VersionAndPermissionsGoToTheHandler) {
    open_page(page_spec("a"));
    step("a", {{"action", "version"}});
    auto version = wait_report("a", "version");
    ASSERT_TRUE(version);
    // The version is the handler's answer, passed on as it is; the request recorded below shows
    // that the handler was asked.
    EXPECT_EQ(version->value, Json({{"ok", true}, {"value", "0.9.15"}}));
    auto version_requests = requests_named("app:version");
    ASSERT_EQ(version_requests.size(), 1u);
    EXPECT_EQ(version_requests[0].args, Json::object());
    EXPECT_EQ(version_requests[0].window_label, "a");

    step("a", {{"action", "permission"}, {"kind", "microphone"}});
    auto permission = wait_report("a", "permission");
    ASSERT_TRUE(permission);
    EXPECT_EQ(permission->value, Json({{"ok", true}, {"value", true}}));
    auto permission_requests = requests_named("permissions:request");
    ASSERT_EQ(permission_requests.size(), 1u);
    // The kind chosen by the page reaches the handler inside an args object, not as a bare string.
    EXPECT_EQ(permission_requests[0].args, Json({{"kind", "microphone"}}));
}

TEST_F(Bridge, PagesOfOtherSchemesCannotInvoke) {
    open_page(page_spec("a"));
    WebKitWebView* view = m_shell->web_view("a");
    ASSERT_NE(view, nullptr);
    // The shell never lets a view leave its scheme; get past that to test the second guard.
    const guint decide_policy = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    // Each pass finds a handler that is not yet blocked and blocks it, so the search comes up
    // empty in the end. Without the "unblocked" condition it would find the same handler forever.
    while (gulong handler = g_signal_handler_find(
               view, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED),
               decide_policy, 0, nullptr, nullptr, nullptr))
        g_signal_handler_block(view, handler);
    // Counted after the application's own page has been opened, since that page may already have
    // sent reports.
    const auto requests_before = m_requests.size();
    // The content is given here and the address only sets the page's origin, so no server has to
    // answer on that port.
    webkit_web_view_load_html(view, R"HTML(<!doctype html><meta charset="utf-8"><script>
      // Straight to the channel, then through the bridge; they are handled in this order.
      window.webkit.messageHandlers.quillet.postMessage(
          JSON.stringify({id: 1, command: 'report', args: {what: 'direct'}}));
      window.quillet.invoke('report', {what: 'foreign'}).then(
          () => { document.title = 'resolved'; },
          (error) => { document.title = 'rejected: ' + error; });
    </script>)HTML",
                              "http://127.0.0.1:9/foreign.html");
    // Both "resolved" and "rejected: ..." begin with "re", so either outcome ends the wait and the
    // check below tells them apart. The title may be null until the script sets it.
    ASSERT_TRUE(run_until([&] {
        const char* title = webkit_web_view_get_title(view);
        return title && std::string_view(title).starts_with("re");
    }));
    EXPECT_STREQ(webkit_web_view_get_title(view),
                 "rejected: commands are accepted only from the application's own pages");
    // The direct message was posted before the invoke, so it has been handled by the time the
    // rejection shows. An unchanged count therefore proves that neither reached the handler.
    EXPECT_EQ(m_requests.size(), requests_before);
}

}  // namespace
}  // namespace quillet::test
