/*
 * Holds the checks a dropped link's download goes through: whether a Content-Type names an image,
 * and whether an address lies on this computer or a local network. is_local_address unpacks a
 * socket address by family. It hands the host-order IPv4 value or the sixteen IPv6 bytes to the
 * matching test. IPv4-mapped IPv6 addresses are routed back through the IPv4 test.
 */
#include "core/dropped_download.hpp"

#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace kolvex {

bool is_image_media_type(std::string_view value)
{
    for (char c : value) {
        auto const byte = static_cast<unsigned char>(c);
        // One control or non-ASCII byte empties the whole value, so it matches neither form and is
        // refused.
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) {
            value = {};
            break;
        }
    }
    // Parameters are cut before trimming: "image/png ; charset=x" becomes "image/png".
    if (auto const semicolon = value.find(';'); semicolon != std::string_view::npos)
        value = value.substr(0, semicolon);
    auto const is_space = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.empty() && is_space(value.front()))
        value.remove_prefix(1);
    while (!value.empty() && is_space(value.back()))
        value.remove_suffix(1);
    return value.starts_with("image/") || value == "application/octet-stream";
}

bool is_local_ipv4(std::uint32_t a)
{
    auto const in = [a](std::uint32_t network, int bits) {
        // Shifting a 32-bit value by 32 is undefined, so a zero prefix gets a zero mask. For
        // example, bits 12 gives 0xFFF00000.
        std::uint32_t const mask = bits == 0 ? 0 : ~std::uint32_t { 0 } << (32 - bits);
        return (a & mask) == network;
    };
    return in(0x00000000, 8) // "this network", the unspecified address among them
        || in(0x0A000000, 8) // 10/8, RFC 1918
        || in(0x64400000, 10) // 100.64/10, shared address space
        || in(0x7F000000, 8) // loopback
        || in(0xA9FE0000, 16) // link-local
        || in(0xAC100000, 12) // 172.16/12, RFC 1918
        || in(0xC0A80000, 16) // 192.168/16, RFC 1918
        || in(0xE0000000, 4) // multicast
        || a == 0xFFFFFFFF; // broadcast
}

bool is_local_ipv6(std::array<std::uint8_t, 16> const& b)
{
    static constexpr std::array<std::uint8_t, 10> zeros {};
    bool const first_ten_zero = std::memcmp(b.data(), zeros.data(), zeros.size()) == 0;
    // ::ffff:a.b.c.d reaches the IPv4 address a.b.c.d.
    if (first_ten_zero && b[10] == 0xFF && b[11] == 0xFF) {
        // Bytes 12 to 15 come most significant first, which builds the host-order value
        // is_local_ipv4 expects.
        auto const v4 = (std::uint32_t { b[12] } << 24) | (std::uint32_t { b[13] } << 16) | (std::uint32_t { b[14] } << 8) | b[15];
        return is_local_ipv4(v4);
    }
    bool all_zero_but_last = first_ten_zero && b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0;
    if (all_zero_but_last && (b[15] == 0 || b[15] == 1)) // :: and ::1
        return true;
    // Masking with 0xFE ignores the last bit, so both 0xFC and 0xFD first bytes fall in fc00::/7.
    return (b[0] & 0xFE) == 0xFC // fc00::/7, unique local
        || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) // fe80::/10, link-local
        || b[0] == 0xFF; // multicast
}

bool is_local_address(sockaddr const* address)
{
    // A missing address counts as local, so it is refused.
    if (!address)
        return true;
    if (address->sa_family == AF_INET) {
        sockaddr_in v4;
        // Copying into a local struct avoids reading the caller's sockaddr through a differently
        // aligned type. The caller's buffer must hold a full sockaddr_in.
        std::memcpy(&v4, address, sizeof v4);
        return is_local_ipv4(ntohl(v4.sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 v6;
        std::memcpy(&v6, address, sizeof v6);
        std::array<std::uint8_t, 16> bytes;
        std::memcpy(bytes.data(), &v6.sin6_addr, bytes.size());
        return is_local_ipv6(bytes);
    }
    return true;
}

}
