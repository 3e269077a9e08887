#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kolvex::testing {

// The scripted server of loopback_server.py on 127.0.0.1, with a test
// certificate authority generated for this run. Its requests are read back
// from its log.
class LoopbackServer {
public:
    // Generates the authority and starts the server; throws on failure.
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(LoopbackServer const&) = delete;
    LoopbackServer& operator=(LoopbackServer const&) = delete;

    std::string http(std::string const& path) const;
    std::string https(std::string const& path) const;
    std::string self_signed(std::string const& path) const;
    int http_port() const { return m_ports[0]; }
    // The authority's certificate, for CURLOPT_CAINFO.
    std::string const& ca_file() const { return m_ca_file; }

    // Every request that arrived, oldest first.
    std::vector<nlohmann::json> requests() const;
    // Requests whose request target contains `text`.
    std::vector<nlohmann::json> requests_for(std::string const& text) const;
    // The body bytes sent for the first finished answer whose target
    // contains `text`, waiting up to `limit` for it to finish.
    std::optional<long long> sent_for(std::string const& text, std::chrono::milliseconds limit) const;

private:
    std::vector<nlohmann::json> entries() const;

    std::string m_dir;
    std::string m_ca_file;
    std::string m_log_file;
    pid_t m_pid { -1 };
    int m_stdin { -1 };
    int m_ports[3] { 0, 0, 0 };
};

// A loopback port where nothing listens.
int closed_port();

}
