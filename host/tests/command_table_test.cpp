/*
 * Tests kolvex::CommandTable, which finds a page's call by its exact name and answers it through a
 * Responder. A call arrives as an Invocation holding the name, the JSON args, the calling window's
 * label and a responder. dispatch runs a main-thread command's handler at once and passes a task
 * command to the spawner; invoke_handler reports whether the name has a handler. Answers records
 * every Reply the page would get, and ManualTasks holds spawned tasks until run_all, so each test
 * sees which answers arrive inside dispatch and which only when the worker runs. The
 * one-answer-per-call rule is checked against doubled, missing and thrown answers.
 */
#include "core/command_table.hpp"

#include "core/command_args.hpp"

#include <gtest/gtest.h>
#include <set>

namespace {

using nlohmann::json;
using kolvex::CommandTable;
using kolvex::Invocation;
using kolvex::Reply;

// Collects what the page would receive.
struct Answers {
    std::vector<Reply> replies;
    kolvex::Responder responder()
    {
        // The lambda captures this, so an Answers object must outlive every responder it hands
        // out, including those still held by queued tasks.
        return kolvex::Responder([this](Reply reply) { replies.push_back(std::move(reply)); });
    }
    // at() throws when reply i does not exist, and std::get throws when it is not an Error. Either
    // way the test fails instead of reading a wrong value.
    std::string error(std::size_t i = 0) const { return std::get<kolvex::Error>(replies.at(i)).message; }
};

// Runs tasks when asked, so a test sees what ran on the "worker".
struct ManualTasks {
    std::vector<std::function<void(std::stop_token)>> queued;
    kolvex::TaskSpawner spawner()
    {
        // Spawning only queues the task. Nothing runs until run_all, which lets a test show that a
        // task answered nothing during dispatch.
        return [this](auto task) { queued.push_back(std::move(task)); };
    }
    void run_all()
    {
        // The queue is moved out first, so a task that spawns another while running adds to the
        // member rather than to the vector being walked. Each task gets a default stop_token,
        // which never reports a stop request.
        auto tasks = std::move(queued);
        for (auto& task : tasks)
            task({});
    }
};

// Builds a call from the main window by default. Passing std::nullopt as label makes a call that
// has no calling window.
Invocation call(std::string name, json args, kolvex::Responder responder, std::optional<std::string> label = "main")
{
    Invocation invocation;
    invocation.name = std::move(name);
    invocation.args = std::move(args);
    invocation.window_label = std::move(label);
    invocation.responder = std::move(responder);
    return invocation;
}

// Each host command, looked up by its own name, must return its own index, and 19 distinct names
// are collected. The near misses show that matching is exact: case-sensitive, with no trimming and
// no prefix matching.
TEST(HostCommands, EveryNameIsFoundByItsExactText)
{
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < kolvex::HOST_COMMANDS.size(); ++i) {
        auto name = kolvex::HOST_COMMANDS[i].name;
        names.insert(name);
        EXPECT_EQ(kolvex::find_host_command(name), i) << name;
    }
    EXPECT_EQ(names.size(), 19u);
    for (auto const* other : { "Window_show", "WINDOW_SHOW", "window_show ", "window_sho", "", "download_dropped_imagE",
             "window_set_always_on_toq" })
        EXPECT_FALSE(kolvex::find_host_command(other)) << other;
}

TEST(HostCommands, TheCommandsWaitingOnTheNetworkOrLauncherAreTasks)
{
    std::set<std::string_view> tasks;
    for (auto const& info : kolvex::HOST_COMMANDS) {
        // Exactly these three are task commands; every other host command runs on the dispatching
        // thread.
        if (info.mode == kolvex::CommandMode::Task)
            tasks.insert(info.name);
    }
    // The hotkey commands stay on the main thread, in the page's order.
    EXPECT_EQ(tasks, (std::set<std::string_view> { "download_dropped_image", "open_kolvex_link", "check_for_updates" }));
}

TEST(CommandTable, UnknownNamesAreNotHandledAndRejectedWithTheNotFoundText)
{
    ManualTasks tasks;
    auto table = CommandTable::with_host_commands(tasks.spawner());
    Answers answers;
    auto invocation = call("Window_Show", json::object(), answers.responder());
    // For an unknown name, invoke_handler returns false and sends nothing; only dispatch sends the
    // not-found reply.
    EXPECT_FALSE(table.invoke_handler(invocation));
    EXPECT_TRUE(answers.replies.empty());
    table.dispatch(std::move(invocation));
    EXPECT_EQ(answers.error(), "Command Window_Show not found");
}

TEST(CommandTable, CommandsWithoutABodyReadTheirArgumentsThenAnswerNotAvailable)
{
    ManualTasks tasks;
    auto table = CommandTable::with_host_commands(tasks.spawner());
    Answers answers;
    table.dispatch(call("window_show", json::object(), answers.responder()));
    table.dispatch(call("window_set_size", { { "width", 1000 } }, answers.responder()));
    table.dispatch(call("window_save_size", { { "size", "900x600" } }, answers.responder()));
    table.dispatch(call("open_kolvex_link", { { "link", 5 } }, answers.responder()));
    table.dispatch(call("download_dropped_image", { { "url", "https://x/" }, { "extra", 1 } }, answers.responder()));
    // Hiding the tray answers null even with no tray icon at all.
    table.dispatch(call("window_hide_tray", json::object(), answers.responder()));
    // The hotkey commands report availability instead of failing.
    table.dispatch(call("window_register_hotkey", { { "combo", "ctrl+shift+k" } }, answers.responder()));
    table.dispatch(call("window_unregister_hotkey", { { "combo", "ctrl+shift+k" } }, answers.responder()));
    // Eight calls give eight replies. The six main-thread replies arrive during dispatch in call
    // order. The two task commands, open_kolvex_link and download_dropped_image, answer only here,
    // which puts them at indexes 6 and 7.
    tasks.run_all();
    ASSERT_EQ(answers.replies.size(), 8u);
    // A command without a body still checks its arguments first, so a bad argument is reported in
    // place of `not available yet`. download_dropped_image has a valid url, and its extra key is
    // ignored, so it reaches the not-available answer.
    EXPECT_EQ(answers.error(0), "`window_show` is not available yet");
    EXPECT_EQ(answers.error(1),
        "invalid args `height` for command `window_set_size`: command window_set_size missing required key height");
    EXPECT_EQ(answers.error(2),
        "invalid args `size` for command `window_save_size`: invalid type: string \"900x600\", expected struct SavedSize");
    // Main-thread commands answer inside the call, tasks when they run.
    EXPECT_EQ(std::get<kolvex::JsonReply>(answers.replies.at(3)), nullptr);
    // Registering a hotkey answers false; unregistering answers null.
    EXPECT_EQ(std::get<kolvex::JsonReply>(answers.replies.at(4)), false);
    EXPECT_EQ(std::get<kolvex::JsonReply>(answers.replies.at(5)), nullptr);
    EXPECT_EQ(answers.error(6),
        "invalid args `link` for command `open_kolvex_link`: invalid type: integer `5`, expected enum KolvexLink");
    EXPECT_EQ(answers.error(7), "`download_dropped_image` is not available yet");
}

TEST(CommandTable, MainThreadCommandsAnswerInsideTheCall)
{
    ManualTasks tasks;
    auto table = CommandTable::with_host_commands(tasks.spawner());
    // set_handler replaces the body of an existing host command. The replacement reads its own
    // arguments and must answer on every path, which is why each failed read returns right after
    // rejecting.
    table.set_handler("window_set_size", [](Invocation& invocation) {
        kolvex::ArgReader args(invocation.name, invocation.args);
        auto width = args.number("width");
        if (width.is_error())
            return invocation.responder.reject(width.error());
        auto height = args.number("height");
        if (height.is_error())
            return invocation.responder.reject(height.error());
        // With width 2 and height 3 this resolves 6.0, because number() yields a floating value.
        invocation.responder.resolve(width.value() * height.value());
    });
    Answers answers;
    table.dispatch(call("window_set_size", { { "width", 1000 } }, answers.responder()));
    table.dispatch(call("window_set_size", { { "width", 2 }, { "height", 3 } }, answers.responder()));
    ASSERT_EQ(answers.replies.size(), 2u);
    EXPECT_EQ(answers.error(0),
        "invalid args `height` for command `window_set_size`: command window_set_size missing required key height");
    EXPECT_EQ(std::get<kolvex::JsonReply>(answers.replies[1]), 6.0);
    // window_set_size is a main-thread command, so nothing was queued.
    EXPECT_TRUE(tasks.queued.empty());
}

TEST(CommandTable, TaskCommandsReadTheirArgumentsOnTheWorker)
{
    ManualTasks tasks;
    auto table = CommandTable::with_host_commands(tasks.spawner());
    table.set_handler("download_dropped_image", [](Invocation& invocation) {
        auto url = kolvex::ArgReader(invocation.name, invocation.args).text("url");
        if (url.is_error())
            return invocation.responder.reject(url.error());
        invocation.responder.resolve_bytes({ 1, 2, 3 });
    });
    Answers answers;
    // For a task command, invoke_handler returns true as soon as the handler is queued, even
    // though the missing url is only reported once the worker runs.
    EXPECT_TRUE([&] {
        auto invocation = call("download_dropped_image", json::object(), answers.responder());
        return table.invoke_handler(invocation);
    }());
    table.dispatch(call("download_dropped_image", { { "url", "https://x/a.png" } }, answers.responder()));
    // Nothing is answered until the worker runs.
    EXPECT_TRUE(answers.replies.empty());
    ASSERT_EQ(tasks.queued.size(), 2u);
    tasks.run_all();
    ASSERT_EQ(answers.replies.size(), 2u);
    EXPECT_EQ(answers.error(0),
        "invalid args `url` for command `download_dropped_image`: command download_dropped_image missing required key url");
    EXPECT_EQ(std::get<kolvex::Bytes>(answers.replies[1]), (kolvex::Bytes { 1, 2, 3 }));
}

TEST(CommandTable, WindowCommandsNeedACallingWindow)
{
    ManualTasks tasks;
    auto table = CommandTable::with_host_commands(tasks.spawner());
    bool ran = false;
    // window_center needs a calling window, so with none the table refuses before the handler
    // runs. clipboard_has_image does not use a window, and its handler answers normally.
    table.set_handler("window_center", [&](Invocation& invocation) {
        ran = true;
        invocation.responder.resolve(nullptr);
    });
    table.set_handler("clipboard_has_image", [](Invocation& invocation) { invocation.responder.resolve(false); });
    Answers answers;
    table.dispatch(call("window_center", json::object(), answers.responder(), std::nullopt));
    table.dispatch(call("clipboard_has_image", json::object(), answers.responder(), std::nullopt));
    EXPECT_FALSE(ran);
    EXPECT_EQ(answers.error(0), "current webview is not a WebviewWindow");
    EXPECT_EQ(std::get<kolvex::JsonReply>(answers.replies.at(1)), false);
}

TEST(CommandTable, EachCallIsAnsweredExactlyOnce)
{
    ManualTasks tasks;
    auto table = CommandTable::with_host_commands(tasks.spawner());
    // The rejection after resolve is discarded: the page sees only the first answer.
    table.set_handler("window_show", [](Invocation& invocation) {
        invocation.responder.resolve(nullptr);
        invocation.responder.reject("second answer");
    });
    // The four handlers answer twice, never answer, throw a std::exception and throw an int, in
    // that order.
    table.set_handler("window_center", [](Invocation&) {});
    table.set_handler("window_hide_tray", [](Invocation&) { throw std::runtime_error("body failed"); });
    // Not every throw is a std::exception; none may reach the C caller.
    table.set_handler("window_show_tray", [](Invocation&) { throw 42; });
    Answers answers;
    table.dispatch(call("window_show", json::object(), answers.responder()));
    table.dispatch(call("window_center", json::object(), answers.responder()));
    table.dispatch(call("window_hide_tray", json::object(), answers.responder()));
    table.dispatch(call("window_show_tray", json::object(), answers.responder()));
    ASSERT_EQ(answers.replies.size(), 4u);
    EXPECT_EQ(std::get<kolvex::JsonReply>(answers.replies[0]), nullptr);
    // A body that forgets to answer still settles the page's promise.
    EXPECT_EQ(answers.error(1), "the host dropped the call without an answer");
    // The what() text of a std::exception becomes the rejection message. Any other thrown value
    // gets a generic message naming the command.
    EXPECT_EQ(answers.error(2), "body failed");
    EXPECT_EQ(answers.error(3), "internal error in `window_show_tray`");
}

TEST(Responder, ADroppedResponderWithAFailingSinkDoesNotThrow)
{
    int calls = 0;
    {
        // This sink counts each call and then throws. The move-assignment drops the unsettled call
        // held by `other`, whose sink throws an int. At scope end, `other` now holds this sink and
        // drops its call. calls == 1 shows that the moved-from responder sends nothing when
        // destroyed.
        kolvex::Responder responder([&](kolvex::Reply) {
            ++calls;
            throw std::bad_alloc();
        });
        kolvex::Responder other([](kolvex::Reply) { throw 1; });
        // Both the move-assignment and the destructor drop an unsettled call.
        EXPECT_NO_THROW(other = std::move(responder));
    }
    EXPECT_EQ(calls, 1);
}

TEST(CommandTable, AddedCommandsSitBesideTheHostOnes)
{
    ManualTasks tasks;
    auto table = CommandTable::with_host_commands(tasks.spawner());
    // add registers a new name with its mode and window rule. Reusing a host command's name throws
    // std::logic_error, and so does set_handler for an unknown name, so mistakes in registration
    // fail at setup.
    table.add("test_echo", kolvex::CommandMode::MainThread, kolvex::CallingWindow::NotUsed,
        [](Invocation& invocation) { invocation.responder.resolve(invocation.args); });
    EXPECT_THROW(table.add("window_show", kolvex::CommandMode::MainThread, kolvex::CallingWindow::NotUsed, {}),
        std::logic_error);
    EXPECT_THROW(table.set_handler("no_such_command", {}), std::logic_error);
    Answers answers;
    table.dispatch(call("test_echo", { { "a", 1 } }, answers.responder()));
    EXPECT_EQ(std::get<kolvex::JsonReply>(answers.replies.at(0)), (json { { "a", 1 } }));
}

}
