#include "platform/linux/input_method/ibus_typing_session.h"

#include <ibus.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "platform/linux/input_method/commit_shown.h"
#include "platform/linux/input_method/hangul_mode.h"
#include "platform/linux/input_method/ibus_bus.h"
#include "platform/linux/input_method/ibus_daemon.h"
#include "platform/linux/input_method/ibus_direct_mode.h"
#include "platform/linux/input_method/interrupted_job_note.h"
#include "settings/private_file.h"

namespace quillet::platform::linux_desktop::input_method {

namespace {

using std::chrono::milliseconds;

constexpr const char* COMPONENT_NAME = "io.quillet.Typing";
// The daemon's own placeholder context, focused when no application's context is: the first
// one the daemon makes. Text committed there reaches nobody.
constexpr std::string_view PLACEHOLDER_CONTEXT = "/org/freedesktop/IBus/InputContext_1";

constexpr milliseconds FOCUS_LIMIT{2000};
// How long an application is waited for to report its cursor after a commit. One that sends no
// such reports costs FIRST_REPORT_LIMIT once per job; one that has answered a commit of the job
// is waited for longer, as a loaded shell is slow to pass the report on.
constexpr milliseconds FIRST_REPORT_LIMIT{1000};
constexpr milliseconds REPORT_LIMIT{3000};
// How long the daemon is given to destroy our engine objects once the user's engine is
// selected; it does so before it answers, so this only bounds a daemon that does not.
constexpr milliseconds RELEASE_LIMIT{500};
// How long the daemon is given to notice that our engine's connection has closed: a loaded
// daemon is slow to, and what it selects then is what the user's engine is put back on.
constexpr milliseconds CLOSE_LIMIT{10000};
// Round trips granted to a daemon that has told of the close but still lists our engine.
constexpr int CLOSE_ROUND_TRIPS = 10;
// Times the user's engine and mode are put back when an engine goes while that is done.
constexpr int PUT_BACK_ROUNDS = 3;

}  // namespace

void IbusTypingSession::recover_interrupted_job() {
    const auto note = interrupted_job_note();
    std::error_code ignored;
    if (!note || !std::filesystem::exists(*note, ignored))
        return;
    if (auto bus = IbusBus::connect())
        restore_noted_engine(*bus, *note);
}

IbusTypingSession::IbusTypingSession(std::unique_ptr<IbusBus> bus) : m_bus(std::move(bus)) {}

IbusTypingSession::~IbusTypingSession() {
    (void)finish();
    drop_engine();
    for (const unsigned id : m_property_subscriptions)
        m_bus->unsubscribe(id);
}

void IbusTypingSession::drop_engine() {
    if (!m_engine_bus)
        return;
    const std::string name = m_engine_bus->unique_name();
    IBusFactory* factory = m_factory;
    {
        IbusBus::Scope scope(*m_engine_bus);
        for (IBusEngine* engine : m_engines)
            g_signal_handlers_disconnect_by_data(engine, this);
        if (factory)
            g_signal_handlers_disconnect_by_data(factory, this);
    }
    m_engines.clear();
    m_focused = nullptr;
    m_factory = nullptr;
    bool gone = false;
    unsigned watch = 0;
    if (m_registered && m_bus->alive()) {
        watch = m_bus->subscribe(
            "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
            "/org/freedesktop/DBus", name.c_str(),
            [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
               gpointer data) { *static_cast<bool*>(data) = true; },
            &gone);
    }
    // The daemon hands a connection's messages on in order and may drop what is still queued
    // when the connection closes: an answer on the engine's connection means all it committed
    // has been passed to the application.
    if (m_engine_bus->alive())
        (void)m_engine_bus->ping(CALL_LIMIT);
    // Closed before the engines are destroyed: a request of the daemon's already queued for
    // them is still answered by live objects, and none comes after.
    m_engine_bus.reset();
    if (factory) {
        ibus_object_destroy(IBUS_OBJECT(factory));
        g_object_unref(factory);
    }
    if (watch) {
        m_bus->wait_until([&] { return gone; }, CLOSE_LIMIT);
        m_bus->unsubscribe(watch);
        // The daemon takes our component off its list as it handles the close, and re-checks
        // the selected engine then: only after that is the user's engine put back.
        for (int i = 0; i < CLOSE_ROUND_TRIPS && m_bus->alive(); ++i) {
            if (!engine_registered(*m_bus, ENGINE_NAME))
                break;
            (void)m_bus->ping(CALL_LIMIT);
        }
    }
}

RouteStart IbusTypingSession::start() {
    RouteStart start;
    auto bus = IbusBus::connect();
    if (!bus)
        return start;
    if (const auto note = interrupted_job_note())
        restore_noted_engine(*bus, *note);
    auto context = daemon_property(*bus, "CurrentInputContext");
    if (context.is_error())
        return start;
    const std::string path = g_variant_get_string(context.value().get(), nullptr);
    if (path.empty() || path == PLACEHOLDER_CONTEXT)
        return start;
    auto engine = daemon_property(*bus, "GlobalEngine");
    if (engine.is_error())
        return start;
    std::unique_ptr<IbusTypingSession> session(new IbusTypingSession(std::move(bus)));
    session->m_user_engine = engine_name(engine.value().get());
    if (session->m_user_engine.empty())
        return start;
    auto begun = session->begin();
    if (begun.is_error()) {
        start.failure = begun.release_error();
        session.reset();  // its end selects the user's engine again, in the user's mode
        // The keys then go through the user's engine, which must not compose them.
        start.direct = IbusDirectMode::enter();
        return start;
    }
    start.route = std::move(session);
    return start;
}

ErrorOr<bool> IbusTypingSession::toggle_hangul_mode(std::string engine) {
    return input_method::toggle_hangul_mode(*m_bus, m_hangul_mode, std::move(engine));
}

ErrorOr<void> IbusTypingSession::begin() {
    m_property_subscriptions = watch_hangul_mode(*m_bus, m_hangul_mode);
    if (m_user_engine == HANGUL_ENGINE) {
        // A newly selected ibus-hangul starts in its configured mode, not the one the user
        // left it in; nothing reads the mode, so toggle it twice and watch what it reports.
        // The toggle also commits the syllable being composed, ahead of our text.
        const bool toggled = TRY(toggle_hangul_mode());
        const bool back = TRY(toggle_hangul_mode());
        if (back == toggled)
            return Error("the Hangul engine's mode did not change when toggled");
        m_user_hangul_mode = back;
    }
    if (const auto note = interrupted_job_note())
        (void)settings::private_file::replace(*note, m_user_engine);
    TRY(register_engine());
    if (auto selected = select_engine(*m_bus, ENGINE_NAME); selected.is_error())
        return selected.release_error().context("cannot select the typing engine");
    if (!m_bus->wait_until([&] { return m_focused != nullptr; }, FOCUS_LIMIT))
        return Error("the typing engine did not get the focused input context");
    // The daemon tells a newly focused engine where the cursor is: not an answer to a commit.
    (void)m_engine_bus->ping(CALL_LIMIT);
    return {};
}

ErrorOr<void> IbusTypingSession::register_engine() {
    m_engine_bus = IbusBus::connect_beside(*m_bus);
    if (!m_engine_bus)
        return Error("cannot connect to the input method daemon again");
    IbusBus::Scope scope(*m_engine_bus);
    m_factory = ibus_factory_new(m_engine_bus->connection());
    g_object_ref_sink(m_factory);
    g_signal_connect(m_factory, "create-engine", G_CALLBACK(on_create_engine), this);
    IBusComponent* component = ibus_component_new_varargs(
        "name", COMPONENT_NAME, "description", "Quillet dictation typing", "version", "1",
        "license", "", "author", "Quillet", "homepage", "", "command_line", "", "textdomain",
        "", nullptr);
    g_object_ref_sink(component);
    IBusEngineDesc* description = ibus_engine_desc_new_varargs(
        "name", ENGINE_NAME, "longname", "Quillet", "description", "Quillet dictation typing",
        "language", "other", "license", "", "author", "Quillet", "icon", "", "layout",
        "default", "rank", 0, nullptr);
    ibus_component_add_engine(component, description);
    GVariant* serialised = ibus_serializable_serialize_object(IBUS_SERIALIZABLE(component));
    g_object_unref(component);
    // The daemon serves a component's engines through the connection that registers it.
    m_registered = true;
    auto reply = m_engine_bus->call(IBUS_PATH, IBUS_INTERFACE, "RegisterComponent",
                                    g_variant_new("(v)", serialised), CALL_LIMIT);
    if (reply.is_error())
        return reply.release_error().context("cannot register the typing engine");
    g_variant_unref(reply.value());
    return {};
}

IBusEngine* IbusTypingSession::on_create_engine(IBusFactory*, const char* name, void* data) {
    auto* self = static_cast<IbusTypingSession*>(data);
    if (g_strcmp0(name, ENGINE_NAME) != 0)
        return nullptr;
    OwnedChars path(g_strdup_printf("/io/quillet/Typing/Engine/%u", ++self->m_next_engine));
    IBusEngine* engine = ibus_engine_new_with_type(IBUS_TYPE_ENGINE, name, path.get(),
                                                   self->m_engine_bus->connection());
    g_signal_connect(engine, "enable", G_CALLBACK(announce_surrounding_text), self);
    g_signal_connect(engine, "focus-in", G_CALLBACK(on_focus_in), self);
    g_signal_connect(engine, "focus-out", G_CALLBACK(on_focus_out), self);
    g_signal_connect(engine, "destroy", G_CALLBACK(on_destroy), self);
    // Both carry what the application shows after it has applied a commit.
    g_signal_connect(engine, "set-cursor-location",
                     G_CALLBACK(+[](IBusEngine* reporter, int, int, int, int, void* session) {
                         on_cursor_location(reporter, session);
                     }),
                     self);
    g_signal_connect(engine, "set-surrounding-text",
                     G_CALLBACK(+[](IBusEngine* reporter, IBusText* text, unsigned cursor,
                                    unsigned, void* session) {
                         on_surrounding_text(reporter, session,
                                             text ? ibus_text_get_text(text) : nullptr, cursor);
                     }),
                     self);
    self->m_engines.push_back(engine);
    return engine;
}

void IbusTypingSession::on_focus_in(IBusEngine* engine, void* data) {
    static_cast<IbusTypingSession*>(data)->m_focused = engine;
    announce_surrounding_text(engine, data);
}

void IbusTypingSession::announce_surrounding_text(IBusEngine* engine, void* data) {
    // Tells the application that this engine reads the text around the cursor: it reports it
    // after each commit from then on. Only where the reports are awaited (GNOME Shell on
    // Wayland): elsewhere applications take the text from IBus themselves and nothing waits.
    if (static_cast<IbusTypingSession*>(data)->m_gnome_shell)
        ibus_engine_get_surrounding_text(engine, nullptr, nullptr, nullptr);
}

void IbusTypingSession::on_focus_out(IBusEngine* engine, void* data) {
    auto* self = static_cast<IbusTypingSession*>(data);
    if (self->m_focused == engine)
        self->m_focused = nullptr;
}

void IbusTypingSession::on_cursor_location(IBusEngine* engine, void* data) {
    auto* self = static_cast<IbusTypingSession*>(data);
    if (self->m_focused == engine)
        ++self->m_application_reports.cursor;
}

void IbusTypingSession::on_surrounding_text(IBusEngine* engine, void* data, const char* text,
                                            unsigned cursor) {
    auto* self = static_cast<IbusTypingSession*>(data);
    if (self->m_focused != engine)
        return;
    ApplicationReports& reports = self->m_application_reports;
    reports.surrounding_text = text && g_utf8_validate(text, -1, nullptr) ? text : "";
    reports.surrounding_cursor = cursor;
    ++reports.surrounding;
}

void IbusTypingSession::on_destroy(IBusEngine* engine, void* data) {
    auto* self = static_cast<IbusTypingSession*>(data);
    on_focus_out(engine, data);
    g_signal_handlers_disconnect_by_data(engine, self);
    std::erase(self->m_engines, engine);
}

ErrorOr<IBusEngine*> IbusTypingSession::focused_engine() {
    if (!m_engine_bus)
        return Error("the typing engine is not there");
    // Focus changes the daemon told us of since the last piece.
    m_engine_bus->wait_until([] { return false; }, milliseconds(0));
    const auto gone = [&] { return !m_engine_bus->alive() || !m_bus->alive(); };
    if (!m_focused && !gone())
        m_engine_bus->wait_until([&] { return m_focused != nullptr || gone(); }, FOCUS_LIMIT);
    if (gone())
        return Error("the input method daemon has gone");
    if (!m_focused)
        return Error("no application takes text from the input method");
    return m_focused;
}

ErrorOr<void> IbusTypingSession::commit(std::string_view utf8) {
    IBusEngine* engine = TRY(focused_engine());
    const ApplicationReports reports_before = m_application_reports;
    {
        IbusBus::Scope scope(*m_engine_bus);
        ibus_engine_commit_text(engine, ibus_text_new_from_string(std::string(utf8).c_str()));
    }
    // Confirmed before the next piece: text sent to a daemon that has gone is lost, and the
    // job must say so rather than report it typed.
    auto delivered = m_engine_bus->ping(CALL_LIMIT);
    if (delivered.is_error())
        return delivered.release_error().context("the input method did not take the text");
    if (m_gnome_shell)
        wait_until_applied(reports_before, utf8);
    return {};
}

void IbusTypingSession::wait_until_applied(const ApplicationReports& before,
                                           std::string_view utf8) {
    // GNOME Shell passes a commit on to a native window but tells the window to apply it
    // ("done") only once the shell is idle: a second commit that reaches the shell before then
    // replaces the first, which is lost (seen when the shell was slow to get the processor).
    // Applications report their cursor, and the text around it, once they have applied a
    // commit: that report is awaited. The text shows the commit itself, so a late report of the
    // previous commit cannot pass for this one's; an application that reports only its cursor
    // is awaited until the cursor report comes. For an application that does not report, the
    // shell is given the time of a frame.
    if (m_application_reports_commits) {
        const auto reported = [&] {
            if (!m_engine_bus->alive())
                return true;
            const ApplicationReports& now = m_application_reports;
            const bool cursor = now.cursor != before.cursor;
            const bool surrounding = now.surrounding != before.surrounding;
            // A second report of the state the piece before left is not this piece's (a piece
            // that ends a line leaves an empty line, which no other state shows).
            const bool new_state = now.surrounding_text != m_shown.surrounding_text ||
                                   now.surrounding_cursor != m_shown.surrounding_cursor ||
                                   utf8.ends_with('\n');
            if (surrounding && new_state &&
                shows_commit(now.surrounding_text, now.surrounding_cursor, utf8))
                return true;
            if (now.surrounding > 0)
                return false;
            return cursor;
        };
        const milliseconds limit = m_application_answered ? REPORT_LIMIT : FIRST_REPORT_LIMIT;
        if (m_engine_bus->wait_until(reported, limit)) {
            m_application_answered = true;
            m_shown = m_application_reports;
            return;
        }
        // One that has answered before is only slow this time.
        if (!m_application_answered)
            m_application_reports_commits = false;
    }
    m_gnome_shell->wait();
}

ErrorOr<void> IbusTypingSession::finish() {
    if (!m_registered)
        return {};
    // Our engine is taken off the applications before its connection closes: they report
    // their cursor to the selected engine at any time, and ibus-daemon (1.5.27) aborts when a
    // connection closes while it is still writing to it.
    if (m_bus->alive())
        release_engine();
    drop_engine();
    m_registered = false;
    if (!m_bus->alive())
        return {};  // a daemon started again selects the user's engine itself
    // When a component goes, the daemon (1.5.27) re-checks the selected engine against the
    // engines registered at run time only and usually selects none: then the user's engine is
    // selected again, made anew in its configured mode, and the mode is put back. Should an
    // engine still go while that is done, it is done again on what is left.
    ErrorOr<void> put_back;
    bool back = false;
    for (int round = 0; round < PUT_BACK_ROUNDS && !back; ++round) {
        put_back = selected_engine(*m_bus) == m_user_engine ? restore_user_mode_on_newest_engine()
                                                            : select_user_engine();
        back = !put_back.is_error() && selected_engine(*m_bus) == m_user_engine;
    }
    if (!back) {
        TRY(std::move(put_back));
        return Error("the user's engine could not be selected again");
    }
    if (const auto note = interrupted_job_note()) {
        std::error_code ignored;
        std::filesystem::remove(*note, ignored);
    }
    return {};
}

void IbusTypingSession::release_engine() {
    m_hangul_mode = {};
    if (select_engine(*m_bus, m_user_engine).is_error())
        return;
    // The daemon destroys our engine objects as it moves the contexts to the user's engine:
    // then it has nothing more to send them.
    (void)m_engine_bus->wait_until([&] { return m_engines.empty(); }, RELEASE_LIMIT);
}

ErrorOr<void> IbusTypingSession::select_user_engine() {
    m_hangul_mode = {};
    TRY(select_engine(*m_bus, m_user_engine));
    return restore_user_mode();
}

ErrorOr<void> IbusTypingSession::restore_user_mode_on_newest_engine() {
    if (!m_user_hangul_mode)
        return {};
    for (int tries = 0; tries < 2; ++tries) {
        if (TRY(toggle_hangul_mode()) == *m_user_hangul_mode)
            return {};
    }
    return Error("ibus-hangul's mode could not be put back");
}

ErrorOr<void> IbusTypingSession::restore_user_mode() {
    if (!m_user_hangul_mode)
        return {};
    // The newly selected engine reports its mode as it gets the focus: the one to set, and
    // its mode.
    m_bus->wait_until([&] { return m_hangul_mode.registered; }, CALL_LIMIT);
    if (m_hangul_mode.registered) {
        const std::string engine = m_hangul_mode.engine;
        bool mode = *m_hangul_mode.hangul;
        for (int tries = 0; mode != *m_user_hangul_mode && tries < 2; ++tries)
            mode = TRY(toggle_hangul_mode(engine));
        if (mode != *m_user_hangul_mode)
            return Error("ibus-hangul's mode could not be put back");
        return {};
    }
    return restore_user_mode_on_newest_engine();
}

}  // namespace quillet::platform::linux_desktop::input_method
