/*
 * Covers the network half of an update: asking the manifest whether a newer release exists, then
 * streaming its package to disk. The check yields a package location that the download takes, and
 * both test that address against the transport setting before it is used. Download bytes go from
 * the body handler straight to the file, and success is reported only once the file is synced and
 * closed. Nothing here verifies a signature.
 */
#include "services/update/update_client.h"
#include "core/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "net/http_client.h"
#include "services/update/semantic_version.h"

namespace quillet::services::update {

namespace {


// One write may take only part of the bytes, so the rest is tried again; a call interrupted by a
// signal is repeated.
ErrorOr<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return Error(std::string("write: ") + std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace

ErrorOr<std::optional<AvailableUpdate>> check_for_update(const UpdaterSettings& settings, std::stop_token stop) {
    auto client = net::HttpClient::create(MANIFEST_TIMEOUT);
    if (client.is_error())
        return Error("업데이트 정보 요청 실패", client.release_error());
    // A manifest is held in memory, so its body is capped at 1 MiB.
    client->set_max_body_size(1u << 20);
    auto sent = client->send({net::HttpMethod::Get, settings.manifest_url, {}, {}}, std::move(stop));
    if (sent.is_error())
        return Error("업데이트 정보 요청 실패", sent.release_error());
    const net::HttpResponse& response = sent.value();
    // "Nothing new" may be said with an empty reply.
    if (response.status == 204)
        return std::optional<AvailableUpdate>();
    if (!response.is_success())
        return Error("업데이트 정보 요청 오류 " + response.status_line());
    if (response.body.is_error())
        return Error("업데이트 정보 요청 실패", response.body.error());

    auto manifest = parse_manifest(response.body.value(), settings.target);
    if (manifest.is_error())
        return manifest.release_error();
    const auto offered = parse_semantic_version(manifest->version);
    if (!offered)
        return Error("업데이트 정보의 버전 형식이 잘못됐어요: \"" + manifest->version + "\"");
    const auto running = parse_semantic_version(settings.current_version);
    if (!running)
        return Error("실행 중인 버전 형식이 잘못됐어요: \"" + settings.current_version + "\"");
    // An equal or older release ends the check here, before its package is looked at. A manifest
    // that lacks this build's package is therefore an error only when it offers something newer.
    if (compare_versions(*offered, *running) <= 0)
        return std::optional<AvailableUpdate>();

    if (!manifest->package)
        return Error("이 시스템(" + settings.target.key() + ")용 업데이트 패키지가 없어요");
    if (auto allowed = check_transport(manifest->package->url, settings.allow_insecure_transport); allowed.is_error())
        return Error("업데이트 패키지 주소를 쓸 수 없어요", allowed.release_error());
    // The version is written back from its parsed form, so "v1.2.0" is reported as "1.2.0".
    return std::optional<AvailableUpdate>(
        AvailableUpdate{offered->to_string(), manifest->notes, std::move(*manifest->package)});
}

ErrorOr<void> download_package(const PackageLocation& package, const UpdaterSettings& settings,
                               const std::filesystem::path& file, const DownloadLimits& limits,
                               const ChunkCallback& on_chunk, std::stop_token stop) {
    // Checked again here: the package address is what the bytes come from.
    if (auto allowed = check_transport(package.url, settings.allow_insecure_transport); allowed.is_error())
        return Error("업데이트 패키지 주소를 쓸 수 없어요", allowed.release_error());

    // Creation fails if the path exists, even as a symlink, so no other file is overwritten. A
    // later failure leaves the partial file behind, and the path must be cleared before another
    // try.
    UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.get() < 0)
        return Error("다운로드 파일을 만들 수 없어요: " + file.string(), Error(std::strerror(errno)));

    auto client = net::HttpClient::create(std::chrono::duration_cast<std::chrono::milliseconds>(limits.time_limit));
    if (client.is_error())
        return Error("다운로드 실패", client.release_error());
    client->set_max_body_size(64u << 10);  // only error pages are kept
    client->set_low_speed_limit(limits.low_speed_bytes_per_second, limits.low_speed_period);
    std::uint64_t received = 0;
    // The handler holds references to locals and parameters, which is sound because the request is
    // sent before this function returns.
    client->set_body_handler([&](std::string_view chunk, std::optional<std::uint64_t> total) -> ErrorOr<void> {
        // An announced total over the limit stops the download at its first piece. The running
        // count covers replies with no total, or with more bytes than announced, and is tested
        // before the piece is written.
        if ((total && *total > limits.max_bytes) || received + chunk.size() > limits.max_bytes)
            return Error("업데이트 패키지가 너무 커요 (최대 " + std::to_string(limits.max_bytes >> 20) + " MB)");
        received += chunk.size();
        if (auto written = write_all(out.get(), chunk); written.is_error())
            return Error("다운로드 파일 쓰기 실패", written.release_error());
        // Progress is reported after the write, so it counts only bytes already handed to the
        // file.
        if (on_chunk)
            on_chunk(chunk.size(), total);
        return {};
    });

    auto sent = client->send({net::HttpMethod::Get, package.url, {}, {}}, std::move(stop));
    if (sent.is_error())
        return Error("다운로드 실패", sent.release_error());
    const net::HttpResponse& response = sent.value();
    if (!response.is_success())
        return Error("다운로드 오류 " + response.status_line());
    if (response.body.is_error())
        return Error("다운로드 실패", response.body.error());
    // Some write errors surface only when data is flushed or the file is closed, so both results
    // are checked before success is returned.
    if (::fsync(out.get()) != 0)
        return Error("다운로드 파일 쓰기 실패", Error(std::strerror(errno)));
    if (::close(out.release()) != 0)
        return Error("다운로드 파일 쓰기 실패", Error(std::string("close: ") + std::strerror(errno)));
    return {};
}

}  // namespace quillet::services::update
