/*
 * Routes a page's named command calls to handlers and answers each call at most once. Responder
 * wraps the reply sink and empties it on the first answer, rejecting on destruction when none was
 * given. CommandTable holds entries for the host commands, which at first only validate their
 * declared arguments, plus extra entries added by name. dispatch finds an entry, runs main-thread
 * commands inline and hands the rest to the spawner with their queue, and run turns any exception
 * from a handler into a rejection.
 */
#include "core/command_table.hpp"

#include "core/command_args.hpp"
#include "core/kolvex_link.hpp"
#include "core/tray.hpp"

#include <stdexcept>
#include <utility>

namespace kolvex {

Responder::Responder(Sink sink)
    : m_sink(std::move(sink))
{
}

// Destroying a responder that never answered rejects the call, so the page is not left waiting on
// a dropped responder.
Responder::~Responder() { abandon(); }

// The current call is settled before taking the other's sink, and the moved-from responder is
// emptied so its destructor sends nothing.
Responder& Responder::operator=(Responder&& other) noexcept
{
    if (this != &other) {
        abandon();
        m_sink = std::exchange(other.m_sink, nullptr);
    }
    return *this;
}

void Responder::abandon() noexcept
{
    if (!m_sink)
        return;
    // On the way out nothing may escape: a failing sink (out of memory,
    // a closed channel) leaves the page's promise to its own timeout
    // rather than ending the process.
    try {
        reject("the host dropped the call without an answer");
    } catch (...) {
        m_sink = nullptr;
    }
}

void Responder::settle(Reply reply)
{
    if (!m_sink)
        return;
    // The sink is cleared before it runs, so a reentrant or later settle does nothing: the first
    // answer wins.
    auto sink = std::move(m_sink);
    m_sink = nullptr;
    sink(std::move(reply));
}

void Responder::resolve(JsonReply value) { settle(Reply { std::move(value) }); }
void Responder::resolve_bytes(Bytes bytes) { settle(Reply { std::move(bytes) }); }
void Responder::resolve_file(FileReply file) { settle(Reply { std::move(file) }); }
void Responder::reject(std::string message) { settle(Reply { Error { std::move(message) } }); }

// For handlers returning Result<void>: success answers null, failure rejects with its message.
void Responder::settle(Result<void> result)
{
    if (result.is_error())
        reject(result.error());
    else
        resolve(nullptr);
}

std::string command_not_found_message(std::string_view name)
{
    std::string message = "Command ";
    message.append(echo_prefix(name)).append(" not found");
    return message;
}

std::string not_available_message(std::string_view name)
{
    std::string message = "`";
    message.append(echo_prefix(name)).append("` is not available yet");
    return message;
}

// The plain spawner ignores the queue, so every task goes to the same spawner whatever queue its
// entry names.
CommandTable::CommandTable(TaskSpawner spawner)
    : m_spawner([spawner = std::move(spawner)](TaskQueue, std::function<void(std::stop_token)> task) {
        spawner(std::move(task));
    })
{
}

CommandTable::CommandTable(QueuedTaskSpawner spawner)
    : m_spawner(std::move(spawner))
{
}

// Checks each declared argument in order and discards the values, stopping at the first failure;
// SavedSize is only checked for being an object, while TraySpec and KolvexLink run their own
// readers.
Result<void> read_declared_args(CommandInfo const& info, nlohmann::json const& args)
{
    ArgReader reader(info.name, args);
    // A shape-only check: the value must have exactly the given JSON type, and record wraps its
    // reason into the invalid-args wording.
    auto record = [&](std::string_view key, char const* name, nlohmann::json::value_t type) -> Result<void> {
        auto value = reader.record<bool>(key, [&](nlohmann::json const& value) -> Result<bool> {
            if (value.type() != type)
                return make_error("invalid type: " + describe_json_value(value) + ", expected " + name);
            return true;
        });
        if (value.is_error())
            return make_error(value.error());
        return {};
    };
    for (std::size_t i = 0; i < info.arg_count; ++i) {
        auto const& spec = info.args[i];
        Result<void> read;
        switch (spec.kind) {
        case ArgKind::Number:
            if (auto value = reader.number(spec.key); value.is_error())
                read = make_error(value.error());
            break;
        case ArgKind::Boolean:
            if (auto value = reader.boolean(spec.key); value.is_error())
                read = make_error(value.error());
            break;
        case ArgKind::Text:
            if (auto value = reader.text(spec.key); value.is_error())
                read = make_error(value.error());
            break;
        case ArgKind::SavedSize:
            read = record(spec.key, "struct SavedSize", nlohmann::json::value_t::object);
            break;
        case ArgKind::TraySpec:
            if (auto value = reader.record<TraySpec>(spec.key, read_tray_spec); value.is_error())
                read = make_error(value.error());
            break;
        case ArgKind::KolvexLink:
            if (auto link = reader.record<KolvexLink>(spec.key, read_kolvex_link); link.is_error())
                read = make_error(link.error());
            break;
        }
        if (read.is_error())
            return read;
    }
    return {};
}

CommandTable CommandTable::with_host_commands(TaskSpawner spawner)
{
    return with_host_commands(QueuedTaskSpawner([spawner = std::move(spawner)](TaskQueue, std::function<void(std::stop_token)> task) {
        spawner(std::move(task));
    }));
}

CommandTable CommandTable::with_host_commands(QueuedTaskSpawner spawner)
{
    CommandTable table(std::move(spawner));
    table.m_host_entries.reserve(HOST_COMMANDS.size());
    // One entry is pushed per HOST_COMMANDS element, in the same order, so an index into that list
    // also indexes m_host_entries.
    for (auto const& info : HOST_COMMANDS) {
        // Hiding a tray icon never fails, whatever its body does: with no
        // tray there is no icon to hide, so the answer is null already.
        if (info.name == "window_hide_tray") {
            table.m_host_entries.push_back(Entry { info.mode, info.window,
                [](Invocation& invocation) { invocation.responder.resolve(nullptr); } });
            continue;
        }
        // Until its body lands a command still reads its arguments, so the
        // page sees the same argument failures it will see later. The hotkey
        // commands only report availability: with no hotkey service a
        // registration answers false and an unregistration null.
        table.m_host_entries.push_back(Entry { info.mode, info.window, [&info](Invocation& invocation) {
                                                  auto read = read_declared_args(info, invocation.args);
                                                  if (read.is_error())
                                                      return invocation.responder.reject(read.error());
                                                  if (info.name == "window_register_hotkey")
                                                      return invocation.responder.resolve(false);
                                                  if (info.name == "window_unregister_hotkey")
                                                      return invocation.responder.resolve(nullptr);
                                                  invocation.responder.reject(not_available_message(info.name));
                                              } });
    }
    return table;
}

CommandTable::Entry* CommandTable::find(std::string_view name)
{
    // A table built by a constructor alone has no host entries, so only extra entries are
    // searched.
    if (!m_host_entries.empty()) {
        if (auto index = find_host_command(name))
            return &m_host_entries[*index];
    }
    auto it = m_extra_entries.find(std::string(name));
    return it == m_extra_entries.end() ? nullptr : &it->second;
}

CommandTable::Entry const* CommandTable::find(std::string_view name) const
{
    return const_cast<CommandTable*>(this)->find(name);
}

bool CommandTable::contains(std::string_view name) const { return find(name) != nullptr; }

void CommandTable::add(std::string name, CommandMode mode, CallingWindow window, Handler handler)
{
    // A host command name is refused even when the table holds no host entries, so an extra entry
    // can never shadow one.
    if (find_host_command(name) || find(name))
        throw std::logic_error("command already in the table: " + name);
    m_extra_entries.emplace(std::move(name), Entry { mode, window, std::move(handler) });
}

// Replaces a host placeholder or extra handler in place and sets the queue its background runs
// use; an unknown name is a logic error.
void CommandTable::set_handler(std::string_view name, Handler handler, TaskQueue queue)
{
    auto* entry = find(name);
    if (!entry)
        throw std::logic_error("no command to set: " + std::string(name));
    entry->handler = std::move(handler);
    entry->queue = queue;
}

void CommandTable::run(Entry const& entry, Invocation& invocation)
{
    // A command that needs a window is refused before its handler runs when the call came from
    // outside one.
    if (entry.window == CallingWindow::Required && !invocation.window_label) {
        invocation.responder.reject(NOT_A_WINDOW_MESSAGE);
        return;
    }
    try {
        entry.handler(invocation);
    } catch (std::exception const& error) {
        // Bad page input never takes the host down; the call fails instead.
        invocation.responder.reject(error.what());
    } catch (...) {
        invocation.responder.reject("internal error in `" + invocation.name + "`");
    }
}

bool CommandTable::invoke_handler(Invocation& invocation)
{
    auto const* entry = find(invocation.name);
    if (!entry)
        return false;
    // Main-thread commands run inline and may settle before dispatch returns.
    if (entry->mode == CommandMode::MainThread) {
        run(*entry, invocation);
        return true;
    }
    // The entry is copied so a task never reads the table while it changes;
    // the invocation is shared because std::function needs a copyable closure.
    auto shared = std::make_shared<Invocation>(std::move(invocation));
    // Each task receives its own stop token, stored on the invocation before the handler runs so
    // the handler can see cancellation.
    m_spawner(entry->queue, [entry = *entry, shared](std::stop_token stop) {
        shared->stop = std::move(stop);
        run(entry, *shared);
    });
    return true;
}

void CommandTable::dispatch(Invocation invocation)
{
    // invoke_handler moves the invocation out only after finding an entry, so on false the
    // responder is still here to reject.
    if (!invoke_handler(invocation))
        invocation.responder.reject(command_not_found_message(invocation.name));
}

}
