// Commands of the indicator window and its state.
#include "app/commands.h"
#include "app/overlay_window.h"
#include "dictation/overlay_state.h"

namespace quillet::app {

namespace {

struct VisibleArgs {
    bool visible;
    static ErrorOr<VisibleArgs> decode(const CommandArgs& args) { return VisibleArgs{TRY(args.boolean("visible"))}; }
};

// The bounds are the 32-bit integer limits, so the casts keep the value; 3000000000 is refused
// rather than wrapped. Negative coordinates are accepted, as a monitor may lie left of or above
// the origin.
struct PositionArgs {
    platform::Point position;
    static ErrorOr<PositionArgs> decode(const CommandArgs& args) {
        constexpr std::int64_t low = INT32_MIN;
        constexpr std::int64_t high = INT32_MAX;
        return PositionArgs{{static_cast<int>(TRY(args.integer("x", low, high))),
                             static_cast<int>(TRY(args.integer("y", low, high)))}};
    }
};

// The shared answer of commands that have nothing to report; the page's promise then resolves with
// null.
const json::OrderedJson NULL_RESULT = json::OrderedJson(nullptr);

}  // namespace

void register_overlay_commands(CommandDispatcher& dispatcher, AppContext& context) {
    auto& shell = context.shell;

    // Answers as soon as the main thread has accepted the task, not when the window exists. An
    // error therefore means the task was not accepted; the outcome of creating the window is not
    // reported.
    dispatcher.add_async<NoArgs>("overlay_ensure_visible",
                                 [&context](NoArgs) -> boost::asio::awaitable<ErrorOr<json::OrderedJson>> {
                                     auto handed_over =
                                         context.shell.run_on_main([&context] { ensure_overlay_window(context); });
                                     if (handed_over.is_error())
                                         co_return Error(handed_over.error().to_string());
                                     co_return NULL_RESULT;
                                 });

    dispatcher.add_sync<VisibleArgs>("overlay_set_visible", [&shell](VisibleArgs args) -> ErrorOr<json::OrderedJson> {
        // A missing window is left missing and still answers null: this command only shows or
        // hides one that exists. Failures of the shell call are dropped as well.
        if (shell.has_window(OVERLAY_WINDOW_LABEL)) {
            (void)(args.visible ? shell.show_window(OVERLAY_WINDOW_LABEL) : shell.hide_window(OVERLAY_WINDOW_LABEL));
        }
        return NULL_RESULT;
    });

    dispatcher.add_sync<NoArgs>("overlay_drag_start", [&shell](NoArgs) -> ErrorOr<json::OrderedJson> {
        if (!shell.has_window(OVERLAY_WINDOW_LABEL))
            return NULL_RESULT;
        // Here a shell failure does reach the page, unlike in the visibility command.
        auto dragged = shell.begin_drag(OVERLAY_WINDOW_LABEL);
        if (dragged.is_error())
            return Error(dragged.error().to_string());
        return NULL_RESULT;
    });

    dispatcher.add_sync<NoArgs>("overlay_get_position", [&shell](NoArgs) -> ErrorOr<json::OrderedJson> {
        // An error rather than null, because there is no position to return without a window.
        if (!shell.has_window(OVERLAY_WINDOW_LABEL))
            return Error("overlay 창이 없습니다");
        auto position = shell.window_position(OVERLAY_WINDOW_LABEL);
        if (position.is_error())
            return Error(position.error().to_string());
        // The pair is sent as an array with x first: a window at x 40 and y 12 gives [40,12].
        return json::OrderedJson::array({position.value().x, position.value().y});
    });

    dispatcher.add_sync<PositionArgs>("overlay_set_position", [&shell](PositionArgs args) -> ErrorOr<json::OrderedJson> {
        if (!shell.has_window(OVERLAY_WINDOW_LABEL))
            return NULL_RESULT;
        // Monitor and size are each optional. A failed query leaves its value empty and the move
        // still goes ahead, with clamp_overlay_position working from what is known.
        std::optional<platform::MonitorInfo> monitor;
        if (auto found = shell.window_monitor(OVERLAY_WINDOW_LABEL); found.has_value())
            monitor = found.value();
        std::optional<platform::Size> size;
        if (auto outer = shell.window_outer_size(OVERLAY_WINDOW_LABEL); outer.has_value())
            size = outer.value();
        (void)shell.set_window_position(OVERLAY_WINDOW_LABEL, clamp_overlay_position(args.position, monitor, size));
        return NULL_RESULT;
    });

    dispatcher.add_sync<NoArgs>(
        "get_overlay_state", [&context](NoArgs) -> ErrorOr<json::OrderedJson> {
            // Reading leaves the state in place, so pages can ask repeatedly; null means there is
            // no overlay state.
            auto state = context.state.overlay_app.get();
            return state ? dictation::overlay_app_json(*state) : NULL_RESULT;
        });

    dispatcher.add_sync<NoArgs>(
        "get_overlay_notice", [&context](NoArgs) -> ErrorOr<json::OrderedJson> {
            // Takes the notice out while reading it, so each one is delivered once. A second call
            // answers null until another notice is pending.
            auto notice = context.state.pending_notice.exchange(std::nullopt);
            return notice ? dictation::overlay_notice_json(*notice) : NULL_RESULT;
        });
}

}  // namespace quillet::app
