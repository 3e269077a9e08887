#pragma once

#include "core/file_io.hpp"
#include "core/host_commands.hpp"
#include "core/result.hpp"
#include "core/worker_pool.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace kolvex {

using Bytes = std::vector<std::uint8_t>;

// A JSON answer keeps the order its handler built it in: the page sees
// {"width","height"} as written, not sorted.
using JsonReply = nlohmann::ordered_json;

// A file opened for the page, handed over as the descriptor itself so the
// page's own process reads it: no copy of the file passes through the host.
struct FileReply {
    enum class Use { Read, Write };
    FileDescriptor fd;
    Use use { Use::Read };
    // Read: the file's size when opened. Write: unused.
    std::uint64_t size { 0 };
    // Write: the token of the write in pieces it belongs to.
    std::string write;
};

// What settles a page's promise: a JSON value, raw bytes, an opened file,
// or one message.
using Reply = std::variant<JsonReply, Bytes, Error, FileReply>;

// Settles one call exactly once. Later settlements are ignored; a responder
// dropped without an answer rejects, so the page's promise never hangs.
// The sink may be called from any thread and must be thread-safe.
class Responder {
public:
    using Sink = std::function<void(Reply)>;

    Responder() = default;
    explicit Responder(Sink sink);
    ~Responder();
    Responder(Responder&&) noexcept = default;
    Responder& operator=(Responder&&) noexcept;
    Responder(Responder const&) = delete;
    Responder& operator=(Responder const&) = delete;

    void resolve(JsonReply value);
    void resolve_bytes(Bytes bytes);
    void resolve_file(FileReply file);
    void reject(std::string message);
    void settle(Reply reply);

    // Answers null for success, the message for failure.
    void settle(Result<void> result);

    bool is_settled() const { return !m_sink; }

private:
    // Rejects an unsettled call; never throws.
    void abandon() noexcept;

    Sink m_sink;
};

// One call from a page, as the command table receives it.
struct Invocation {
    std::string name;
    // The named arguments (an object; keys the command does not read are ignored).
    nlohmann::json args = nlohmann::json::object();
    // The label of the window holding the calling web view; empty when the
    // view belongs to no window of ours.
    std::optional<std::string> window_label;
    Responder responder;
    // Set for task commands: asks a long body to stop at shutdown.
    std::stop_token stop;
};

inline constexpr char const* NOT_A_WINDOW_MESSAGE = "current webview is not a WebviewWindow";

// "Command NAME not found".
std::string command_not_found_message(std::string_view name);
// "`NAME` is not available yet" (commands whose body has not landed).
std::string not_available_message(std::string_view name);

// Reads a host command's JSON keys in the table's order; the first that
// cannot be read is the failure.
Result<void> read_declared_args(CommandInfo const& info, nlohmann::json const& args);

// Runs a task on a worker thread.
using TaskSpawner = std::function<void(std::function<void(std::stop_token)>)>;
// Runs a task on a worker thread from the given queue.
using QueuedTaskSpawner = std::function<void(TaskQueue, std::function<void(std::stop_token)>)>;

// Names mapped to handlers. A handler reads its arguments with ArgReader and
// settles the invocation's responder exactly once (a responder it drops
// rejects by itself). Main-thread commands run inside `invoke_handler`; task
// commands are moved to the spawner and run there, argument reading included.
class CommandTable {
public:
    using Handler = std::function<void(Invocation&)>;

    explicit CommandTable(TaskSpawner spawner);
    explicit CommandTable(QueuedTaskSpawner spawner);

    // A table holding the host's commands, each answering the not-available
    // message until its body is set with `set_handler`.
    static CommandTable with_host_commands(TaskSpawner spawner);
    static CommandTable with_host_commands(QueuedTaskSpawner spawner);

    // Adds a command (not one of the host's names; those are set with
    // `set_handler`). Throws std::logic_error for a name already present.
    void add(std::string name, CommandMode mode, CallingWindow window, Handler handler);
    // Sets the body of a command already in the table. Throws std::logic_error otherwise.
    // A task command whose body waits on the network is queued apart
    // (TaskQueue::Network), so stalled servers never hold every worker.
    void set_handler(std::string_view name, Handler handler, TaskQueue queue = TaskQueue::General);

    bool contains(std::string_view name) const;

    // True when a command of that name exists (the invocation is then answered
    // by it); false leaves the invocation untouched.
    bool invoke_handler(Invocation& invocation);
    // invoke_handler, rejecting an unknown name with the not-found text.
    void dispatch(Invocation invocation);

private:
    struct Entry {
        CommandMode mode;
        CallingWindow window;
        Handler handler;
        TaskQueue queue { TaskQueue::General };
    };

    Entry* find(std::string_view name);
    Entry const* find(std::string_view name) const;
    static void run(Entry const& entry, Invocation& invocation);

    QueuedTaskSpawner m_spawner;
    std::vector<Entry> m_host_entries;
    std::unordered_map<std::string, Entry> m_extra_entries;
};

}
