#include "platform/linux/input_method/input_method_keyboard.h"

#include <ibus.h>

#include <string>

#include "core/text.h"
#include "logging/log.h"
#include "platform/linux/input_method/fcitx5_typing_session.h"
#include "platform/linux/input_method/ibus_typing_session.h"

namespace quillet::platform::linux_desktop::input_method {

namespace {

constexpr const char* NO_EVENT = "failed creating event to enter the text";

[[nodiscard]] bool is_line_break(char32_t c) {
    return c == U'\n' || c == U'\r' || c == 0x85;
}

// What a key route could not type cannot be committed either: the same text arrives, or none.
[[nodiscard]] bool typeable(char32_t c) {
    return c == U'\t' || is_line_break(c) || (c >= 0x20 && !(c >= 0x7F && c <= 0x9F));
}

class InputMethodKeyboard final : public Keyboard {
  public:
    explicit InputMethodKeyboard(std::unique_ptr<Keyboard> keys) : m_keys(std::move(keys)) {}
    ~InputMethodKeyboard() override { close(); }

    ErrorOr<void> open() override {
        close();
        m_after_carriage_return = false;
        // fcitx5 first: it also answers IBus's clients, but not as an IBus daemon would.
        auto fcitx5 = Fcitx5TypingSession::start();
        if (fcitx5.session) {
            m_session = std::move(fcitx5.session);
            note("입력기: fcitx5 입력기로 글자를 넣어요");
            return {};
        }
        if (fcitx5.failure)
            note("입력기: fcitx5로 넣을 수 없어요 — " + fcitx5.failure->to_string());
        auto ibus = IbusTypingSession::start();
        if (ibus.session) {
            m_session = std::move(ibus.session);
            note("입력기: IBus 입력기로 글자를 넣어요");
            return {};
        }
        if (ibus.failure)
            note("입력기: IBus로 넣을 수 없어요 — " + ibus.failure->to_string());
        TRY(m_keys->open());
        m_keys_open = true;
        note("입력기: 키 입력으로 보내요");
        return {};
    }

    ErrorOr<void> type_run(std::u32string_view run, std::string_view following) override {
        if (m_keys_open)
            return m_keys->type_run(run, following);
        if (!m_session)
            return Error(NO_EVENT, "the keyboard is not open");
        for (char32_t c : run) {
            if (!typeable(c))
                return Error(NO_EVENT, "a control character cannot be typed");
        }
        std::u32string text;
        for (char32_t c : run) {
            // A carriage return and the line feed after it make one line break.
            const bool joins_break = c == U'\n' && m_after_carriage_return;
            m_after_carriage_return = c == U'\r';
            // One line break, whichever character the text used for it. Committed like the
            // rest: a key forwarded by the input method reaches some toolkits after text
            // committed later (GTK queues it as a new event).
            if (!joins_break)
                text.push_back(is_line_break(c) ? U'\n' : c);
        }
        return commit(text);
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
    }

  private:
    ErrorOr<void> commit(std::u32string& text) {
        if (text.empty())
            return {};
        std::string utf8;
        for (char32_t c : text)
            text::append_utf8(utf8, c);
        text.clear();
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
