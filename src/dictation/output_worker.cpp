#include "dictation/output_worker.h"

#include "output/typing_job.h"

namespace quillet::dictation {

std::string join_final_texts(const stt::TranscriptUpdate& first, UnboundedReceiver<stt::TranscriptUpdate>& transcripts) {
    std::string batch = first.final_text;
    while (auto more = transcripts.try_receive())
        batch += more->final_text;
    return batch;
}

boost::asio::awaitable<void> output_worker(Runtime& runtime, UnboundedReceiver<stt::TranscriptUpdate> transcripts,
                                           std::shared_ptr<std::atomic<bool>> typing_fast_forward,
                                           std::optional<output::PolishSettings> polish,
                                           platform::Keyboard& keyboard, std::mutex& typing_turn,
                                           std::stop_token abandon,
                                           std::shared_ptr<std::atomic<bool>> needed_input_method) {
    for (;;) {
        auto first = co_await transcripts.receive();
        if (!first)
            break;
        std::string batch = join_final_texts(*first, transcripts);
        if (batch.empty())
            continue;
        // Jobs are named, not passed as temporaries: g++ 12 destroys a temporary lambda argument
        // of a co_awaited coroutine call twice (a double free once a capture owns heap memory).
        auto polish_job = [batch = std::move(batch), polish, abandon] {
            return output::text_for_batch(batch, polish, abandon);
        };
        std::string text = co_await runtime.run_blocking(std::move(polish_job));
        if (text.empty())
            continue;
        // The job owns copies of what it uses: it runs to its end even if this worker is
        // cancelled at the session's time limit.
        auto typing_job = [text = std::move(text), typing_fast_forward, &keyboard, &typing_turn] {
            return output::run_typing_job(text, *typing_fast_forward, keyboard, typing_turn);
        };
        const auto outcome = co_await runtime.run_blocking(std::move(typing_job));
        if (outcome == output::TypingOutcome::NeedsInputMethod && needed_input_method)
            needed_input_method->store(true);
    }
}

}  // namespace quillet::dictation
