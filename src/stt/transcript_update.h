#pragma once

#include <string>

namespace quillet::stt {

// What one server message (or a settled period) hands to the output worker.
struct TranscriptUpdate {
    std::string final_text;    // to be typed; may be empty
    std::string interim_text;  // not yet final, shown only; may be empty

    bool operator==(const TranscriptUpdate&) const = default;
};

}  // namespace quillet::stt
