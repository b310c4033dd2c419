#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/channel.h"
#include "core/runtime.h"
#include "output/batch_text.h"
#include "platform/keyboard.h"
#include "stt/transcript_update.h"

namespace quillet::dictation {

// Told to the user at the end of a session in which the focused application took none of a
// batch because only an input method could have given it those characters.
inline constexpr std::string_view NEEDS_INPUT_METHOD_NOTICE =
    "받아쓴 글을 넣지 못했어요. 한글은 입력기(IBus, fcitx5)를 켜야 이 앱에 넣을 수 있어요.";

// Types the session's final text: each wait takes every update already queued as one
// batch, polishes it when enabled and types it on a thread for blocking work. Ends when
// the transcript channel is closed and drained. `abandon` ends a polish request still
// waiting on the server once the session has given up on this worker. `needed_input_method`
// is set when a batch was not typed because it needed an input method.
[[nodiscard]] boost::asio::awaitable<void> output_worker(Runtime& runtime,
                                                         UnboundedReceiver<stt::TranscriptUpdate> transcripts,
                                                         std::shared_ptr<std::atomic<bool>> typing_fast_forward,
                                                         std::optional<output::PolishSettings> polish,
                                                         platform::Keyboard& keyboard,
                                                         std::mutex& typing_turn,
                                                         std::stop_token abandon = {},
                                                         std::shared_ptr<std::atomic<bool>> needed_input_method = {});

// The batch for one round: the final texts of the updates, in order.
[[nodiscard]] std::string join_final_texts(const stt::TranscriptUpdate& first,
                                           UnboundedReceiver<stt::TranscriptUpdate>& transcripts);

}  // namespace quillet::dictation
