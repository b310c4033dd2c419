/*
 * Runs the application's windows and web pages on the GLib main loop. GtkShell is a thin front
 * that finds a window by label and turns an unknown label into an error, while ShellCore owns the
 * windows, the shared web context and the loop. A page request is either answered here or passed
 * to the command handler, and its reply returns through the main loop to the page that asked.
 * Events take the same queue to every window. Window state is touched on the main thread; other
 * threads reach it by posting closures.
 */
#include "platform/linux/gtk_shell.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <utility>

#include "platform/linux/app_scheme.h"
#include "platform/linux/bridge_protocol.h"
#include "platform/linux/gobject_owner.h"
#include "platform/linux/web_data_folders.h"
#include "platform/linux/webview_window.h"

namespace quillet::platform::linux_desktop {

namespace {

// Queues a closure on the default main context. Safe from any thread; always runs later, never
// inside the caller, so callers on the main thread see no re-entry.
void post_to_main(std::function<void()> task) {
    using Task = std::function<void()>;
    // The source owns the heap copy, and its destroy callback deletes it after the single run.
    // G_PRIORITY_DEFAULT ranks above the usual idle priority, so a busy interface does not hold
    // tasks back. The callbacks are noexcept because an exception must not unwind through GLib's C
    // frames; one thrown by a task ends the process.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) noexcept -> gboolean {
            (*static_cast<Task*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Task(std::move(task)), [](gpointer data) noexcept { delete static_cast<Task*>(data); });
}

std::string no_window(std::string_view label) {
    return "no window labelled \"" + std::string(label) + "\"";
}

}  // namespace

// Everything the shell owns. Answers and events posted from other threads hold it weakly, so
// whatever arrives after the shell is gone is dropped.
class ShellCore final : public WebviewWindow::Host, public std::enable_shared_from_this<ShellCore> {
  public:
    ShellCore(std::span<const EmbeddedFile> files,
              std::function<void(std::string url)> open_external_link)
        : m_files(std::make_shared<const AppFiles>(files)),
          m_open_external_link(std::move(open_external_link)),
          m_loop(g_main_loop_new(nullptr, FALSE)) {}

    ~ShellCore() {
        // Windows first: their views hold the context.
        m_windows.clear();
        m_context.reset();
        m_data_manager.reset();
        g_main_loop_unref(m_loop);
    }

    // Builds the context on first use and returns the same one until the last window is released.
    // The returned pointer is borrowed.
    ErrorOr<WebKitWebContext*> context() {
        if (m_context)
            return m_context.get();
        auto folders = web_data_folders_from_environment();
        m_data_manager.reset(webkit_website_data_manager_new(
            "base-data-directory", folders.data.c_str(), "base-cache-directory",
            folders.cache.c_str(), nullptr));
        if (!m_data_manager)
            return Error("webkit_website_data_manager_new failed");
        m_context.reset(webkit_web_context_new_with_website_data_manager(m_data_manager.get()));
        if (!m_context)
            return Error("webkit_web_context_new_with_website_data_manager failed");
        // The pages are a few kilobytes served from memory: no page or object cache is worth its
        // memory.
        webkit_web_context_set_cache_model(m_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        // Registration belongs to a context, so each rebuilt one needs it again; the files are
        // shared and outlive any single context.
        register_app_scheme(m_context.get(), m_files);
        return m_context.get();
    }

    WebviewWindow* find(std::string_view label) const {
        auto found = m_windows.find(label);
        return found == m_windows.end() ? nullptr : found->second.get();
    }

    // Like find(), but with an error for an unknown label, so callers can use TRY and then
    // dereference without a null check.
    ErrorOr<WebviewWindow*> require(std::string_view label) const {
        if (auto* window = find(label))
            return window;
        return Error(no_window(label));
    }

    // The window enters the maps only after it was created, so a failure leaves the label free for
    // another attempt.
    ErrorOr<void> create_window(const WindowSpec& desc) {
        if (desc.label.empty())
            return Error("cannot create a window without a label");
        if (find(desc.label))
            return Error("a window labelled \"" + desc.label + "\" already exists");
        auto* context = TRY(this->context());
        auto window = TRY(WebviewWindow::create(*this, context, desc));
        m_windows.emplace(desc.label, std::move(window));
        // The counter is shared by all labels and starts at 1. If "main" gets 1, another window 2,
        // and "main" is then released and created again, it gets 3, and answers meant for 1 no
        // longer match.
        m_incarnations.insert_or_assign(desc.label, ++m_windows_created);
        return {};
    }

    // Erasing the entry destroys the window, so pointers from find() are invalid afterwards. The
    // incarnation number stays recorded until the label is used again.
    ErrorOr<void> release_window(std::string_view label) {
        auto found = m_windows.find(label);
        if (found == m_windows.end())
            return Error(no_window(label));
        m_windows.erase(found);
        if (m_windows.empty()) {
            // Without a context nothing keeps the web or network process alive; the next window
            // builds a new one.
            m_context.reset();
            m_data_manager.reset();
        }
        return {};
    }

    // Which window of `label` this is: a window created again after a release starts its page
    // generations from the beginning, so answers carry both.
    std::uint64_t incarnation(std::string_view label) const {
        auto found = m_incarnations.find(label);
        // Numbers begin at 1, so 0 means that the label never had a window.
        return found == m_incarnations.end() ? 0 : found->second;
    }

    // Hands an event to every page, after whatever was queued before it.
    void broadcast_later(std::string message) {
        // Holding a weak pointer keeps a queued event from prolonging the shell's life.
        post_to_main([weak = weak_from_this(), message = std::move(message)] {
            if (auto core = weak.lock())
                core->broadcast(message);
        });
    }

    void broadcast(const std::string& message) {
        for (auto& [label, window] : m_windows)
            window->deliver(message);
    }

    // Settles request `id` of the page now in `label`'s window; any thread, at most once.
    CommandReply reply_for(const WebviewWindow& window, std::int64_t id) {
        // Label, incarnation and generation are captured now, while the asking page is still the
        // one shown. A pointer to the window would dangle if it were released before the answer
        // arrives.
        return [weak = weak_from_this(), label = window.label(),
                incarnation = incarnation(window.label()), generation = window.page_generation(),
                id](ErrorOr<json::OrderedJson> outcome) {
            // The message is built on the answering thread; looking up the window waits for the
            // main thread, which owns the map.
            post_to_main(
                [weak, label, incarnation, generation, id, message = reply_message(id, outcome)] {
                    auto core = weak.lock();
                    if (!core)
                        return;
                    auto* target = core->find(label);
                    // Gone, or showing another page since: the promise went with the old page.
                    if (target && core->incarnation(label) == incarnation &&
                        target->page_generation() == generation)
                        target->deliver(message);
                });
        };
    }

    // Emit, hide and resize are handled here and never reach the command handler. The reply
    // travels through the main queue even for these, so the page is not called back from inside
    // its own request.
    void on_page_request(WebviewWindow& window, PageRequest request) override {
        auto reply = reply_for(window, request.id);
        if (request.command == COMMAND_EMIT) {
            // page_emit queues the broadcast before the reply is queued, so the sending page
            // receives its own event before its promise settles.
            reply(page_emit(request.args));
            return;
        }
        if (request.command == COMMAND_WINDOW_HIDE) {
            window.hide();
            reply(json::OrderedJson(nullptr));
            return;
        }
        if (request.command == COMMAND_WINDOW_SET_SIZE) {
            reply(page_set_size(window, request.args));
            return;
        }
        // Answering with an error keeps the page's promise from staying open.
        if (!m_command_handler) {
            reply(Error("no handler for command " + request.command));
            return;
        }
        m_command_handler(
            CommandRequest{window.label(), std::move(request.command), std::move(request.args),
                           std::move(request.duplicates_in_args)},
            std::move(reply));
    }

    void on_close_request(const std::string& label) override {
        if (m_close_handler)
            m_close_handler(label);
    }

    void on_external_link(std::string url) override {
        if (m_open_external_link)
            m_open_external_link(std::move(url));
    }

    // A missing `payload` is sent as null, while a missing or non-string `event` is an error. The
    // result tells the page that the event was queued, not that it was delivered.
    ErrorOr<json::OrderedJson> page_emit(const json::Json& args) {
        auto field = args.find("event");
        if (field == args.end())
            return Error("invalid args for command " + std::string(COMMAND_EMIT) +
                         ": missing `event`");
        auto event = TRY(json::as_string(*field, "event"));
        // The check applies to events from pages; GtkShell::emit does not pass through here.
        if (event.starts_with(RESERVED_EVENT_PREFIX))
            return Error("event \"" + event + "\" is reserved");
        auto payload = args.find("payload");
        auto message =
            TRY(event_message(event, payload == args.end() ? json::OrderedJson(nullptr) : json::OrderedJson(*payload)));
        broadcast_later(std::move(message));
        return json::OrderedJson(nullptr);
    }

    ErrorOr<json::OrderedJson> page_set_size(WebviewWindow& window, const json::Json& args) {
        auto dimension = [&](const char* name) -> ErrorOr<int> {
            auto field = args.find(name);
            if (field == args.end())
                return Error("invalid args for command " + std::string(COMMAND_WINDOW_SET_SIZE) +
                             ": missing `" + name + "`");
            // The bounds are checked before narrowing, so the cast to int cannot lose digits.
            return static_cast<int>(TRY(json::as_integer(*field, name, 1, 32767)));
        };
        // Braced initialisers run left to right, so when both fields are missing the error names
        // `width`.
        Size size{TRY(dimension("width")), TRY(dimension("height"))};
        window.resize(size);
        return json::OrderedJson(nullptr);
    }

    std::shared_ptr<const AppFiles> m_files;
    std::function<void(std::string url)> m_open_external_link;
    OwnedObject<WebKitWebsiteDataManager> m_data_manager;
    OwnedObject<WebKitWebContext> m_context;
    // std::less<> allows lookup by string_view without building a string.
    std::map<std::string, std::unique_ptr<WebviewWindow>, std::less<>> m_windows;
    std::map<std::string, std::uint64_t, std::less<>> m_incarnations;
    std::uint64_t m_windows_created = 0;
    CommandHandler m_command_handler;
    std::function<void(const std::string&)> m_close_handler;
    // Owned as a raw pointer and released in the destructor.
    GMainLoop* m_loop;
    bool m_quit_pending = false;  // main thread only
    // Atomic because quit() stores it on the calling thread, while run_main_loop() reads it on the
    // main thread.
    std::atomic<int> m_exit_code = 0;
};

// The core must be held by a shared_ptr, because weak_from_this() gives an empty pointer otherwise
// and every reply and event would be dropped.
GtkShell::GtkShell(std::span<const EmbeddedFile> files,
                   std::function<void(std::string url)> open_external_link)
    : m_core(std::make_shared<ShellCore>(files, std::move(open_external_link))) {}

GtkShell::~GtkShell() = default;

// A quit handled before the loop started has left m_quit_pending set; g_main_loop_run would then
// wait for a stop that has already passed. Clearing the flag lets a later call run normally.
int GtkShell::run_main_loop() {
    if (m_core->m_quit_pending)
        m_core->m_quit_pending = false;
    else
        g_main_loop_run(m_core->m_loop);
    return m_core->m_exit_code.load();
}

// The code is stored at once and the stop follows later, so after quit(1) and quit(2) before the
// loop ends, run_main_loop() returns 2.
ErrorOr<void> GtkShell::quit(int exit_code) {
    m_core->m_exit_code = exit_code;
    // Queued behind whatever was handed to the main thread before, which still runs.
    post_to_main([weak = std::weak_ptr<ShellCore>(m_core)] {
        auto core = weak.lock();
        if (!core)
            return;
        if (g_main_loop_is_running(core->m_loop))
            g_main_loop_quit(core->m_loop);
        else
            core->m_quit_pending = true;  // the next run ends at once
    });
    return {};
}

ErrorOr<void> GtkShell::run_on_main(std::function<void()> task) {
    // Calling an empty function would throw inside the noexcept callback and end the process, so
    // it is refused here.
    if (!task)
        return Error("run_on_main: no task given");
    post_to_main(std::move(task));
    return {};
}

// The handler is a plain member that page requests read on the main thread, so it must not be
// replaced from another thread while requests arrive.
void GtkShell::set_command_handler(CommandHandler handler) {
    m_core->m_command_handler = std::move(handler);
}

void GtkShell::set_close_request_handler(std::function<void(const std::string& label)> handler) {
    m_core->m_close_handler = std::move(handler);
}

ErrorOr<void> GtkShell::create_window(const WindowSpec& desc) {
    auto created = m_core->create_window(desc);
    if (created.is_error())
        return Error("cannot create window \"" + desc.label + "\"", created.release_error());
    return {};
}

ErrorOr<void> GtkShell::release_window(std::string_view label) {
    return m_core->release_window(label);
}

bool GtkShell::has_window(std::string_view label) const {
    return m_core->find(label) != nullptr;
}

// As in the methods below, TRY returns the error for an unknown label before the window is
// dereferenced.
ErrorOr<void> GtkShell::show_window(std::string_view label) {
    TRY(m_core->require(label))->show();
    return {};
}

ErrorOr<void> GtkShell::hide_window(std::string_view label) {
    TRY(m_core->require(label))->hide();
    return {};
}

ErrorOr<void> GtkShell::focus_window(std::string_view label) {
    TRY(m_core->require(label))->focus();
    return {};
}

ErrorOr<void> GtkShell::unminimize_window(std::string_view label) {
    TRY(m_core->require(label))->unminimize();
    return {};
}

ErrorOr<bool> GtkShell::is_window_visible(std::string_view label) const {
    return TRY(m_core->require(label))->is_visible();
}

ErrorOr<Point> GtkShell::window_position(std::string_view label) const {
    return TRY(m_core->require(label))->position();
}

ErrorOr<void> GtkShell::set_window_position(std::string_view label, Point position) {
    TRY(m_core->require(label))->move(position);
    return {};
}

ErrorOr<void> GtkShell::set_window_size(std::string_view label, Size size) {
    auto* window = TRY(m_core->require(label));
    // The label is checked first, so an unknown window is reported even if the size is invalid
    // too. Zero and negative sizes are refused; unlike requests from pages, no upper bound applies
    // here.
    if (size.width <= 0 || size.height <= 0)
        return Error("invalid size " + std::to_string(size.width) + "x" +
                     std::to_string(size.height) + " for window \"" + std::string(label) + "\"");
    window->resize(size);
    return {};
}

ErrorOr<Size> GtkShell::window_outer_size(std::string_view label) const {
    return TRY(m_core->require(label))->outer_size();
}

ErrorOr<MonitorInfo> GtkShell::window_monitor(std::string_view label) const {
    return TRY(m_core->require(label))->monitor();
}

ErrorOr<void> GtkShell::begin_drag(std::string_view label) {
    return TRY(m_core->require(label))->begin_drag();
}

// Does nothing while no window labelled "main" exists.
void GtkShell::activate_application() {
    if (auto* main_window = m_core->find("main"))
        main_window->focus();
}

// The message is built before posting, so a later change to `payload` does not affect it, and a
// message that cannot be built is reported to the caller. Success means queued; windows that exist
// when the task runs receive it.
ErrorOr<void> GtkShell::emit(std::string_view event, const json::OrderedJson& payload) {
    m_core->broadcast_later(TRY(event_message(event, payload)));
    return {};
}

// Returns null for an unknown label instead of an error. The pointer is borrowed and must not be
// kept past the window's release.
GtkWindow* GtkShell::gtk_window(std::string_view label) const {
    auto* window = m_core->find(label);
    return window ? window->gtk_window() : nullptr;
}

WebKitWebView* GtkShell::web_view(std::string_view label) const {
    auto* window = m_core->find(label);
    return window ? window->web_view() : nullptr;
}

std::unique_ptr<Shell> create_gtk_shell(std::span<const EmbeddedFile> files,
                                        std::function<void(std::string url)> open_external_link) {
    return std::make_unique<GtkShell>(files, std::move(open_external_link));
}

}  // namespace quillet::platform::linux_desktop
