#include "loopback_server.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawnp so children inherit this process's environment, including the PATH used
// to find openssl and python3.
extern char** environ;

namespace kolvex::testing {

namespace {

// Runs a program to its end without a shell; throws when it fails.
void run(std::vector<std::string> const& argv)
{
    // posix_spawnp takes non-const char pointers; the strings in argv outlive the call, so the
    // pointers stay valid.
    std::vector<char*> args;
    for (auto const& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and error of the child go to /dev/null, keeping openssl's chatter out of
    // test output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int const spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    int status = 0;
    // Blocks until the child ends. Exit by signal or with a non-zero status counts as failure.
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + " " + argv[1] + " failed");
}

}

LoopbackServer::LoopbackServer()
{
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the created folder's path.
    char pattern[] = "/tmp/kolvex-loopback-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("no temporary folder");
    m_dir = pattern;
    auto file = [&](char const* name) { return m_dir + "/" + name; };
    m_ca_file = file("ca.pem");
    m_log_file = file("requests.log");
    std::ofstream(file("server.ext")) << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    // Shared key options: a new P-256 elliptic-curve key, left unencrypted by -nodes so openssl
    // never prompts for a passphrase.
    std::vector<std::string> const ec_key { "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes" };
    auto with_key = [&](std::vector<std::string> head, std::vector<std::string> tail) {
        head.insert(head.end(), ec_key.begin(), ec_key.end());
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // The authority: a self-signed certificate valid for two days, whose file becomes ca_file().
    run(with_key({ "openssl", "req", "-x509" }, { "-keyout", file("ca.key"), "-out", m_ca_file, "-days", "2", "-subj", "/CN=Kolvex Test Authority" }));
    run(with_key({ "openssl", "req" }, { "-keyout", file("server.key"), "-out", file("server.csr"), "-subj", "/CN=127.0.0.1" }));
    // The authority signs the server's request; -CAcreateserial writes its serial-number file into
    // the same folder.
    run({ "openssl", "x509", "-req", "-in", file("server.csr"), "-CA", m_ca_file, "-CAkey", file("ca.key"), "-CAcreateserial",
        "-out", file("server.pem"), "-days", "2", "-extfile", file("server.ext") });
    // A second self-signed certificate, outside the authority, for the third port.
    run(with_key({ "openssl", "req", "-x509" }, { "-keyout", file("self.key"), "-out", file("self.pem"), "-days", "2", "-subj",
                                                  "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1" }));

    // to_server becomes the child's standard input and from_server its standard output.
    int to_server[2];
    int from_server[2];
    if (pipe(to_server) != 0 || pipe(from_server) != 0)
        throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_server[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_server[1], 1);
    // The child closes the pipe ends it does not use. If it kept the write end of its own input,
    // closing m_stdin would never give it end of file.
    posix_spawn_file_actions_addclose(&actions, to_server[1]);
    posix_spawn_file_actions_addclose(&actions, from_server[0]);
    std::vector<std::string> argv { "python3", KOLVEX_LOOPBACK_SERVER, m_log_file, file("server.pem"), file("server.key"),
        file("self.pem"), file("self.key") };
    std::vector<char*> args;
    for (auto const& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    int const spawned = posix_spawnp(&m_pid, "python3", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends too. Without closing from_server[1], the read below would
    // block forever if the child died before writing.
    close(to_server[0]);
    close(from_server[1]);
    m_stdin = to_server[1];
    if (spawned != 0)
        throw std::runtime_error("cannot start the loopback server");
    std::string line;
    char c = 0;
    // Reads one byte at a time up to the first newline, or until end of file if the child exits
    // first.
    while (read(from_server[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(from_server[0]);
    std::istringstream words(line);
    std::string tag;
    // Expects a line like "ports 41000 41001 41002": plain HTTP, HTTPS under the test authority,
    // then self-signed.
    words >> tag >> m_ports[0] >> m_ports[1] >> m_ports[2];
    // Extraction stops at the first failure, leaving later ports at their initial 0, so a non-zero
    // third port means all three were read.
    if (tag != "ports" || !m_ports[2])
        throw std::runtime_error("the loopback server did not start: " + line);
}

LoopbackServer::~LoopbackServer()
{
    // The server ends when its input closes.
    if (m_stdin >= 0)
        close(m_stdin);
    if (m_pid > 0) {
        int status = 0;
        // Reaps the child once it has exited on end of file.
        waitpid(m_pid, &status, 0);
    }
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(m_dir, ignored);
}

std::string LoopbackServer::http(std::string const& path) const { return "http://127.0.0.1:" + std::to_string(m_ports[0]) + path; }
std::string LoopbackServer::https(std::string const& path) const { return "https://127.0.0.1:" + std::to_string(m_ports[1]) + path; }
std::string LoopbackServer::self_signed(std::string const& path) const
{
    return "https://127.0.0.1:" + std::to_string(m_ports[2]) + path;
}

// Reads the whole log again on each call, since the server keeps appending to it.
std::vector<nlohmann::json> LoopbackServer::entries() const
{
    std::vector<nlohmann::json> result;
    std::ifstream log(m_log_file);
    std::string line;
    while (std::getline(log, line)) {
        // A line still being written is read on the next look.
        auto entry = nlohmann::json::parse(line, nullptr, false);
        if (!entry.is_discarded())
            result.push_back(std::move(entry));
    }
    return result;
}

std::vector<nlohmann::json> LoopbackServer::requests() const
{
    std::vector<nlohmann::json> result;
    for (auto& entry : entries()) {
        if (entry["event"] == "request")
            result.push_back(std::move(entry));
    }
    return result;
}

std::vector<nlohmann::json> LoopbackServer::requests_for(std::string const& text) const
{
    std::vector<nlohmann::json> result;
    for (auto& entry : requests()) {
        // Substring match on the request target, so "x.png" also matches "/a/x.png?v=1".
        if (entry["target"].get<std::string>().find(text) != std::string::npos)
            result.push_back(std::move(entry));
    }
    return result;
}

// Checks every log entry again each round, with 20 ms between rounds, and returns the first
// finished answer in log order. A zero limit returns nullopt without looking.
std::optional<long long> LoopbackServer::sent_for(std::string const& text, std::chrono::milliseconds limit) const
{
    auto const until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        for (auto const& entry : entries()) {
            if (entry["event"] == "done" && entry["target"].get<std::string>().find(text) != std::string::npos)
                return entry["sent"].get<long long>();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

// Binding to port 0 on loopback makes the kernel pick a free port; getsockname reads it back, and
// closing the socket leaves nothing listening there.
int closed_port()
{
    int const sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
    close(sock);
    return ntohs(address.sin_port);
}

}
