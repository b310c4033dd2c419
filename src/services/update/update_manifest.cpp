/*
 * Reads the manifest's JSON text into an UpdateManifest for one target. The version and notes come
 * from the root; the package comes from the target's entry under "platforms" or, failing that,
 * from the root itself, and location_in applies the same rule to both places. An error found there
 * is prefixed with the place it came from.
 */
#include "services/update/update_manifest.h"

#include "core/json.h"

namespace quillet::services::update {

namespace {

// Null counts as absent; a value that json::as_string refuses is an error, not an absent member.
ErrorOr<std::optional<std::string>> optional_string(const json::Json& object, const char* member) {
    const auto found = object.find(member);
    if (found == object.end() || found->is_null())
        return std::optional<std::string>();
    return std::optional<std::string>(TRY(json::as_string(*found, member)));
}

// Both members give a location, neither gives an empty optional, and one alone is an error, so a
// package never goes on without a signature member. An empty string counts as present.
ErrorOr<std::optional<PackageLocation>> location_in(const json::Json& object) {
    const auto url = TRY(optional_string(object, "url"));
    const auto signature = TRY(optional_string(object, "signature"));
    if (!url && !signature)
        return std::optional<PackageLocation>();
    if (!url)
        return Error("\"url\"이 없어요");
    if (!signature)
        return Error("\"signature\"가 없어요");
    return std::optional<PackageLocation>(PackageLocation{*url, *signature});
}

}  // namespace

ErrorOr<UpdateManifest> parse_manifest(std::string_view text, const UpdateTarget& target) {
    auto parsed = json::parse(text);
    if (parsed.is_error())
        return Error("업데이트 정보가 JSON이 아니에요", parsed.release_error());
    const json::Json& root = parsed.value();
    if (!root.is_object())
        return Error("업데이트 정보가 JSON 객체가 아니에요");

    UpdateManifest manifest;
    const auto version = root.find("version");
    if (version == root.end())
        return Error("업데이트 정보에 \"version\"이 없어요");
    manifest.version = TRY(json::as_string(*version, "version"));
    manifest.notes = TRY(optional_string(root, "notes")).value_or("");
    manifest.pub_date = TRY(optional_string(root, "pub_date")).value_or("");

    if (const auto platforms = root.find("platforms"); platforms != root.end() && !platforms->is_null()) {
        if (!platforms->is_object())
            return Error("업데이트 정보의 \"platforms\"가 객체가 아니에요");
        // An entry for this target settles the matter: even {"linux-x86_64": {}} returns with no
        // package, and the root's "url" is not consulted.
        if (const auto entry = platforms->find(target.key()); entry != platforms->end()) {
            if (!entry->is_object())
                return Error("업데이트 정보의 \"" + target.key() + "\" 항목이 객체가 아니에요");
            auto location = location_in(*entry);
            if (location.is_error())
                return Error("업데이트 정보의 \"" + target.key() + "\" 항목: " + location.error().message());
            manifest.package = location.release_value();
            return manifest;
        }
    }
    // Reached when "platforms" is absent or null, or has no entry for this target.
    auto location = location_in(root);
    if (location.is_error())
        return Error("업데이트 정보: " + location.error().message());
    manifest.package = location.release_value();
    return manifest;
}

}  // namespace quillet::services::update
