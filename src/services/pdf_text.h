#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace quillet::services {

struct PdfText {
    // The pages' text in reading order, each without its trailing white space, joined by
    // line breaks.
    std::string text;
    int pages_read = 0;
    int page_count = 0;
};

// Extracts the text of a PDF held in memory. Pages are read in order until the text holds
// `enough_chars` characters, so a long document is not read whole. Errors, all shown as is:
// "PDF 파싱 실패: {reason}" for a document that cannot be opened, is locked by a password,
// has no pages, or has a page that cannot be read.
[[nodiscard]] ErrorOr<PdfText> extract_pdf_text(std::string_view bytes, std::size_t enough_chars);

}  // namespace quillet::services
