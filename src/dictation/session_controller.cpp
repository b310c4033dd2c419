/*
 * Runs a dictation session from the start request to the last typed batch. Starting reads the
 * settings, opens the microphone, spawns the helper tasks, claims the shared session slot and
 * hands everything else to one long-lived session task. Audio flows from the capture through one
 * unbounded channel to the speech-to-text supervisor, and its transcripts flow through a second
 * channel to the output worker. Stopping empties the slot and sends the stop signal without
 * waiting, so the session task finishes typing in the background while a new session may already
 * hold the slot.
 */
#include "dictation/session_controller.h"

#include <atomic>
#include <chrono>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/clock.h"
#include "dictation/frontmost_app.h"
#include "dictation/output_worker.h"
#include "dictation/overlay_feed.h"
#include "dictation/overlay_state.h"
#include "dictation/silence_monitor.h"
#include "dictation/stt_supervisor.h"
#include "dictation/subtask.h"
#include "logging/log.h"
#include "output/batch_text.h"
#include "settings/config_store.h"
#include "stt/stt_settings.h"

namespace quillet::dictation {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

// The two limits run one after the other, so a stopped session spends up to 3 s + 5 s = 8 s
// waiting for its subtasks.
constexpr auto SUPERVISOR_END_LIMIT = 3s;
constexpr auto OUTPUT_END_LIMIT = 5s;

// The notices point at the tray icon, where this desktop keeps the program.
std::string_view config_notice(settings::ConfigError::Kind kind) {
    switch (kind) {
    case settings::ConfigError::Kind::NotFound:
        return "설정을 찾지 못했어요. 트레이의 퀼렛를 열어 설정해 주세요.";
    case settings::ConfigError::Kind::MissingCredentials:
        return "로그인이 필요해요. 설정에서 Google로 로그인해 주세요.";
    case settings::ConfigError::Kind::Parse:
    case settings::ConfigError::Kind::Io:
        break;
    }
    // Parse and Io errors share this text. Without a default case, a compiler that checks enum
    // switches can point out a newly added kind.
    return "설정을 읽지 못했어요. 트레이에서 설정을 다시 저장해 주세요.";
}

asio::awaitable<void> hide_overlay(DictationContext& context) {
    (void)context.shell.run_on_main([&context] {
        if (context.shell.has_window("overlay"))
            (void)context.shell.hide_window("overlay");
        context.overlay_hidden();
    });
    co_return;
}

// Takes its arguments by value because the coroutine outlives the caller's scope; `context` is a
// reference and must outlive the task.
asio::awaitable<void> session_task(DictationContext& context, settings::Config config,
                                   std::uint64_t id, std::optional<StopReceiver> stop_listener,
                                   StopSender stop,
                                   UnboundedReceiver<audio::AudioChunk> audio_queue) {
    auto executor = co_await asio::this_coro::executor;
    auto [transcript_sender, transcript_receiver] = make_unbounded_channel<stt::TranscriptUpdate>();
    // Shared ownership, because a typing job on a blocking thread can still use the flag after
    // this task has returned.
    auto typing_fast_forward = std::make_shared<std::atomic<bool>>(false);

    // The supervisor owns the transcript sender. The worker's loop ends once that channel is
    // closed and drained, which ties the worker's end to the supervisor's.
    Subtask supervisor(
        executor,
        stt_supervisor(stop, std::move(audio_queue), std::move(transcript_sender),
                       stt::stt_settings_from_config(config), context.shell, context.state));
    std::stop_source abandon_output;
    auto needed_input_method = std::make_shared<std::atomic<bool>>(false);
    Subtask worker(executor, output_worker(context.runtime, std::move(transcript_receiver),
                                           typing_fast_forward, output::polish_settings(config),
                                           context.keyboard, context.state.typing_turn,
                                           abandon_output.get_token(), needed_input_method));

    co_await stop_listener->changed();
    typing_fast_forward->store(true);
    // The level, application and silence loops end when nobody listens, so the receiver goes now;
    // kept until the task returns, it would let them run on through the waits below.
    stop_listener.reset();

    // Only this session's own entry: a new session may already sit in the slot.
    auto entry = context.state.session_slot.with(
        [id](std::optional<SessionEntry>& slot) -> std::optional<SessionEntry> {
            // When the stop came through the slot, the entry is already gone; when the silence
            // monitor sent it, the entry is still here. With id 7 and a slot holding session 8,
            // nothing is taken.
            if (slot && slot->id == id)
                return std::exchange(slot, std::nullopt);
            return std::nullopt;
        });
    entry.reset();

    co_await hide_overlay(context);
    // One notice for the user, after the indicator has gone: the session's error first, else
    // text that only an input method could have typed (also for the last batch, typed after
    // the stop, unless a new session shows the indicator by then).
    bool told = false;
    // Exchanging rather than reading keeps this error from showing again at the end of a later
    // session.
    if (auto notice = context.state.session_error_notice.exchange(std::nullopt)) {
        context.show_notice(notice->message, notice->action);
        told = true;
    }
    const auto tell_input_method_needed = [&] {
        if (told || !needed_input_method->load())
            return;
        // Set before the slot is checked, so a notice withheld because of a new session is not
        // tried again by the second call.
        told = true;
        const bool new_session = context.state.session_slot.with(
            [](const std::optional<SessionEntry>& slot) { return slot.has_value(); });
        if (!new_session)
            context.show_notice(std::string(NEEDS_INPUT_METHOD_NOTICE), NoticeAction::None);
    };
    tell_input_method_needed();

    // Awaited as statements: g++ 12 resumes a co_await inside a condition at a wrong frame.
    const bool supervisor_ended = co_await supervisor.finish_within(SUPERVISOR_END_LIMIT);
    if (!supervisor_ended)
        log_line("받아쓰기 마무리 시간 초과 — 남은 결과 버림");
    // This wait starts after the supervisor's, giving the worker its full 5 s for transcripts that
    // arrived late.
    const bool worker_ended = co_await worker.finish_within(OUTPUT_END_LIMIT);
    if (!worker_ended) {
        log_line("타이핑 마무리 시간 초과");
        // Cancelling the worker cannot interrupt a polish request already on a blocking
        // thread; stopping it frees that thread instead of leaving it on a silent server.
        abandon_output.request_stop();
    }
    tell_input_method_needed();
}

}  // namespace

void start_dictation(DictationContext& context) {
    auto loaded = settings::load_config_strict();
    if (loaded.is_error()) {
        log_line("config load 실패: " + loaded.error().text());
        context.show_notice(std::string(config_notice(loaded.error().kind())),
                            NoticeAction::OpenSettings);
        return;
    }
    settings::Config config = loaded.release_value();

    const std::optional<FrontApp> front =
        frontmost_app(context.workspace, context.state.icon_cache);
    // Opacity is capped here: 130 becomes 100, 40 stays 40.
    context.state.overlay_app.set(
        OverlayApp{front ? front->name : std::string(), front ? front->icon : std::nullopt,
                   std::min<std::uint8_t>(config.indicator_opacity, 100)});

    auto [audio_sender, audio_receiver] = make_unbounded_channel<audio::AudioChunk>();
    // Opened before any task is spawned, so a failure can simply return. Audio arriving before the
    // session task runs waits in the queue.
    auto capture = audio::open_capture(context.audio_input, std::move(audio_sender),
                                       context.state.levels, context.state.speech);
    if (capture.is_error()) {
        log_line("마이크 캡처 실패: " + capture.error().message());
        context.show_notice(
            "마이크를 사용할 수 없어요. 시스템 설정에서 마이크 권한을 허용해 주세요.",
            NoticeAction::None);
        return;
    }

    log_line("받아쓰기 시작");
    context.state.speech.hibernate_requested.store(false, std::memory_order_relaxed);
    auto [stop, stop_listener] = make_stop_signal();
    // Must precede the silence monitor. With a value left from speech 40 s ago, its first round
    // would already be past the 30 s hibernation threshold.
    context.state.speech.last_speech_ms.store(clock::wall_ms(), std::memory_order_relaxed);

    const auto indicator = config.show_indicator ? IndicatorVisibility::Shown : IndicatorVisibility::Hidden;
    // Runs with the indicator hidden too, since hibernation and the idle end do not depend on it.
    context.runtime.spawn(silence_monitor(stop, indicator, context.shell, context.state.speech));
    context.runtime.spawn(level_emitter(stop, context.shell, context.state.levels));
    if (config.show_indicator) {
        context.runtime.spawn(app_watcher(stop, context));
        context.ensure_overlay_window();
        if (auto state = context.state.overlay_app.get())
            (void)context.shell.emit("overlay_state", overlay_app_json(*state));
    } else {
        log_line("인디케이터 숨김(설정)");
    }

    const std::uint64_t id = context.state.next_session_id.fetch_add(1);
    // Check and fill happen under one lock, so two starts cannot both claim the slot. The capture
    // is moved out of its result only when the slot is free.
    const bool raced = context.state.session_slot.with([&](std::optional<SessionEntry>& slot) {
        if (slot)
            return true;
        slot.emplace(SessionEntry{id, capture.release_value(), stop});
        return false;
    });
    if (raced) {
        // Dropping the capture and the listener ends the tasks started above.
        log_line("세션 레이스로 신규 세션 폐기");
        return;
    }
    context.runtime.spawn(session_task(context, std::move(config), id, std::move(stop_listener),
                                       stop, std::move(audio_receiver)));
}

// The return value tells whether the slot was occupied, so a second call right after the first
// returns false.
bool stop_running_session(DictationState& state, std::string_view log_text) {
    auto entry = state.session_slot.exchange(std::nullopt);
    if (!entry)
        return false;
    entry->stop.send_if_listened(true);
    // Destroys the capture after the signal is sent and outside the slot's lock.
    entry.reset();
    log_line(log_text);
    return true;
}

bool stop_dictation(DictationState& state) {
    return stop_running_session(state, "받아쓰기 중단(외부 요청)");
}

}  // namespace quillet::dictation
