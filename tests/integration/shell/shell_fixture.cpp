/*
 * Starts a real shell on an embedded test page and lets a test drive that page and wait for what
 * it says. A step goes out as a "test:do" event, the page's script carries it out and invokes
 * "report", and the command handler appends the result to m_reports, where wait_report looks for
 * it. Callbacks get their turn while run_until pumps the default main context, so waiting and
 * progress are the same thing. Records pile up for the whole test unless the test clears them. The
 * handlers have to be in place before a page opens, and at the end the answering threads are
 * joined before the shell goes.
 */
#include "shell_fixture.h"

#include <glib.h>

#include <array>

#include "core/embedded_files.h"

namespace quillet::test {

using namespace std::string_literals;

// The `s` suffix builds the string from the literal's full length; a plain C string would end at
// the NUL and lose the final dot. The page spells the same text as HOSTILE and sends it in its
// "ready" report, so a change here needs the same change there.
const std::string HOSTILE_TEXT =
    "quote\" apostrophe' backslash\\ \\u0041 slash/ </script> ${x} `tick` \n\r\t "
    "\xE2\x80\xA8 \xE2\x80\xA9 \xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xF0\x9F\x98\x80 nul:\0."s;

namespace {

// The page under test. No charset is declared: the scheme's content type must carry it.
constexpr std::string_view TEST_PAGE = R"HTML(<!doctype html>
<html><head><title>bridge test</title><script src="helper.js"></script></head>
<body style="margin:0">
<a id="blank" href="https://example.invalid/blank" target="_blank"
   style="display:block;position:fixed;left:0;top:0;width:200px;height:40px">blank</a>
<a id="plain" href="https://example.invalid/plain"
   style="display:block;position:fixed;left:0;top:60px;width:200px;height:40px">plain</a>
<a id="mail" href="mailto:someone@example.invalid"
   style="display:block;position:fixed;left:0;top:120px;width:200px;height:40px">mail</a>
<div style="position:fixed;right:0;bottom:0;width:20px;height:20px;background:#00ff00"></div>
<script>
const q = window.quillet;
const me = new URLSearchParams(location.search).get('name');
const report = (what, value) => q.invoke('report', {what, value: value === undefined ? null : value});
const outcome = (promise) => promise.then((value) => ({ok: true, value}), (error) => ({ok: false, error}));
// Built from pieces so the page source itself holds no closing script tag.
const HOSTILE = "quote\" apostrophe' backslash\\ \\u0041 slash/ <" + "/script> ${x} `tick` \n\r\t " +
    "\u2028 \u2029 한국어 😀 nul:\u0000.";

q.listen('test:do', async (step) => {
  if (step.to && step.to !== me) return;
  switch (step.action) {
  case 'invoke':
    report('invoked', await outcome(step.without_args ? q.invoke(step.command) : q.invoke(step.command, step.args)));
    break;
  case 'emit':
    report('emitted', await outcome(q.emit(step.event, step.payload)));
    break;
  case 'listen':
    q.listen(step.event, (payload) => report('heard', {event: step.event, payload}));
    report('listening', step.event);
    break;
  case 'version':
    report('version', await outcome(q.app.version()));
    break;
  case 'permission':
    report('permission', await outcome(q.permissions.request(step.kind)));
    break;
  case 'hide':
    report('hid', await outcome(q.window.hide()));
    break;
  case 'set_size':
    report('sized', await outcome(q.window.setSize(step.width, step.height)));
    break;
  case 'watch_moves':
    q.window.onMoved((position) => report('moved', position));
    report('watching', null);
    break;
  case 'fetch':
    report('fetched', await outcome(fetch(step.path).then(async (r) =>
        ({status: r.status, type: r.headers.get('content-type'), text: await r.text()}))));
    break;
  case 'store':
    localStorage.setItem(step.key, step.value);
    report('stored', null);
    break;
  case 'load':
    report('loaded', localStorage.getItem(step.key));
    break;
  }
});

document.addEventListener('mousedown', (event) => report('pressed', event.button));

report('ready', {
  platform: q.platform,
  members: Object.keys(q).sort(),
  window_members: Object.keys(q.window).sort(),
  hostile: HOSTILE,
  helper: window.helperLoaded === true,
});
</script>
</body></html>
)HTML";

// Loaded by a relative address in the page's head, so it runs before the inline script, which
// reports the flag as `helper`.
constexpr std::string_view HELPER_SCRIPT = "window.helperLoaded = true;\n";
// The Korean text comes out right in a fetch only if it is decoded as UTF-8.
constexpr std::string_view DATA_JSON = R"({"served": "데이터"})";

// Names start with "ui/" although pages are addressed without it: "index.html" in a page address
// finds "ui/index.html". Static storage keeps the table alive for every shell a test starts.
const std::array<EmbeddedFile, 3> TEST_FILES{
    EmbeddedFile{"ui/index.html", TEST_PAGE},
    EmbeddedFile{"ui/helper.js", HELPER_SCRIPT},
    EmbeddedFile{"ui/data.json", DATA_JSON},
};

}  // namespace

// Pumps the context from the calling thread. `done` is called before each wait and once more at
// the end, so it must bear being called repeatedly.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    bool expired = false;
    // The timer writes to a local variable, so it must be gone before this function returns.
    guint timer = g_timeout_add(
        static_cast<guint>(limit.count()),
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            // The timer removes itself once it has fired, which is why the code below removes it
            // only when it has not.
            return G_SOURCE_REMOVE;
        },
        &expired);
    // Sleeps until some source is ready. A condition that changes without waking the context goes
    // unnoticed until the next event or the limit, so polling outside state needs an extra timer.
    while (!done() && !expired)
        g_main_context_iteration(nullptr, TRUE);
    if (!expired)
        g_source_remove(timer);
    // Asked again rather than returning !expired, so a condition that comes true just as the limit
    // passes still counts.
    return done();
}

void ShellFixture::SetUp() {
    start_shell();
}

// Kept apart from SetUp so a test can drop its shell and start a second one on the same fixture.
void ShellFixture::start_shell() {
    // The callbacks hold `this`, so the shell must not outlive the fixture.
    m_shell = std::make_unique<platform::linux_desktop::GtkShell>(
        TEST_FILES, [this](std::string url) { m_opened_links.push_back(std::move(url)); });
    m_shell->set_close_request_handler(
        [this](const std::string& label) { m_close_requests.push_back(label); });
    // Answers in the same call, except for "later" and "hold". Commands without a branch get an
    // error, so the page's promise settles instead of waiting for ever.
    m_shell->set_command_handler(
        [this](platform::CommandRequest request, platform::CommandReply reply) {
            m_requests.push_back(request);
            const auto& args = request.args;
            if (request.command == "report") {
                // Missing keys become an empty name or null instead of throwing inside the
                // handler.
                m_reports.push_back(Report{request.window_label, args.value("what", ""),
                                           args.value("value", json::Json())});
                reply(json::Json(nullptr));
            } else if (request.command == "echo") {
                reply(args);
            } else if (request.command == "fail") {
                // The text is wrapped around an inner cause so a test can check that only the
                // outer text reaches the page.
                reply(Error(args.value("text", ""), Error("a cause the page must not see")));
            } else if (request.command == "later") {
                // Answered from another thread, as asynchronous commands are.
                m_repliers.emplace_back([reply, args] { reply(args); });
            } else if (request.command == "hold") {
                m_held_replies.push_back(std::move(reply));
            } else if (request.command == "app:version") {
                reply(json::Json("0.9.15"));
            } else if (request.command == "permissions:request") {
                reply(json::Json(true));
            } else {
                reply(Error("unknown command " + request.command));
            }
        });
}

void ShellFixture::TearDown() {
    // Joined first, so no thread is still calling a reply while the shell is being destroyed.
    for (auto& replier : m_repliers)
        replier.join();
    m_shell.reset();
    // Let queued answers for the gone shell run (and be dropped) now rather than in the next test.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

platform::WindowSpec ShellFixture::page_spec(const std::string& name) const {
    platform::WindowSpec desc;
    desc.label = name;
    // The page compares this name with a step's `to`, while reports are filed under the window
    // label. The two must stay equal, or steps and reports would no longer belong together.
    desc.page = "index.html?name=" + name;
    desc.title = "page " + name;
    desc.size = {320, 240};
    return desc;
}

// Works for hidden windows too, as the page loads without being shown. A failed ASSERT leaves only
// this function; the calling test goes on. Before a label is opened a second time m_reports must
// be cleared, or the old "ready" satisfies the wait at once.
void ShellFixture::open_page(const platform::WindowSpec& desc) {
    auto created = m_shell->create_window(desc);
    ASSERT_TRUE(created.has_value()) << created.error().to_string();
    ASSERT_TRUE(wait_report(desc.label, "ready")) << "page " << desc.label << " never got ready";
}

// The event goes to every page and each page drops steps addressed to another. Call it after
// open_page, when the page is known to be listening.
void ShellFixture::step(const std::string& to, json::Json step) {
    if (!to.empty())
        step["to"] = to;
    auto emitted = m_shell->emit("test:do", step);
    ASSERT_TRUE(emitted.has_value()) << emitted.error().to_string();
}

std::optional<Report> ShellFixture::wait_report(const std::string& label, const std::string& what,
                                                size_t skip) {
    std::optional<Report> found;
    run_until([&] {
        size_t seen = 0;
        for (const auto& report : m_reports) {
            // `seen` grows only for matching reports, because && stops before it otherwise. With
            // skip 1 the first match compares 0 with 1 and moves on, and the second compares 1
            // with 1 and is taken.
            if (report.label == label && report.what == what && seen++ == skip) {
                found = report;
                return true;
            }
        }
        return false;
    });
    // Empty when the limit passed without such a report. It is a copy, so later reports that make
    // the vector grow do not affect it.
    return found;
}

// Counts what has arrived so far without pumping the context, so wait for something first.
size_t ShellFixture::count_reports(const std::string& label, const std::string& what) const {
    size_t count = 0;
    for (const auto& report : m_reports)
        count += report.label == label && report.what == what;
    return count;
}

std::vector<platform::CommandRequest> ShellFixture::requests_named(
    const std::string& command) const {
    std::vector<platform::CommandRequest> found;
    for (const auto& request : m_requests) {
        if (request.command == command)
            found.push_back(request);
    }
    return found;
}

}  // namespace quillet::test
