#include "platform/linux/input_method/input_method_keyboard.h"

#include <string>

#include "core/text.h"
#include "logging/log.h"
#include "platform/linux/input_method/fcitx5_typing_session.h"
#include "platform/linux/input_method/ibus_typing_session.h"

namespace quillet::platform::linux_desktop::input_method {

namespace {

// The input methods in the order they are asked, with the name the log gives them. fcitx5
// first: it also answers IBus's clients, but not as an IBus daemon would.
struct InputMethod {
    const char* name;
    RouteStart (*start)();
};
constexpr InputMethod INPUT_METHODS[] = {{"fcitx5", Fcitx5TypingSession::start},
                                         {"IBus", IbusTypingSession::start}};

class InputMethodKeyboard final : public Keyboard {
  public:
    explicit InputMethodKeyboard(std::unique_ptr<Keyboard> keys) : m_keys(std::move(keys)) {}
    ~InputMethodKeyboard() override { close(); }

    ErrorOr<void> open() override {
        close();
        m_after_carriage_return = false;
        for (const auto& input_method : INPUT_METHODS) {
            auto started = input_method.start();
            if (started.route) {
                leave_direct_mode();  // one input method switched aside, another one serves
                m_session = std::move(started.route);
                note(std::string("입력기: ") + input_method.name + " 입력기로 글자를 넣어요");
                return {};
            }
            if (started.failure)
                note(std::string("입력기: ") + input_method.name + "로 넣을 수 없어요 — " +
                     started.failure->to_string());
            if (started.direct && !m_direct)
                m_direct = std::move(started.direct);
        }
        if (m_direct) {
            DirectMode* direct = m_direct.get();
            m_keys->set_key_filter([direct] { direct->settle(); });
        } else {
            m_keys->set_key_filter({});
        }
        if (auto opened = m_keys->open(); opened.is_error()) {
            leave_direct_mode();
            return opened;
        }
        m_keys_open = true;
        note(m_direct ? "입력기: 입력기를 영문 상태로 두고 키 입력으로 보내요"
                      : "입력기: 키 입력으로 보내요");
        return {};
    }

    ErrorOr<void> type_run(std::u32string_view run, std::string_view following) override {
        if (m_keys_open)
            return m_keys->type_run(run, following);
        if (!m_session)
            return Error(NO_EVENT, "the keyboard is not open");
        for (char32_t c : run) {
            // What a key route could not type cannot be committed either.
            if (!text::is_typeable(c))
                return Error(NO_EVENT, "a control character cannot be typed");
        }
        std::u32string pending;
        for (char32_t c : run) {
            // A carriage return and the line feed after it make one line break.
            const bool joins_break = c == U'\n' && m_after_carriage_return;
            m_after_carriage_return = c == U'\r';
            // One line break, whichever character the text used for it. Committed like the
            // rest: a key forwarded by the input method reaches some toolkits after text
            // committed later (GTK queues it as a new event).
            if (!joins_break)
                pending.push_back(text::is_line_break(c) ? U'\n' : c);
        }
        return commit(pending);
    }

    void close() override {
        if (m_session) {
            auto finished = m_session->finish();
            if (finished.is_error())
                log_line("입력기: 사용자의 입력기로 되돌리지 못했어요 — " +
                         finished.error().to_string());
            m_session.reset();
        }
        if (m_keys_open) {
            m_keys->close();
            m_keys_open = false;
        }
        leave_direct_mode();
    }

  private:
    void leave_direct_mode() {
        if (!m_direct)
            return;
        if (auto left = m_direct->leave(); left.is_error())
            log_line("입력기: 사용자의 입력기로 되돌리지 못했어요 — " + left.error().to_string());
        m_direct.reset();
        m_keys->set_key_filter({});
    }

    ErrorOr<void> commit(const std::u32string& pending) {
        if (pending.empty())
            return {};
        std::string utf8;
        for (char32_t c : pending)
            text::append_utf8(utf8, c);
        auto committed = m_session->commit(utf8);
        if (committed.is_error())
            return Error(NO_EVENT, committed.release_error());
        return {};
    }

    // The route is logged when it changes, never the text.
    void note(const std::string& line) {
        if (line == m_route)
            return;
        m_route = line;
        log_line(line);
    }

    std::unique_ptr<Keyboard> m_keys;
    std::unique_ptr<CommitRoute> m_session;
    std::unique_ptr<DirectMode> m_direct;
    bool m_keys_open = false;
    bool m_after_carriage_return = false;
    std::string m_route;
};

}  // namespace

void recover_interrupted_typing() {
    IbusTypingSession::recover_interrupted_job();
}

std::unique_ptr<Keyboard> create_input_method_keyboard(std::unique_ptr<Keyboard> key_route) {
    return std::make_unique<InputMethodKeyboard>(std::move(key_route));
}

}  // namespace quillet::platform::linux_desktop::input_method
