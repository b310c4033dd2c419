/*
 * Types a job's text piece by piece through a keyboard opened for that job alone. type_text takes
 * the turn, opens the keyboard, cuts the text and passes each piece to type_unicode, which decodes
 * the UTF-8 into bounded runs and gives the keyboard a view of what comes after each one. The
 * first run that fails ends the job.
 */
#include "output/type_text.h"

#include <string>
#include <thread>

#include "core/text.h"
#include "output/pieces.h"

namespace quillet::output {

void sleep_for_real(std::chrono::nanoseconds duration) {
    // sleep_for resumes after a signal for the time that is left.
    std::this_thread::sleep_for(duration);
}

ErrorOr<void> type_unicode(platform::Keyboard& keyboard, std::string_view text,
                           std::string_view following) {
    // Pieces are views into the job's text, so the rest of the job usually starts where
    // this text ends and the hint can span both.
    const bool contiguous = following.empty() || following.data() == text.data() + text.size();
    std::u32string run;
    run.reserve(platform::Keyboard::MAX_RUN);
    std::size_t offset = 0;
    while (offset < text.size()) {
        const auto decoded = text::decode_utf8(text, offset);
        run.push_back(decoded ? decoded->code_point : U'\uFFFD');
        // An undecodable byte is skipped alone, so decoding resumes at the very next byte.
        offset += decoded ? decoded->length : 1;
        // With MAX_RUN at 20, a text of 45 characters goes out as runs of 20, 20 and 5.
        if (run.size() == platform::Keyboard::MAX_RUN || offset >= text.size()) {
            // The contiguous view reaches past the end of `text` into `following`, which is valid
            // only because both lie in one buffer. Otherwise the hint is the rest of `text`, then
            // `following` once `text` is used up.
            const std::string_view after =
                contiguous             ? std::string_view(text.data() + offset,
                                                          text.size() - offset + following.size())
                : offset < text.size() ? text.substr(offset)
                                       : following;
            TRY(keyboard.type_run(run, after));
            run.clear();
        }
    }
    return {};
}

namespace {

// Closes the keyboard however the job ends.
class OpenKeyboard {
  public:
    explicit OpenKeyboard(platform::Keyboard& keyboard) : m_keyboard(keyboard) {}
    ~OpenKeyboard() { m_keyboard.close(); }
    OpenKeyboard(const OpenKeyboard&) = delete;
    OpenKeyboard& operator=(const OpenKeyboard&) = delete;

  private:
    platform::Keyboard& m_keyboard;
};

}  // namespace

ErrorOr<void> type_text(std::string_view text, const std::atomic<bool>& typing_fast_forward,
                        platform::Keyboard& keyboard, std::mutex& typing_turn,
                        const Sleep& sleep) {
    if (text.empty())
        return {};
    // Taken before the guard below is made, so it is released after it: the keyboard is closed
    // before the next job gets its turn.
    std::lock_guard turn(typing_turn);
    TRY(keyboard.open());
    OpenKeyboard open(keyboard);

    const auto pieces = cut_pieces(text);
    const auto pauses = piece_pauses(pieces);
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        // Read once per piece, so a pause already begun runs to its end before the rest goes out.
        if (typing_fast_forward.load(std::memory_order_relaxed)) {
            const std::size_t start = static_cast<std::size_t>(pieces[k].data() - text.data());
            return type_unicode(keyboard, text.substr(start));
        }
        const std::size_t end =
            static_cast<std::size_t>(pieces[k].data() - text.data()) + pieces[k].size();
        TRY(type_unicode(keyboard, pieces[k], text.substr(end)));
        // There may be fewer pauses than pieces; a piece without one is followed at once by the
        // next.
        if (k < pauses.size() && pauses[k].count() > 0)
            sleep(pauses[k]);
    }
    return {};
}

}  // namespace quillet::output
