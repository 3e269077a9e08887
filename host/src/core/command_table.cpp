#include "core/command_table.hpp"

#include <stdexcept>

namespace kolvex {

Responder::Responder(Sink sink)
    : m_sink(std::move(sink))
{
}

Responder::~Responder()
{
    if (m_sink)
        reject("the host dropped the call without an answer");
}

Responder& Responder::operator=(Responder&& other) noexcept
{
    if (this != &other) {
        if (m_sink)
            reject("the host dropped the call without an answer");
        m_sink = std::move(other.m_sink);
        other.m_sink = nullptr;
    }
    return *this;
}

void Responder::settle(Reply reply)
{
    if (!m_sink)
        return;
    auto sink = std::move(m_sink);
    m_sink = nullptr;
    sink(std::move(reply));
}

void Responder::resolve(nlohmann::json value) { settle(Reply { std::move(value) }); }
void Responder::resolve_bytes(Bytes bytes) { settle(Reply { std::move(bytes) }); }
void Responder::reject(std::string message) { settle(Reply { Error { std::move(message) } }); }

void Responder::settle(Result<void> result)
{
    if (result.is_error())
        reject(make_error(result.error()).message);
    else
        resolve(nullptr);
}

std::string command_not_found_message(std::string_view name)
{
    std::string message = "Command ";
    message.append(name).append(" not found");
    return message;
}

std::string not_available_message(std::string_view name)
{
    std::string message = "`";
    message.append(name).append("` is not available yet");
    return message;
}

CommandTable::CommandTable(TaskSpawner spawner)
    : m_spawner(std::move(spawner))
{
}

CommandTable CommandTable::with_host_commands(TaskSpawner spawner)
{
    CommandTable table(std::move(spawner));
    table.m_host_entries.reserve(HOST_COMMANDS.size());
    for (auto const& info : HOST_COMMANDS) {
        std::string name(info.name);
        table.m_host_entries.push_back(Entry { info.mode, info.window, [name](Invocation& invocation) {
                                                  invocation.responder.reject(not_available_message(name));
                                              } });
    }
    return table;
}

CommandTable::Entry* CommandTable::find(std::string_view name)
{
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
    if (find_host_command(name) || find(name))
        throw std::logic_error("command already in the table: " + name);
    m_extra_entries.emplace(std::move(name), Entry { mode, window, std::move(handler) });
}

void CommandTable::set_handler(std::string_view name, Handler handler)
{
    auto* entry = find(name);
    if (!entry)
        throw std::logic_error("no command to set: " + std::string(name));
    entry->handler = std::move(handler);
}

void CommandTable::run(Entry const& entry, Invocation& invocation)
{
    if (entry.window == CallingWindow::Required && !invocation.window_label) {
        invocation.responder.reject(NOT_A_WINDOW_MESSAGE);
        return;
    }
    try {
        entry.handler(invocation);
    } catch (std::exception const& error) {
        // Bad page input never takes the host down; the call fails instead.
        invocation.responder.reject(error.what());
    }
}

bool CommandTable::invoke_handler(Invocation& invocation)
{
    auto const* entry = find(invocation.name);
    if (!entry)
        return false;
    if (entry->mode == CommandMode::MainThread) {
        run(*entry, invocation);
        return true;
    }
    // The entry is copied so a task never reads the table while it changes;
    // the invocation is shared because std::function needs a copyable closure.
    auto shared = std::make_shared<Invocation>(std::move(invocation));
    m_spawner([entry = *entry, shared](std::stop_token stop) {
        shared->stop = std::move(stop);
        run(entry, *shared);
    });
    return true;
}

void CommandTable::dispatch(Invocation invocation)
{
    if (!invoke_handler(invocation))
        invocation.responder.reject(command_not_found_message(invocation.name));
}

}
