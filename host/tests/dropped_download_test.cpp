/*
 * Tests the checks used when the page asks the host to fetch a dropped image. They decide which
 * Content-Type values count as an image, which socket addresses are refused as this computer or a
 * local network, what the fixed download limits are and how a URI's scheme is read.
 * is_image_media_type and is_local_address take a string and a sockaddr and depend on nothing
 * else, so the tests feed them literal values.
 */
#include "core/dropped_download.hpp"
#include "core/url_parts.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

namespace {

TEST(ImageMediaType, AcceptsPicturesAndOctetStreamsByteForByte)
{
    struct Row {
        std::string value;
        bool accepted;
    };
    // The rows show that the value is trimmed of spaces and tabs and cut at the first `;`, then
    // compared case-sensitively. An accepted value starts with `image/`, even with nothing after
    // it, or is exactly application/octet-stream.
    std::vector<Row> const rows {
        // Accepted.
        { "image/png", true },
        { "image/png; charset=binary", true },
        { "  image/webp  ", true },
        { "\timage/gif\t;x=1", true },
        { "image/", true },
        { "application/octet-stream", true },
        { "application/octet-stream; name=a.png", true },
        // Refused: case, other types, near misses, empty.
        { "IMAGE/PNG", false },
        { "Image/png", false },
        { "text/html", false },
        { "application/octet-streamx", false },
        { "APPLICATION/OCTET-STREAM", false },
        { "", false },
        { "   ", false },
        { ";image/png", false },
        { "image", false },
        // A byte outside visible ASCII (tab aside) empties the value.
        { "image/png\x01", false },
        { std::string("image/png; name=\xC3\xA9"), false },
        { std::string("image/png\x7F"), false },
    };
    for (auto const& row : rows)
        EXPECT_EQ(kolvex::is_image_media_type(row.value), row.accepted) << row.value;
}

bool refused_v4(char const* text)
{
    // inet_pton returns 1 only for a valid literal, so a typo in the table fails here instead of
    // quietly testing the zeroed address.
    in_addr address {};
    EXPECT_EQ(inet_pton(AF_INET, text, &address), 1) << text;
    sockaddr_in socket_address {};
    socket_address.sin_family = AF_INET;
    socket_address.sin_addr = address;
    return kolvex::is_local_address(reinterpret_cast<sockaddr const*>(&socket_address));
}

bool refused_v6(char const* text)
{
    in6_addr address {};
    EXPECT_EQ(inet_pton(AF_INET6, text, &address), 1) << text;
    sockaddr_in6 socket_address {};
    socket_address.sin6_family = AF_INET6;
    socket_address.sin6_addr = address;
    return kolvex::is_local_address(reinterpret_cast<sockaddr const*>(&socket_address));
}

TEST(LocalAddress, RefusesThisComputerAndLocalNetworks)
{
    // Refused: loopback, private, shared, link-local, unspecified, multicast, broadcast.
    for (auto const* address : { "127.0.0.1", "127.255.0.9", "10.0.0.1", "10.255.255.255", "172.16.0.1", "172.31.255.255",
             "192.168.1.1", "100.64.0.1", "100.127.255.255", "169.254.169.254", "0.0.0.0", "0.1.2.3", "224.0.0.1",
             "239.255.255.250", "255.255.255.255" })
        EXPECT_TRUE(refused_v4(address)) << address;
    // Admitted: the web, including the neighbours of each refused block.
    for (auto const* address : { "93.184.216.34", "8.8.8.8", "172.15.255.255", "172.32.0.0", "100.63.255.255", "100.128.0.0",
             "169.253.255.255", "192.169.0.1", "11.0.0.1", "223.255.255.255", "1.1.1.1" })
        EXPECT_FALSE(refused_v4(address)) << address;
    for (auto const* address : { "::1", "::", "fc00::1", "fdff:ffff::1", "fe80::1", "febf::1", "ff02::1", "::ffff:127.0.0.1",
             "::ffff:10.1.2.3", "::ffff:169.254.169.254", "::ffff:0.0.0.0" })
        EXPECT_TRUE(refused_v6(address)) << address;
    for (auto const* address : { "2001:db8::1", "2606:4700::1111", "fec0::1", "::ffff:8.8.8.8", "::2" })
        EXPECT_FALSE(refused_v6(address)) << address;
    // A family that is neither IPv4 nor IPv6, here AF_UNIX, is refused.
    sockaddr other {};
    other.sa_family = AF_UNIX;
    EXPECT_TRUE(kolvex::is_local_address(&other));
}

TEST(DownloadLimits, KeepTheProductionValues)
{
    EXPECT_EQ(kolvex::DOWNLOAD_TIMEOUT_MS, 20000);
    EXPECT_EQ(kolvex::DOWNLOAD_MAX_REDIRECTS, 10);
    EXPECT_EQ(kolvex::DOWNLOAD_BODY_LIMIT, 67108864u);
}

TEST(UriScheme, ReadsTheRfc3986SchemeInLowerCase)
{
    // A scheme must start with a letter and runs up to the first colon. Letters, digits and `+`
    // may follow, and the result is lower-cased. A leading slash or digit, an empty scheme or no
    // colon at all gives nullopt.
    EXPECT_EQ(kolvex::uri_scheme("HTTPS://x/"), "https");
    EXPECT_EQ(kolvex::uri_scheme("data:image/png;base64,AA=="), "data");
    EXPECT_EQ(kolvex::uri_scheme("coap+tcp://x"), "coap+tcp");
    EXPECT_EQ(kolvex::uri_scheme("file:///etc/passwd"), "file");
    EXPECT_EQ(kolvex::uri_scheme("/relative:path"), std::nullopt);
    EXPECT_EQ(kolvex::uri_scheme("1http://x"), std::nullopt);
    EXPECT_EQ(kolvex::uri_scheme(":x"), std::nullopt);
    EXPECT_EQ(kolvex::uri_scheme("no scheme"), std::nullopt);
}

}
