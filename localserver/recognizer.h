#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "speech_protocol.h"

namespace quillet::localserver {

// What feeding audio produced: a changed hypothesis of the utterance under way, and the words
// of utterances that ended, with times on the session's audio clock.
struct RecognitionEvents {
    std::optional<std::string> partial;
    std::vector<std::vector<RecognizedWord>> utterances;
};

// One English recogniser over 16 kHz mono audio, for one session at a time. Utterances are
// found by the recogniser's own voice detector.
class Recognizer {
  public:
    // Loads the model (about a second). Nothing when it cannot be loaded.
    [[nodiscard]] static std::unique_ptr<Recognizer> create();
    ~Recognizer();
    Recognizer(const Recognizer&) = delete;
    Recognizer& operator=(const Recognizer&) = delete;

    // Starts a new session: the audio clock at zero, nothing pending.
    void reset();
    RecognitionEvents feed(std::span<const std::int16_t> samples);
    // Ends the audio: the words of an utterance still under way.
    std::vector<RecognizedWord> finish();
    // Words of the session's terms that the dictionary knows (the rest are unknown to it).
    [[nodiscard]] std::vector<std::string> known_words(const std::vector<std::string>& terms) const;
    // Weights the known words of `terms` up for this session (a small language model of them,
    // interpolated with the general one); no terms: the general model alone. Call right after
    // reset(). Tells how many words were weighted.
    std::size_t set_terms(const std::vector<std::string>& terms);

  private:
    struct Decoder;
    explicit Recognizer(std::unique_ptr<Decoder> decoder);
    std::vector<RecognizedWord> end_utterance();

    std::unique_ptr<Decoder> m_decoder;
    std::uint64_t m_samples = 0;          // session audio fed so far
    std::uint64_t m_utterance_start = 0;  // samples before the decoder's current utterance
    bool m_in_speech = false;
    std::string m_last_partial;
    std::uint64_t m_samples_at_partial = 0;
    std::vector<std::int16_t> m_dithered;
    std::uint32_t m_noise = 12345;
};

// At most `capacity` recognisers, made on first need and reused; a session that finds them
// all busy is refused instead of loading another model.
class RecognizerPool {
  public:
    explicit RecognizerPool(std::size_t capacity) : m_capacity(capacity) {}

    struct Lease {
        RecognizerPool* pool = nullptr;
        std::unique_ptr<Recognizer> recognizer;
        Lease() = default;
        Lease(RecognizerPool* owner, std::unique_ptr<Recognizer> held)
            : pool(owner), recognizer(std::move(held)) {}
        Lease(Lease&&) noexcept = default;
        Lease& operator=(Lease&&) noexcept = default;
        ~Lease();
        explicit operator bool() const { return recognizer != nullptr; }
        Recognizer* operator->() { return recognizer.get(); }
    };
    [[nodiscard]] Lease acquire();

  private:
    void give_back(std::unique_ptr<Recognizer> recognizer);

    std::mutex m_mutex;
    std::size_t m_capacity;
    std::size_t m_created = 0;
    std::vector<std::unique_ptr<Recognizer>> m_idle;
};

}  // namespace quillet::localserver
