/*
 * Looks up embedded page files in a path-sorted table, decompresses them with Brotli and picks a
 * Content-Type for a request. A request path is first mapped by asset_path_for_request, find then
 * binary-searches for that exact path, and read hands the entry to decompress_asset, which checks
 * the decoded length against the recorded size.
 */
#include "core/asset_table.hpp"

#include <algorithm>
#include <array>
#include <brotli/decode.h>
#include <cctype>
#include <string>

namespace kolvex {

// Only the span is kept, so the entries must outlive the table.
AssetTable::AssetTable(std::span<AssetEntry const> entries)
    : m_entries(entries)
{
}

AssetEntry const* AssetTable::find(std::string_view path) const
{
    // Binary search: the entries must be sorted by path, or lookups can miss files that are
    // present.
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), path,
        [](AssetEntry const& entry, std::string_view wanted) { return entry.path < wanted; });
    // lower_bound answers the first entry not below the path, so an exact match must still be
    // checked.
    if (it == m_entries.end() || it->path != path)
        return nullptr;
    return &*it;
}

Result<std::vector<std::uint8_t>> AssetTable::read(std::string_view path) const
{
    auto const* entry = find(path);
    if (!entry)
        return Error { "no embedded asset " + std::string(path) };
    return decompress_asset(*entry);
}

std::string_view asset_path_for_request(std::string_view request_path)
{
    if (request_path.empty() || request_path == "/")
        return "/index.html";
    return request_path;
}

Result<std::vector<std::uint8_t>> decompress_asset(AssetEntry const& entry)
{
    // The buffer is sized from the recorded size; a decode that fails or yields a different length
    // is reported as damage.
    std::vector<std::uint8_t> bytes(entry.size);
    std::size_t decoded_size = bytes.size();
    auto status = BrotliDecoderDecompress(entry.compressed_size, entry.compressed, &decoded_size, bytes.data());
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != entry.size)
        return Error { "embedded asset " + std::string(entry.path) + " is damaged" };
    return bytes;
}

std::string_view mime_type_for(std::string_view path)
{
    struct Type {
        std::string_view extension;
        std::string_view mime;
    };
    static constexpr std::array<Type, 23> types { {
        { "html", "text/html; charset=utf-8" },
        { "htm", "text/html; charset=utf-8" },
        { "js", "text/javascript; charset=utf-8" },
        { "mjs", "text/javascript; charset=utf-8" },
        { "css", "text/css; charset=utf-8" },
        { "json", "application/json" },
        { "map", "application/json" },
        { "kolvex", "application/json" },
        { "csv", "text/csv; charset=utf-8" },
        { "txt", "text/plain; charset=utf-8" },
        { "png", "image/png" },
        { "jpg", "image/jpeg" },
        { "jpeg", "image/jpeg" },
        { "gif", "image/gif" },
        { "webp", "image/webp" },
        { "svg", "image/svg+xml" },
        { "bmp", "image/bmp" },
        { "tif", "image/tiff" },
        { "tiff", "image/tiff" },
        { "heic", "image/heic" },
        { "ico", "image/x-icon" },
        { "wasm", "application/wasm" },
        { "woff2", "font/woff2" },
    } };
    // Only the last path segment is searched for a dot, so "/a.b/file" has no extension, while
    // "/x/Logo.PNG" lowercases to "png" and gives image/png.
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return "application/octet-stream";
    std::string extension(name.substr(dot + 1));
    for (auto& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A linear scan over the fixed list; no match falls back to octet-stream.
    for (auto const& type : types) {
        if (type.extension == extension)
            return type.mime;
    }
    return "application/octet-stream";
}

}
