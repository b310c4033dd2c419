#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/text.h"
#include "platform/keyboard.h"

namespace quillet::testing {

// A keyboard that writes down what it is asked to do, for tests without a display.
// Runs are recorded as UTF-8. Hooks let a test fail or react at a given call.
class RecordingKeyboard final : public platform::Keyboard {
  public:
    struct Event {
        enum class Kind { Open, Run, Close } kind;
        std::string text;
        std::thread::id thread;
        // What the job said would follow a run.
        std::string following;
    };

    ErrorOr<void> open() override {
        record(Event::Kind::Open, {});
        if (open_error)
            return Error(*open_error);
        return {};
    }

    ErrorOr<void> type_run(std::u32string_view run, std::string_view following) override {
        std::string utf8;
        for (char32_t c : run)
            text::append_utf8(utf8, c);
        const std::size_t index = record(Event::Kind::Run, utf8, std::string(following));
        if (on_run)
            on_run(index, utf8);
        if (fail_at_run && *fail_at_run == index)
            return Error("failed creating event to enter the text");
        return {};
    }

    void close() override { record(Event::Kind::Close, {}); }

    [[nodiscard]] std::vector<Event> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    // The runs typed, in order.
    [[nodiscard]] std::vector<std::string> runs() const {
        std::vector<std::string> out;
        for (const auto& event : events()) {
            if (event.kind == Event::Kind::Run)
                out.push_back(event.text);
        }
        return out;
    }

    [[nodiscard]] std::string typed() const {
        std::string out;
        for (const auto& run : runs())
            out += run;
        return out;
    }

    std::optional<std::string> open_error;
    // Zero-based index among runs.
    std::optional<std::size_t> fail_at_run;
    std::function<void(std::size_t index, const std::string& run)> on_run;

  private:
    std::size_t record(Event::Kind kind, std::string text, std::string following = {}) {
        std::lock_guard lock(m_mutex);
        std::size_t runs = 0;
        for (const auto& event : m_events)
            runs += event.kind == Event::Kind::Run;
        m_events.push_back(
            {kind, std::move(text), std::this_thread::get_id(), std::move(following)});
        return runs;
    }

    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
};

}  // namespace quillet::testing
