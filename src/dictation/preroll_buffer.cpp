/*
 * Keeps a bounded queue of audio chunks, with m_total matching the queued samples so the limit
 * check needs no recount.
 */
#include "dictation/preroll_buffer.h"

#include <iterator>
#include <utility>

namespace quillet::dictation {

void PrerollBuffer::push(audio::AudioChunk chunk) {
    m_total += chunk.size();
    m_chunks.push_back(std::move(chunk));
    // With 24,000 allowed, three 10,000-sample chunks lose the first and keep 20,000; a single
    // chunk over the limit is dropped too.
    while (m_total > m_max_samples) {
        m_total -= m_chunks.front().size();
        m_chunks.pop_front();
    }
}

std::vector<audio::AudioChunk> PrerollBuffer::take() {
    std::vector<audio::AudioChunk> chunks(std::make_move_iterator(m_chunks.begin()),
                                          std::make_move_iterator(m_chunks.end()));
    m_chunks.clear();
    m_total = 0;
    return chunks;
}

}  // namespace quillet::dictation
