#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

struct sockaddr;

namespace kolvex {

inline constexpr char const* NOT_HTTP_URL_MESSAGE = "Expected an HTTP image URL";
inline constexpr char const* NOT_IMAGE_MESSAGE = "Expected an image response";
inline constexpr char const* IMAGE_TOO_LARGE_MESSAGE = "Dropped image exceeds 64 MiB";
inline constexpr char const* LOCAL_ADDRESS_MESSAGE = "Refused an address on this computer or its local network";

inline constexpr long DOWNLOAD_TIMEOUT_MS = 20000;
inline constexpr int DOWNLOAD_MAX_REDIRECTS = 10;
inline constexpr std::size_t DOWNLOAD_BODY_LIMIT = 64 * 1024 * 1024;

// Whether a Content-Type value names a picture: its visible-ASCII text (any
// other byte but tab makes it empty) up to the first ";", trimmed, begins
// "image/" or is exactly "application/octet-stream", byte for byte.
bool is_image_media_type(std::string_view value);

// Addresses a dropped link may not reach: this computer, private and
// shared networks, link-local, unspecified, multicast and broadcast, in
// IPv4, IPv6 and IPv4-mapped IPv6 form.
bool is_local_ipv4(std::uint32_t address_host_order);
bool is_local_ipv6(std::array<std::uint8_t, 16> const& address);
// Any other family is refused as well: only IPv4 and IPv6 reach the web.
bool is_local_address(sockaddr const* address);

}
