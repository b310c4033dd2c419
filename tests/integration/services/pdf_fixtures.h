#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillet::testing {

// One page of a made-up document: its lines, top to bottom.
using PdfPage = std::vector<std::string>;

// The bytes of a PDF holding `pages`, drawn with cairo in NanumGothic so that Korean text
// is real text in the file.
[[nodiscard]] std::string make_pdf(const std::vector<PdfPage>& pages);

// The same document locked with the user password "user" (AES-256), by the qpdf command;
// `folder` holds its working files.
[[nodiscard]] std::string lock_pdf(const std::string& pdf, const std::filesystem::path& folder);

// Standard Base64 with padding.
[[nodiscard]] std::string encode_base64(const std::string& bytes);

}  // namespace quillet::testing
