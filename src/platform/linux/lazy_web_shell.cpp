/*
 * Runs the GLib main loop from the start and forwards window work to a second shell that comes
 * from a shared library. The first create_window finds and opens that library, asks its entry
 * function for a shell, hands over the handlers set so far and publishes the pointer in m_web.
 * From then on calls pass through that pointer; before it, window calls report an unknown label
 * and events are dropped. Quitting and run_on_main need no library, as both post tasks to the main
 * loop.
 */
#include "platform/linux/lazy_web_shell.h"

#include <dlfcn.h>
#include <glib.h>

#include <atomic>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/linux/web_module.h"

namespace quillet::platform::linux_desktop {

namespace {

// Safe from any thread; always runs later on the main loop, never inside the caller.
void post_to_main(std::function<void()> task) {
    using Task = std::function<void()>;
    // Tasks share one priority, so GLib runs them in the order they were posted; quit relies on
    // this.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) noexcept -> gboolean {
            (*static_cast<Task*>(data))();
            // Removing the source makes the task run once, and GLib then calls the destroy
            // function, which deletes the heap copy.
            return G_SOURCE_REMOVE;
        },
        new Task(std::move(task)), [](gpointer data) noexcept { delete static_cast<Task*>(data); });
}

Error no_window(std::string_view label) {
    return Error("no window labelled \"" + std::string(label) + "\"");
}

// Beside the executable in a build tree; under ../lib/quillet in an install folder.
std::vector<std::filesystem::path> module_candidates() {
    // The error_code overload reports a failed read without throwing; the bare file name is then
    // the sole candidate.
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {WEB_MODULE_FILE};
    const auto folder = program.parent_path();
    // For /opt/app/bin/quillet this tries /opt/app/bin first, then /opt/app/lib/quillet.
    return {folder / WEB_MODULE_FILE, folder.parent_path() / "lib" / "quillet" / WEB_MODULE_FILE};
}

struct WebModule {
    WebModuleEntry entry;
};

// Returns the entry of the first candidate that opens and has one. Absent files are skipped
// without a note, so the "not found" text appears only when no candidate exists; otherwise the
// error joins the reason for each failed one with "; ".
ErrorOr<WebModule> load_web_module() {
    std::string failures;
    for (const auto& candidate : module_candidates()) {
        std::error_code ignored;
        if (!std::filesystem::exists(candidate, ignored))
            continue;
        // Never closed: the engine registers types and threads that cannot be unloaded.
        void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            // dlerror clears its message when read, so it is called once and kept; the path stands
            // in if there is no message.
            const char* reason = dlerror();
            failures +=
                std::string(failures.empty() ? "" : "; ") + (reason ? reason : candidate.string());
            continue;
        }
        if (void* entry = dlsym(module, WEB_MODULE_ENTRY))
            return WebModule{reinterpret_cast<WebModuleEntry>(entry)};
        failures +=
            std::string(failures.empty() ? "" : "; ") + candidate.string() + " has no entry";
    }
    return Error("cannot load the web engine module " + std::string(WEB_MODULE_FILE),
                 failures.empty() ? std::string("not found beside the program") : failures);
}

class LazyWebShell final : public Shell {
  public:
    // The loop uses the default context (nullptr), the same one post_to_main queues into, so tasks
    // posted before the loop runs wait there for it.
    LazyWebShell(std::span<const EmbeddedFile> files,
                 std::function<void(std::string url)> open_external_link)
        : m_files(files),
          m_open_external_link(std::move(open_external_link)),
          m_loop(g_main_loop_new(nullptr, FALSE)) {}

    // The pointer is cleared before the shell behind it is destroyed, so later loads of m_web see
    // null. A quit still queued holds its own reference to the loop.
    ~LazyWebShell() override {
        m_web.store(nullptr);
        m_owned_web.reset();
        g_main_loop_unref(m_loop);
    }

    int run_main_loop() override {
        // The exchange also resets the flag, so one early quit ends one run and a later run starts
        // normally.
        if (m_quit_pending->exchange(false))
            return m_exit_code.load();
        g_main_loop_run(m_loop);
        return m_exit_code.load();
    }

    ErrorOr<void> quit(int exit_code) override {
        // Stored at once, before the loop ends, so run_main_loop finds it on return. With two
        // calls the later code wins.
        m_exit_code = exit_code;
        // Queued behind whatever was handed to the main thread before, which still runs.
        post_to_main([loop = g_main_loop_ref(m_loop), pending = m_quit_pending] {
            // The task captures the loop and the shared flag but not this, so it can still run
            // after the shell is gone.
            if (g_main_loop_is_running(loop))
                g_main_loop_quit(loop);
            else
                pending->store(true);  // the next run ends at once
            g_main_loop_unref(loop);
        });
        return {};
    }

    ErrorOr<void> run_on_main(std::function<void()> task) override {
        // Calling an empty std::function throws, and inside the noexcept idle callback that would
        // end the program.
        if (!task)
            return Error("run_on_main: no task given");
        post_to_main(std::move(task));
        return {};
    }

    void set_command_handler(CommandHandler handler) override {
        // Kept even when forwarded, because load passes it to a web shell built later.
        m_command_handler = std::move(handler);
        if (auto* web = m_web.load())
            web->set_command_handler(m_command_handler);
    }

    void set_close_request_handler(std::function<void(const std::string& label)> handler) override {
        m_close_handler = std::move(handler);
        if (auto* web = m_web.load())
            web->set_close_request_handler(m_close_handler);
    }

    // The only method that loads the module. A failed load leaves m_web null, so the next call
    // tries again, and the loader's error is carried inside the one returned.
    ErrorOr<void> create_window(const WindowSpec& desc) override {
        auto* web = m_web.load();
        if (!web) {
            auto loaded = load();
            if (loaded.is_error())
                return Error("cannot create window \"" + desc.label + "\"", loaded.release_error());
            web = loaded.value();
        }
        return web->create_window(desc);
    }

    // TRY returns the error of web_for before anything is forwarded. Once the module is loaded,
    // judging the label is up to the web shell; the window methods below work the same way.
    ErrorOr<void> release_window(std::string_view label) override {
        return TRY(web_for(label))->release_window(label);
    }
    bool has_window(std::string_view label) const override {
        auto* web = m_web.load();
        return web && web->has_window(label);
    }
    ErrorOr<void> show_window(std::string_view label) override {
        return TRY(web_for(label))->show_window(label);
    }
    ErrorOr<void> hide_window(std::string_view label) override {
        return TRY(web_for(label))->hide_window(label);
    }
    ErrorOr<void> focus_window(std::string_view label) override {
        return TRY(web_for(label))->focus_window(label);
    }
    ErrorOr<void> unminimize_window(std::string_view label) override {
        return TRY(web_for(label))->unminimize_window(label);
    }
    ErrorOr<bool> is_window_visible(std::string_view label) const override {
        return TRY(web_for(label))->is_window_visible(label);
    }
    ErrorOr<Point> window_position(std::string_view label) const override {
        return TRY(web_for(label))->window_position(label);
    }
    ErrorOr<void> set_window_position(std::string_view label, Point position) override {
        return TRY(web_for(label))->set_window_position(label, position);
    }
    ErrorOr<void> set_window_size(std::string_view label, Size size) override {
        return TRY(web_for(label))->set_window_size(label, size);
    }
    ErrorOr<Size> window_outer_size(std::string_view label) const override {
        return TRY(web_for(label))->window_outer_size(label);
    }
    ErrorOr<MonitorInfo> window_monitor(std::string_view label) const override {
        return TRY(web_for(label))->window_monitor(label);
    }
    ErrorOr<void> begin_drag(std::string_view label) override {
        return TRY(web_for(label))->begin_drag(label);
    }
    void activate_application() override {
        if (auto* web = m_web.load())
            web->activate_application();
    }

    ErrorOr<void> emit(std::string_view event, const json::OrderedJson& payload) override {
        // Before the first window there is no page to hear it.
        if (auto* web = m_web.load())
            return web->emit(event, payload);
        // Counts as success: the event is dropped, not saved for a page that opens later.
        return {};
    }

  private:
    // The label serves only the error text; there is one web shell for all windows.
    ErrorOr<Shell*> web_for(std::string_view label) const {
        if (auto* web = m_web.load())
            return web;
        return no_window(label);
    }

    ErrorOr<Shell*> load() {
        const WebModule module = TRY(load_web_module());
        // This struct lives only until load returns, so the entry function must not keep its
        // address.
        WebModuleArgs args{m_files, m_open_external_link};
        m_owned_web.reset(module.entry(&args));
        if (!m_owned_web)
            return Error("the web engine module built no shell");
        // Handlers go in before m_web is set, so no thread can reach a web shell that still lacks
        // them.
        if (m_command_handler)
            m_owned_web->set_command_handler(m_command_handler);
        if (m_close_handler)
            m_owned_web->set_close_request_handler(m_close_handler);
        m_web.store(m_owned_web.get());
        return m_owned_web.get();
    }

    // A view without ownership: the embedded files must outlive this shell.
    std::span<const EmbeddedFile> m_files;
    std::function<void(std::string url)> m_open_external_link;
    CommandHandler m_command_handler;
    std::function<void(const std::string&)> m_close_handler;
    // Owns the web shell; m_web is a plain view of the same object and must be cleared first.
    std::unique_ptr<Shell> m_owned_web;
    // Read by emit on any thread; set once, on the main thread.
    std::atomic<Shell*> m_web = nullptr;
    GMainLoop* m_loop;
    // Shared with queued quit tasks, which may outlive this object.
    std::shared_ptr<std::atomic<bool>> m_quit_pending = std::make_shared<std::atomic<bool>>(false);
    std::atomic<int> m_exit_code = 0;
};

}  // namespace

// Loads nothing yet, so a missing module first shows as an error from create_window.
std::unique_ptr<Shell> create_lazy_web_shell(
    std::span<const EmbeddedFile> files, std::function<void(std::string url)> open_external_link) {
    return std::make_unique<LazyWebShell>(files, std::move(open_external_link));
}

}  // namespace quillet::platform::linux_desktop
