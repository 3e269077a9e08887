#pragma once

#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kolvex {

// One embedded page file: its path ("/index.html"), its Brotli-compressed
// bytes and its size once decompressed.
struct AssetEntry {
    std::string_view path;
    std::uint8_t const* compressed;
    std::size_t compressed_size;
    std::size_t size;
};

// The embedded page files, sorted by path (the generator writes them so).
// Lookup is by exact path: a URL never becomes a file path.
class AssetTable {
public:
    explicit AssetTable(std::span<AssetEntry const> entries);

    AssetEntry const* find(std::string_view path) const;
    // The decompressed bytes of the file at `path`; missing or damaged fails.
    Result<std::vector<std::uint8_t>> read(std::string_view path) const;
    std::span<AssetEntry const> entries() const { return m_entries; }

private:
    std::span<AssetEntry const> m_entries;
};

// The table built from the page's dist folder (generated at build time).
AssetTable const& embedded_assets();
// The host's own embedded files: its injected scripts and icons.
AssetTable const& host_resources();

// The table path a request path names: "/" is the page itself.
std::string_view asset_path_for_request(std::string_view request_path);

Result<std::vector<std::uint8_t>> decompress_asset(AssetEntry const& entry);

// The Content-Type for a path, by its extension; unknown ones are octet-stream.
std::string_view mime_type_for(std::string_view path);

}
