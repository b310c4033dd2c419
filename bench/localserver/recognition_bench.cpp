// Feeds 16 kHz mono signed 16-bit files to the stand-in's recogniser in 100 ms chunks, as a
// session would, and prints the words with their times, the recognition time and the real-time
// factor. Usage: quillet_recognition_bench FILE.raw [TERM...]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "recognizer.h"

// Decodes a headerless sample file, feeds it to one recogniser chunk by chunk, and gathers the
// words of the utterances that feed returns, followed by those from finish. Loading is timed apart
// from recognition, and the real-time factor is recognition time over audio length. Words go to
// standard output and timings to standard error, so the text can be redirected alone.
int main(int argc, char** argv) {
    using namespace quillet::localserver;
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.raw [TERM...]\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
    // An odd last byte is dropped: 7 bytes give 3 samples.
    std::vector<std::int16_t> samples(bytes.size() / 2);
    // Joins little-endian pairs. The unsigned casts prevent sign extension from spoiling the other
    // byte: 0x34, 0xFF becomes 0xFF34, which is -204.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                               (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
    const auto loading = std::chrono::steady_clock::now();
    auto recognizer = Recognizer::create();
    if (!recognizer) {
        std::fprintf(stderr, "cannot load the recogniser\n");
        return 1;
    }
    const std::vector<std::string> terms(argv + 2, argv + argc);
    recognizer->set_terms(terms);
    // Started after set_terms, so setting the terms counts as loading.
    const auto start = std::chrono::steady_clock::now();
    std::vector<RecognizedWord> words;
    for (std::size_t at = 0; at < samples.size(); at += 1600) {
        // The last chunk may be shorter: 4000 samples go in as 1600, 1600 and 800.
        const std::size_t count = std::min<std::size_t>(1600, samples.size() - at);
        auto events = recognizer->feed(std::span(samples).subspan(at, count));
        for (auto& utterance : events.utterances)
            words.insert(words.end(), utterance.begin(), utterance.end());
    }
    auto rest = recognizer->finish();
    words.insert(words.end(), rest.begin(), rest.end());
    const auto end = std::chrono::steady_clock::now();
    for (const auto& word : words)
        std::cout << word.text << ' ';
    std::cout << '\n';
    const double audio_s = static_cast<double>(samples.size()) / 16000.0;
    const double spent_s = std::chrono::duration<double>(end - start).count();
    std::cerr << "load " << std::chrono::duration<double>(start - loading).count() << " s, audio "
              << audio_s << " s, recognition " << spent_s << " s, real-time factor "
              << spent_s / audio_s << '\n';
    return 0;
}
