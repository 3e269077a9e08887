#include "net/http_transfer.hpp"

#include "loopback_server.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>

namespace {

using namespace std::chrono_literals;
using kolvex::net::DownloadOptions;
using kolvex::net::LocalAddresses;
using kolvex::testing::LoopbackServer;

constexpr std::size_t MIB = 1024 * 1024;

class Transfers : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // Nothing from the machine's environment steers these transfers.
        for (auto const* name : { "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY" })
            unsetenv(name);
        s_server = std::make_unique<LoopbackServer>();
    }
    static void TearDownTestSuite() { s_server.reset(); }

    static LoopbackServer& server() { return *s_server; }

    // The server lives on loopback, so these tests admit it; the address
    // rules have tests of their own below.
    static DownloadOptions local(long timeout_ms = 15000)
    {
        DownloadOptions options;
        options.timeout_ms = timeout_ms;
        options.local_addresses = LocalAddresses::Admitted;
        options.ca_file = s_server->ca_file();
        return options;
    }

    static inline std::unique_ptr<LoopbackServer> s_server;
};

// One row: what the server answers and what the download gives.
struct DownloadRow {
    char const* name;
    std::string path;
    // The body size answered, or the failure's text (or its start).
    std::optional<std::size_t> size;
    std::string failure;
};

TEST_F(Transfers, DownloadChecksStatusTypeAndSize)
{
    std::vector<DownloadRow> const rows {
        // Answered whole.
        { "png", "/img?size=1000", 1000, "" },
        { "no content type", "/img?notype=1&size=70", 70, "" },
        { "204 without type", "/img?status=204&notype=1", 0, "" },
        { "parameter after the type", "/img?type=image/png;%20charset=x", 16, "" },
        { "spaces around webp", "/img?type=%20%20image/webp%20%20", 16, "" },
        { "bare image/", "/img?type=image/", 16, "" },
        { "octet stream with parameter", "/img?type=application/octet-stream;%20x=1", 16, "" },
        { "304 is final", "/img?status=304&notype=1", 0, "" },
        { "302 without a target is final", "/img?status=302&size=5", 5, "" },
        { "chunked", "/img?mode=chunked&size=200000", 200000, "" },
        { "close-delimited", "/img?mode=close&size=200000", 200000, "" },
        // Refused by type, before the body.
        { "capital PNG", "/img?type=IMAGE/PNG", std::nullopt, "Expected an image response" },
        { "html", "/img?type=text/html", std::nullopt, "Expected an image response" },
        { "octet stream plus a letter", "/img?type=application/octet-streamx", std::nullopt, "Expected an image response" },
        { "octet stream in capitals", "/img?type=APPLICATION/OCTET-STREAM", std::nullopt, "Expected an image response" },
        { "empty type", "/img?type=", std::nullopt, "Expected an image response" },
        { "byte outside ASCII", "/img?type_hex=696d6167652f706e67ff", std::nullopt, "Expected an image response" },
        { "html without body", "/img?status=204&type=text/html", std::nullopt, "Expected an image response" },
        // Status before type.
        { "404 with html", "/img?status=404&type=text/html", std::nullopt, "HTTP status client error (404 Not Found)" },
        { "500", "/img?status=500", std::nullopt, "HTTP status server error (500 Internal Server Error)" },
        { "599", "/img?status=599", std::nullopt, "HTTP status server error (599 <unknown status code>)" },
    };
    for (auto const& row : rows) {
        auto result = kolvex::net::download_dropped_image(server().http(row.path), local());
        if (row.size) {
            ASSERT_TRUE(result.is_ok()) << row.name << ": " << result.error();
            EXPECT_EQ(result.value().size(), *row.size) << row.name;
        } else {
            ASSERT_TRUE(result.is_error()) << row.name;
            EXPECT_TRUE(result.error().starts_with(row.failure)) << row.name << ": " << result.error();
        }
    }
}

TEST_F(Transfers, DownloadAnswersTheBytesUnchangedOverHttps)
{
    auto result = kolvex::net::download_dropped_image(server().https("/img?size=300000&mode=chunked"), local());
    ASSERT_TRUE(result.is_ok()) << result.error();
    ASSERT_EQ(result.value().size(), 300000u);
    for (std::size_t i = 0; i < result.value().size(); i += 9973)
        EXPECT_EQ(result.value()[i], (i % 65536) % 251) << i;
    auto self_signed = kolvex::net::download_dropped_image(server().self_signed("/img"), local());
    ASSERT_TRUE(self_signed.is_error());
}

TEST_F(Transfers, DownloadHoldsAtMost64MiB)
{
    auto const limit = std::to_string(64 * MIB);
    auto const over = std::to_string(64 * MIB + 1);
    for (auto const* mode : { "length", "chunked", "close" }) {
        auto whole = kolvex::net::download_dropped_image(server().http("/img?mode=" + std::string(mode) + "&size=" + limit), local(300000));
        ASSERT_TRUE(whole.is_ok()) << mode << ": " << whole.error();
        EXPECT_EQ(whole.value().size(), 64 * MIB) << mode;
        auto refused = kolvex::net::download_dropped_image(server().http("/img?mode=" + std::string(mode) + "&size=" + over), local(300000));
        ASSERT_TRUE(refused.is_error()) << mode;
        EXPECT_EQ(refused.error(), "Dropped image exceeds 64 MiB") << mode;
    }
}

TEST_F(Transfers, DownloadStopsAnEndlessStreamEarly)
{
    auto const gib = std::to_string(1024 * MIB);
    auto refused = kolvex::net::download_dropped_image(server().http("/img?mode=chunked&stream=1&size=" + gib), local(300000));
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error(), "Dropped image exceeds 64 MiB");
    auto const sent = server().sent_for("stream=1", 10000ms);
    ASSERT_TRUE(sent.has_value());
    EXPECT_LT(*sent, static_cast<long long>(80 * MIB));
}

// A Content-Length that understates the body cannot make libcurl hand
// over more: it stops at the declared length and reports success.
TEST_F(Transfers, DownloadReadsNoMoreThanTheDeclaredLength)
{
    auto result = kolvex::net::download_dropped_image(server().http("/img?size=100000&declared=10&understate=1"), local());
    ASSERT_TRUE(result.is_ok()) << result.error();
    EXPECT_EQ(result.value().size(), 10u);
}

TEST_F(Transfers, DownloadFollowsTenRedirectsButNotEleven)
{
    auto ten = kolvex::net::download_dropped_image(server().http("/hop/10"), local());
    ASSERT_TRUE(ten.is_ok()) << ten.error();
    EXPECT_EQ(ten.value().size(), 4u);
    auto eleven = kolvex::net::download_dropped_image(server().http("/hop/11"), local());
    ASSERT_TRUE(eleven.is_error());
    EXPECT_NE(eleven.error().find("Maximum (10) redirects followed"), std::string::npos) << eleven.error();
    EXPECT_TRUE(server().requests_for("/hop/0").size() == 1u);
}

TEST_F(Transfers, DownloadFollowsNoRedirectToAnotherProtocol)
{
    for (auto const* target : { "ftp%3A%2F%2F127.0.0.1%2Fx.png", "file%3A%2F%2F%2Fetc%2Fpasswd" }) {
        auto result = kolvex::net::download_dropped_image(server().http("/img?status=302&location=" + std::string(target)), local());
        ASSERT_TRUE(result.is_error()) << target;
        EXPECT_TRUE(result.error().starts_with("Unsupported protocol")) << result.error();
    }
}

TEST_F(Transfers, DownloadRefusesOtherSchemesWithoutARequest)
{
    auto const before = server().requests().size();
    for (auto const* url : { "ftp://127.0.0.1/x.png", "file:///etc/passwd", "data:image/png;base64,AA==", "FTP://x/y", "javascript:alert(1)" }) {
        auto result = kolvex::net::download_dropped_image(url, local());
        ASSERT_TRUE(result.is_error()) << url;
        EXPECT_EQ(result.error(), "Expected an HTTP image URL") << url;
    }
    // Capitals in the scheme count as the lower-case scheme.
    auto upper = kolvex::net::download_dropped_image("HTTP://127.0.0.1:" + std::to_string(server().http_port()) + "/img?upper=1", local());
    EXPECT_TRUE(upper.is_ok()) << upper.error();
    EXPECT_EQ(server().requests().size(), before + 1);
    auto bad = kolvex::net::download_dropped_image("http://[::1", local());
    ASSERT_TRUE(bad.is_error());
    EXPECT_NE(bad.error(), "Expected an HTTP image URL");
}

TEST_F(Transfers, DownloadTimesOutOnATrickleAndAStall)
{
    auto const start = std::chrono::steady_clock::now();
    auto trickle = kolvex::net::download_dropped_image(server().http("/img?size=100000&chunk=1000&trickle_ms=100&trickle=1"), local(1500));
    ASSERT_TRUE(trickle.is_error());
    EXPECT_TRUE(trickle.error().starts_with("Timeout was reached")) << trickle.error();
    auto stall = kolvex::net::download_dropped_image(server().http("/img?stall_s=30&stall=1"), local(1500));
    ASSERT_TRUE(stall.is_error());
    EXPECT_TRUE(stall.error().starts_with("Timeout was reached")) << stall.error();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(Transfers, DownloadStopsWhenAskedThroughItsToken)
{
    std::stop_source stop;
    std::thread asker([&] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    auto const start = std::chrono::steady_clock::now();
    auto result = kolvex::net::download_dropped_image(server().http("/img?stall_s=30&stopped=1"), local(), stop.get_token());
    asker.join();
    ASSERT_TRUE(result.is_error());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(Transfers, DownloadSendsOnlyAcceptImageAndNoCredentials)
{
    auto const port = std::to_string(server().http_port());
    auto result = kolvex::net::download_dropped_image("http://user:secret@127.0.0.1:" + port + "/hop/2?cookie=1", local());
    ASSERT_TRUE(result.is_ok()) << result.error();
    auto const hops = server().requests_for("/hop/");
    ASSERT_GE(hops.size(), 3u);
    for (auto const& request : std::vector(hops.end() - 3, hops.end())) {
        std::vector<std::string> accepts;
        for (auto const& header : request["headers"]) {
            auto const name = header[0].get<std::string>();
            EXPECT_NE(name, "cookie") << request.dump();
            EXPECT_NE(name, "authorization") << request.dump();
            EXPECT_NE(name, "accept-encoding") << request.dump();
            if (name == "accept")
                accepts.push_back(header[1].get<std::string>());
        }
        EXPECT_EQ(accepts, std::vector<std::string> { "image/*" }) << request.dump();
    }
}

TEST_F(Transfers, DownloadRefusesLocalAddressesByWhereItConnects)
{
    auto const port = std::to_string(server().http_port());
    auto const before = server().requests().size();
    DownloadOptions refusing = local();
    refusing.local_addresses = LocalAddresses::Refused;
    for (auto const& url : std::vector<std::string> { "http://127.0.0.1:" + port + "/img", "http://localhost:" + port + "/img", "http://[::1]:" + port + "/img",
             "http://[::ffff:127.0.0.1]:" + port + "/img", "http://127.1.2.3:" + port + "/img", "http://0.0.0.0:" + port + "/img",
             "http://10.0.0.1:" + port + "/img", "http://172.16.0.1:" + port + "/img", "http://192.168.0.1:" + port + "/img",
             "http://100.64.0.1:" + port + "/img", "http://169.254.169.254/latest/meta-data/", "http://224.0.0.1/img",
             "http://255.255.255.255/img", "http://[fe80::1]/img", "http://[fd00::1]/img", "http://[ff02::1]/img",
             "http://2130706433:" + port + "/img" }) {
        auto result = kolvex::net::download_dropped_image(url, refusing);
        ASSERT_TRUE(result.is_error()) << url;
        EXPECT_EQ(result.error(), "Refused an address on this computer or its local network") << url;
    }
    EXPECT_EQ(server().requests().size(), before);

    // Every hop is judged: 127.0.0.1 stands in for the web here, and a
    // redirect to another loopback address is refused before it connects.
    DownloadOptions narrow = local();
    narrow.local_addresses = LocalAddresses::Refused;
    narrow.is_refused_address = [](sockaddr const* address) {
        if (address->sa_family != AF_INET)
            return true;
        auto const* v4 = reinterpret_cast<sockaddr_in const*>(address);
        return ntohl(v4->sin_addr.s_addr) != INADDR_LOOPBACK;
    };
    auto direct = kolvex::net::download_dropped_image(server().http("/img?narrow=1"), narrow);
    EXPECT_TRUE(direct.is_ok()) << direct.error();
    auto const hop = "http://127.0.0.2:" + port + "/img?second=1";
    auto redirected = kolvex::net::download_dropped_image(server().http("/img?status=302&location=" + hop), narrow);
    ASSERT_TRUE(redirected.is_error());
    EXPECT_EQ(redirected.error(), "Refused an address on this computer or its local network");
    for (auto const& request : server().requests())
        EXPECT_FALSE(request["target"].get<std::string>().starts_with("/img?second=1")) << request.dump();
}

// Through a proxy curl only ever connects to the proxy, so the target's
// own addresses are judged before the request leaves.
TEST_F(Transfers, DownloadJudgesTheTargetBeforeAProxy)
{
    auto const proxy = "http://127.0.0.1:" + std::to_string(server().http_port());
    setenv("http_proxy", proxy.c_str(), 1);
    DownloadOptions refusing = local();
    refusing.local_addresses = LocalAddresses::Refused;
    auto const before = server().requests().size();
    for (auto const* url : { "http://127.0.0.1:9/img?via=proxy", "http://localhost:9/img?via=proxy", "http://10.1.1.1/img?via=proxy" }) {
        auto result = kolvex::net::download_dropped_image(url, refusing);
        ASSERT_TRUE(result.is_error()) << url;
        EXPECT_EQ(result.error(), "Refused an address on this computer or its local network") << url;
    }
    EXPECT_EQ(server().requests().size(), before);
    // A name this machine cannot resolve goes to the proxy, which may reach it.
    auto through = kolvex::net::download_dropped_image("http://pictures.invalid/img?via=proxy&size=12", refusing);
    unsetenv("http_proxy");
    ASSERT_TRUE(through.is_ok()) << through.error();
    EXPECT_EQ(through.value().size(), 12u);
    auto const proxied = server().requests_for("pictures.invalid");
    ASSERT_EQ(proxied.size(), 1u);
    EXPECT_EQ(proxied[0]["target"], "http://pictures.invalid/img?via=proxy&size=12");
}

// The update check's own transfers, against scripted sites over HTTPS.
TEST_F(Transfers, UpdateCheckAnswersEachSite)
{
    struct Row {
        char const* site;
        std::string expected;
        bool is_answer;
    };
    std::vector<Row> const rows {
        { "newer", R"({"installed":"1.0.0","available":"1.0.1","notes":null})", true },
        { "same", R"({"installed":"1.0.0","available":null,"notes":null})", true },
        { "older", R"({"installed":"1.0.0","available":null,"notes":null})", true },
        { "page", R"({"installed":"1.0.0","available":"1.3.0","notes":null})", true },
        { "malformed", "The release data is malformed.", false },
        { "bom", "The release data is malformed.", false },
        { "big", "The release data is malformed.", false },
        { "moved", "The release manifest returned HTTP 301 Moved Permanently.", false },
        { "error", "The release manifest returned HTTP 500 Internal Server Error.", false },
        { "page500", "The download page returned HTTP 500 Internal Server Error.", false },
        { "pagebad", "The release data is malformed.", false },
        { "pagenone", "No matching Windows x64 installer was found on the download page.", false },
    };
    kolvex::net::UpdateFetchOptions options;
    options.ca_file = server().ca_file();
    for (auto const& row : rows) {
        auto const root = server().https("/site/" + std::string(row.site) + "/");
        auto answer = kolvex::run_update_check({ root, "x86_64", "1.0.0" },
            [&](std::string const& url) { return kolvex::net::fetch_for_update(url, options); });
        if (row.is_answer) {
            ASSERT_TRUE(answer.is_ok()) << row.site << ": " << answer.error();
            EXPECT_EQ(answer.value().dump(), row.expected) << row.site;
        } else {
            ASSERT_TRUE(answer.is_error()) << row.site;
            EXPECT_EQ(answer.error(), row.expected) << row.site;
        }
    }
    // A 301 is not followed.
    EXPECT_TRUE(server().requests_for("/elsewhere/").empty());
}

TEST_F(Transfers, UpdateCheckReportsAnUnreachableSite)
{
    constexpr char const* unreachable = "The Kolvex website could not be reached. Try again later.";
    kolvex::net::UpdateFetchOptions options;
    options.ca_file = server().ca_file();
    options.timeout_ms = 1500;
    auto check = [&](std::string const& root, kolvex::net::UpdateFetchOptions const& with) {
        return kolvex::run_update_check({ root, "x86_64", "1.0.0" },
            [&](std::string const& url) { return kolvex::net::fetch_for_update(url, with); });
    };
    auto closed = check("https://127.0.0.1:" + std::to_string(kolvex::testing::closed_port()) + "/", options);
    auto stalled = check(server().https("/site/stall/"), options);
    // The authority is not trusted for a certificate signed by itself.
    auto self_signed = check(server().self_signed("/site/newer/"), options);
    for (auto* answer : { &closed, &stalled, &self_signed }) {
        ASSERT_TRUE(answer->is_error());
        EXPECT_EQ(answer->error(), unreachable);
    }
}

}
