#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/linux/input_method/commit_route.h"
#include "platform/linux/input_method/gnome_shell_settle.h"
#include "platform/linux/input_method/hangul_mode.h"

typedef struct _IBusEngine IBusEngine;
typedef struct _IBusFactory IBusFactory;

namespace quillet::platform::linux_desktop::input_method {

class IbusBus;

// One typing job through IBus: our own engine is selected for the job and commits the text
// into the focused application's input context, then the user's engine is selected again.
// The user's unfinished syllable is committed by their engine before anything of ours, and
// ibus-hangul's Hangul/English mode (which a newly selected engine forgets) is put back.
class IbusTypingSession final : public CommitRoute {
  public:
    // No route when IBus does not serve the focused application; a failure when it does but
    // the session could not start.
    [[nodiscard]] static RouteStart start();

    // The engine a job of ours selected stays selected when the job is cut short (the program
    // killed), and IBus then leaves the user with none: every job notes the user's engine
    // until it ends, and this selects it again after such a job (at start-up).
    static void recover_interrupted_job();

    ~IbusTypingSession() override;
    IbusTypingSession(const IbusTypingSession&) = delete;
    IbusTypingSession& operator=(const IbusTypingSession&) = delete;

    [[nodiscard]] ErrorOr<void> commit(std::string_view utf8) override;

    // Selects the user's engine again and puts its mode back; harmless a second time.
    [[nodiscard]] ErrorOr<void> finish() override;

  private:
    explicit IbusTypingSession(std::unique_ptr<IbusBus> bus);

    // Takes our engine off the daemon and waits until it has noticed.
    void drop_engine();

    [[nodiscard]] ErrorOr<void> begin();
    [[nodiscard]] ErrorOr<IBusEngine*> focused_engine();
    // Toggles ibus-hangul's mode (of the given engine object, else of its newest) and returns
    // the mode it reports then: true for Hangul.
    [[nodiscard]] ErrorOr<bool> toggle_hangul_mode(std::string engine = {});
    [[nodiscard]] ErrorOr<void> register_engine();
    // Selects the user's engine, which takes ours off the applications' contexts.
    void release_engine();
    // The user's engine, in the mode they left it in.
    [[nodiscard]] ErrorOr<void> select_user_engine();
    // The mode the user left the engine in, on the engine that reported itself as it was
    // selected last (else on ibus-hangul's newest engine).
    [[nodiscard]] ErrorOr<void> restore_user_mode();
    // The same on ibus-hangul's newest engine: the one in use when no engine reported itself.
    [[nodiscard]] ErrorOr<void> restore_user_mode_on_newest_engine();

    static IBusEngine* on_create_engine(IBusFactory* factory, const char* name, void* self);
    static void on_focus_in(IBusEngine* engine, void* self);
    static void on_focus_out(IBusEngine* engine, void* self);
    static void announce_surrounding_text(IBusEngine* engine, void* self);
    static void on_destroy(IBusEngine* engine, void* self);
    // What the focused application told the engine of its cursor and of the text around it.
    struct ApplicationReports {
        unsigned cursor = 0;
        unsigned surrounding = 0;
        // The last text around the cursor (UTF-8) and the cursor's offset in it.
        std::string surrounding_text;
        unsigned surrounding_cursor = 0;
    };
    static void on_cursor_location(IBusEngine* engine, void* self);
    static void on_surrounding_text(IBusEngine* engine, void* self, const char* text,
                                    unsigned cursor);
    // After a commit of `utf8` on GNOME Shell: returns once the application has applied it.
    void wait_until_applied(const ApplicationReports& before, std::string_view utf8);

    // Calls and signals; our engine lives on a connection of its own (m_engine_bus), so that it
    // can be taken away while the daemon is still talked to.
    std::unique_ptr<IbusBus> m_bus;
    std::unique_ptr<IbusBus> m_engine_bus;
    std::unique_ptr<GnomeShellSettle> m_gnome_shell = GnomeShellSettle::find();
    IBusFactory* m_factory = nullptr;
    std::vector<IBusEngine*> m_engines;
    IBusEngine* m_focused = nullptr;
    unsigned m_next_engine = 0;
    std::vector<unsigned> m_property_subscriptions;
    ApplicationReports m_application_reports;
    // The reports when the last piece was seen applied.
    ApplicationReports m_shown;
    // False once the application let a commit pass without a report: it sends none.
    bool m_application_reports_commits = true;
    // True once it has answered a commit with a report: it is waited for longer then.
    bool m_application_answered = false;
    HangulModeReport m_hangul_mode;

    std::string m_user_engine;
    std::optional<bool> m_user_hangul_mode;
    bool m_registered = false;
};

}  // namespace quillet::platform::linux_desktop::input_method
