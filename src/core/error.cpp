/*
 * Follows the cause links in a loop, so a long chain needs no recursion.
 */
#include "core/error.h"

namespace quillet {

std::string Error::to_string() const {
    std::string text = m_context;
    for (const Error* cause = m_cause.get(); cause; cause = cause->m_cause.get()) {
        text += ": ";
        text += cause->m_context;
    }
    return text;
}

}  // namespace quillet
