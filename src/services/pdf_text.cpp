#include "services/pdf_text.h"

#include <climits>
#include <memory>
#include <mutex>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include "core/text.h"

namespace quillet::services {

namespace {

Error parse_failure(const std::string& reason) {
    return Error("PDF 파싱 실패: " + reason);
}

// poppler prints its complaints about broken files on stderr unless given a handler.
void silence_poppler() {
    static std::once_flag once;
    std::call_once(
        once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

}  // namespace

ErrorOr<PdfText> extract_pdf_text(std::string_view bytes, std::size_t enough_chars) {
    silence_poppler();
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        return parse_failure("파일이 너무 커요");
    // poppler reads from `bytes` without copying them; they outlive the document.
    const std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    if (!document)
        return parse_failure("PDF 문서를 열 수 없어요");
    if (document->is_locked())
        return parse_failure("암호로 잠긴 문서예요");

    PdfText result;
    result.page_count = document->pages();
    // poppler opens a damaged file whose page tree it cannot find as one of no pages.
    if (result.page_count <= 0)
        return parse_failure("쪽이 없는 문서예요");
    std::size_t chars = 0;
    for (int index = 0; index < result.page_count && chars < enough_chars; ++index) {
        const std::unique_ptr<poppler::page> page(document->create_page(index));
        if (!page)
            return parse_failure(std::to_string(index + 1) + "쪽을 읽을 수 없어요");
        const poppler::byte_array utf8 =
            page->text(poppler::rectf(), poppler::page::raw_order_layout).to_utf8();
        // Without the line break and form feed that end every page's text.
        const std::string_view page_text = text::trim_end({utf8.data(), utf8.size()});
        if (index > 0) {
            result.text += '\n';
            ++chars;
        }
        result.text += page_text;
        chars += text::char_count(page_text);
        result.pages_read = index + 1;
    }
    return result;
}

}  // namespace quillet::services
