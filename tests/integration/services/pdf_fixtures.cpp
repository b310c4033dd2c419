/*
 * Makes PDF test data in memory: cairo draws lines of text onto pages, the qpdf program encrypts a
 * finished document, and libsodium turns bytes into base64. The data travels as a std::string of
 * raw bytes, so what make_pdf returns can go to lock_pdf, and either result to encode_base64. A
 * cairo error or a failed qpdf run is thrown as std::runtime_error.
 */
#include "pdf_fixtures.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace quillet::testing {

namespace {

// cairo calls this for each piece of output, with the string given at the surface's creation as
// closure.
cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
    void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
};

}  // namespace

std::string make_pdf(const std::vector<PdfPage>& pages) {
    // A4 in points.
    constexpr double WIDTH = 595, HEIGHT = 842, MARGIN = 40, FONT_SIZE = 11, LEADING = 16;
    // Outside the block so that it outlives the surface, which writes into it until it is
    // finished.
    std::string bytes;
    {
        std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
            cairo_pdf_surface_create_for_stream(append_to_string, &bytes, WIDTH, HEIGHT));
        std::unique_ptr<cairo_t, ContextDeleter> cairo(cairo_create(surface.get()));
        cairo_select_font_face(cairo.get(), "NanumGothic", CAIRO_FONT_SLANT_NORMAL,
                               CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cairo.get(), FONT_SIZE);
        for (const auto& page : pages) {
            // The baseline of the first line: 40 + 11 = 51, then 67, 83 and so on. Long lines are
            // not wrapped, nor do they run on to a new page.
            double y = MARGIN + FONT_SIZE;
            for (const auto& line : page) {
                cairo_move_to(cairo.get(), MARGIN, y);
                cairo_show_text(cairo.get(), line.c_str());
                y += LEADING;
            }
            cairo_show_page(cairo.get());
        }
        // A cairo context keeps its first error and ignores later drawing, so one check covers all
        // pages.
        if (cairo_status(cairo.get()) != CAIRO_STATUS_SUCCESS)
            throw std::runtime_error(std::string("cairo: ") +
                                     cairo_status_to_string(cairo_status(cairo.get())));
        // Writes out the end of the document; before this the string is not a complete PDF.
        cairo_surface_finish(surface.get());
    }
    return bytes;
}

std::string lock_pdf(const std::string& pdf, const std::filesystem::path& folder) {
    const auto plain = folder / "plain.pdf", locked = folder / "locked.pdf";
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // qpdf reads it.
    std::ofstream(plain, std::ios::binary) << pdf;
    const std::string command = "qpdf --encrypt user owner 256 -- '" + plain.string() + "' '" +
                                locked.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("qpdf failed (is the qpdf package installed?): " + command);
    std::ifstream in(locked, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string encode_base64(const std::string& bytes) {
    // The length includes a NUL: 3 bytes give 5, cut to 4 characters below.
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(),
                      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

}  // namespace quillet::testing
