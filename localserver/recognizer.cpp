/*
 * Turns 16 kHz samples into timed English words with PocketSphinx and shares a limited number of
 * loaded decoders between sessions. feed() adds faint noise, passes the block to the decoder and
 * watches its voice detector: during speech it reports a changed hypothesis now and then, and when
 * speech stops end_utterance() collects the words. A method that ends the utterance starts another
 * before it returns, because feed() needs one open. A recogniser has no lock of its own;
 * RecognizerPool hands it to one Lease at a time, and the pool's mutex guards the idle list and
 * the count.
 */
#include "recognizer.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace quillet::localserver {

namespace {

constexpr std::uint64_t SAMPLES_PER_MS = 16;
// A frame of the recogniser is 10 ms.
constexpr std::uint64_t MS_PER_FRAME = 10;
// The hypothesis of an utterance under way is read at most this often (it costs a search).
constexpr std::uint64_t PARTIAL_EVERY_SAMPLES = 16000 / 2;

// The decoder's own name for the search over the language model it loads at start.
constexpr const char* GENERAL_SEARCH = "_default";

// "hello(2)" is the dictionary's second pronunciation of "hello".
std::string plain_word(std::string_view word) {
    // For "hello(2)" the bracket is at index 5, so five characters remain; a word that does not
    // also end in a bracket passes unchanged.
    if (const auto paren = word.find('('); paren != std::string_view::npos && word.ends_with(')'))
        word = word.substr(0, paren);
    return std::string(word);
}

// Silence and noise entries are told by their first character; the empty test comes first because
// front() needs one.
bool is_filler(std::string_view word) {
    return word.empty() || word.front() == '<' || word.front() == '[' || word.front() == '+';
}

}  // namespace

struct Recognizer::Decoder {
    cmd_ln_t* config = nullptr;
    ps_decoder_t* decoder = nullptr;
    // Frees the decoder before the configuration it was built from; the null tests let a
    // half-built Decoder from create() be destroyed too.
    ~Decoder() {
        if (decoder)
            ps_free(decoder);
        if (config)
            cmd_ln_free_r(config);
    }
};

std::unique_ptr<Recognizer> Recognizer::create() {
    // The decoder's log is one process-wide file: a "-logfn" per decoder makes every ps_init
    // close the file that decoders on other threads are writing to. Silence it once instead.
    static std::once_flag quiet;
    std::call_once(quiet, [] { err_set_logfp(nullptr); });
    auto decoder = std::make_unique<Decoder>();
    decoder->config = cmd_ln_init(
        nullptr, ps_args(), TRUE, "-hmm", QUILLET_POCKETSPHINX_MODELS "/en-us/en-us", "-lm",
        QUILLET_POCKETSPHINX_MODELS "/en-us/en-us.lm.bin", "-dict",
        QUILLET_POCKETSPHINX_MODELS "/en-us/cmudict-en-us.dict", nullptr);
    if (!decoder->config)
        return nullptr;
    decoder->decoder = ps_init(decoder->config);
    if (!decoder->decoder)
        return nullptr;
    // The constructor is private, so std::make_unique cannot reach it.
    auto recognizer = std::unique_ptr<Recognizer>(new Recognizer(std::move(decoder)));
    recognizer->reset();
    return recognizer;
}

Recognizer::Recognizer(std::unique_ptr<Decoder> decoder) : m_decoder(std::move(decoder)) {}

Recognizer::~Recognizer() = default;

// The search can change only between utterances, hence end, select, start. Selecting the general
// search also drops the term weighting of the session before.
void Recognizer::reset() {
    ps_end_utt(m_decoder->decoder);
    ps_set_search(m_decoder->decoder, GENERAL_SEARCH);
    ps_start_utt(m_decoder->decoder);
    m_samples = 0;
    m_utterance_start = 0;
    m_in_speech = false;
    m_last_partial.clear();
    m_samples_at_partial = 0;
}

// Segment frames count from the start of the utterance, so the offset moves them to the session
// clock: if it began at sample 32000, frames 50 to 79 become 2000 + 500 = 2500 ms to 2000 + 800 =
// 2800 ms. The last frame is inclusive, hence the + 1.
std::vector<RecognizedWord> Recognizer::end_utterance() {
    ps_end_utt(m_decoder->decoder);
    std::vector<RecognizedWord> words;
    for (ps_seg_t* segment = ps_seg_iter(m_decoder->decoder); segment;
         segment = ps_seg_next(segment)) {
        const char* word = ps_seg_word(segment);
        if (!word || is_filler(word))
            continue;
        int first = 0, last = 0;
        ps_seg_frames(segment, &first, &last);
        const std::uint64_t offset_ms = m_utterance_start / SAMPLES_PER_MS;
        words.push_back({plain_word(word),
                         offset_ms + static_cast<std::uint64_t>(first) * MS_PER_FRAME,
                         offset_ms + static_cast<std::uint64_t>(last + 1) * MS_PER_FRAME});
    }
    ps_start_utt(m_decoder->decoder);
    // Moved only after the loop, which still needs the old start for its offsets.
    m_utterance_start = m_samples;
    m_in_speech = false;
    // Forgotten so that the next utterance reports its first hypothesis even when the text is the
    // same.
    m_last_partial.clear();
    return words;
}

RecognitionEvents Recognizer::feed(std::span<const std::int16_t> samples) {
    RecognitionEvents events;
    if (samples.empty())
        return events;
    // Digital silence (a virtual microphone, synthetic speech) derails the recogniser's noise
    // and level estimates; a faint, fixed noise floor like a real microphone's keeps them sane.
    m_dithered.resize(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The product wraps modulo 2^32; the top byte, 0 to 255, less 128 gives noise from -128 to
        // 127, and the clamp keeps a loud sample from wrapping round.
        m_noise = m_noise * 1664525u + 1013904223u;
        const int noise = static_cast<int>((m_noise >> 24) & 0xFF) - 128;
        m_dithered[i] = static_cast<std::int16_t>(std::clamp(samples[i] + noise, -32768, 32767));
    }
    // The two FALSE arguments make the search run now and mark the block as part of a longer
    // utterance.
    ps_process_raw(m_decoder->decoder, m_dithered.data(), m_dithered.size(), FALSE, FALSE);
    m_samples += samples.size();
    const bool in_speech = ps_get_in_speech(m_decoder->decoder) != 0;
    // Speech has just stopped: the final words take the place of a partial, and an utterance of
    // fillers alone reports nothing.
    if (m_in_speech && !in_speech) {
        auto words = end_utterance();
        if (!words.empty())
            events.utterances.push_back(std::move(words));
        return events;
    }
    m_in_speech = in_speech;
    // After a read at sample 20000 the next one comes at 28000 or later, even if a new utterance
    // began in between.
    if (in_speech && m_samples - m_samples_at_partial >= PARTIAL_EVERY_SAMPLES) {
        m_samples_at_partial = m_samples;
        std::int32_t score = 0;
        const char* hypothesis = ps_get_hyp(m_decoder->decoder, &score);
        const std::string text = hypothesis ? hypothesis : "";
        if (text != m_last_partial) {
            m_last_partial = text;
            events.partial = text;
        }
    }
    return events;
}

std::vector<RecognizedWord> Recognizer::finish() {
    auto words = end_utterance();
    return words;
}

std::vector<std::string> Recognizer::known_words(const std::vector<std::string>& terms) const {
    std::vector<std::string> known;
    for (const auto& term : terms) {
        std::string lower = term;
        // Folds ASCII letters only. A term is looked up whole, so one with a space is not split
        // into its words.
        for (char& c : lower)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (ps_lookup_word(m_decoder->decoder, lower.c_str()) != nullptr)
            known.push_back(lower);
    }
    return known;
}

std::size_t Recognizer::set_terms(const std::vector<std::string>& terms) {
    ps_decoder_t* ps = m_decoder->decoder;
    ps_end_utt(ps);
    std::vector<std::string> known = known_words(terms);
    // Terms that differ only in case are now equal; duplicates must go because the entry count in
    // the file is taken from this list.
    std::sort(known.begin(), known.end());
    known.erase(std::unique(known.begin(), known.end()), known.end());
    std::size_t weighted = 0;
    if (known.empty()) {
        ps_set_search(ps, GENERAL_SEARCH);
    } else {
        // The terms as a unigram model in a temporary ARPA file, read back with the decoder's
        // log-math.
        char path[] = "/tmp/quillet-terms-XXXXXX";
        // If no file can be made, weighted stays 0 and the general search chosen by reset() stays
        // in force.
        const int fd = ::mkstemp(path);
        if (fd >= 0) {
            std::FILE* file = ::fdopen(fd, "w");
            // The words and the end mark share the probability evenly: 3 words give 1/4, written
            // as -0.6021, and an entry count of 5 with the start mark.
            const double probability = std::log10(1.0 / static_cast<double>(known.size() + 1));
            std::fprintf(file, "\\data\\\nngram 1=%zu\n\n\\1-grams:\n", known.size() + 2);
            std::fprintf(file, "%.4f </s>\n-99.0 <s>\n", probability);
            for (const auto& word : known)
                std::fprintf(file, "%.4f %s\n", probability, word.c_str());
            std::fprintf(file, "\n\\end\\\n");
            std::fclose(file);
            ngram_model_t* terms_model = ngram_model_read(m_decoder->config, path, NGRAM_ARPA,
                                                          logmath_retain(ps_get_logmath(ps)));
            ::unlink(path);
            ngram_model_t* general = ps_get_lm(ps, GENERAL_SEARCH);
            if (terms_model && general) {
                // ps_get_lm() only lends its pointer, so the set is given a reference of its own.
                ngram_model_t* models[] = {ngram_model_retain(general), terms_model};
                char general_name[] = "general";
                char terms_name[] = "terms";
                char* names[] = {general_name, terms_name};
                const float32 weights[] = {0.85f, 0.15f};
                ngram_model_t* mixed =
                    ngram_model_set_init(m_decoder->config, models, names, weights, 2);
                if (mixed && ps_set_lm(ps, "terms", mixed) == 0 && ps_set_search(ps, "terms") == 0)
                    weighted = known.size();
                else
                    ps_set_search(ps, GENERAL_SEARCH);
            }
        }
    }
    ps_start_utt(ps);
    return weighted;
}

// A moved-from lease keeps its pool pointer but holds no recogniser, so both are tested.
RecognizerPool::Lease::~Lease() {
    if (pool && recognizer)
        pool->give_back(std::move(recognizer));
}

RecognizerPool::Lease RecognizerPool::acquire() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            auto recognizer = std::move(m_idle.back());
            m_idle.pop_back();
            recognizer->reset();
            return Lease(this, std::move(recognizer));
        }
        if (m_created == m_capacity)
            return {};
        // The slot is taken under the lock and the slow load runs outside it: with a capacity of
        // 2, two loads under way already give a third caller an empty lease.
        ++m_created;
    }
    auto recognizer = Recognizer::create();
    if (!recognizer) {
        std::lock_guard lock(m_mutex);
        // A failed load gives its slot back, and the lease returned below holds null, which tests
        // as false.
        --m_created;
    }
    return Lease(this, std::move(recognizer));
}

void RecognizerPool::give_back(std::unique_ptr<Recognizer> recognizer) {
    std::lock_guard lock(m_mutex);
    m_idle.push_back(std::move(recognizer));
}

}  // namespace quillet::localserver
