/*
 * Carries calls from the app's pages to the host and their answers back. handle_script_message
 * accepts a call only from one of the app's pages, parses its JSON and dispatches an Invocation to
 * the host's command table or the framework table. The attached Responder turns each Reply into a
 * JSON envelope and answers on the main thread. A file reply instead hands its descriptor to the
 * page's web process and answers once that process confirms. register_framework_operations fills
 * the framework table with window and event operations, and revoke_page_file lets a worker take a
 * handed-over file back through the main loop.
 */
#include "gtk/bridge.hpp"

#include "core/app_url.hpp"
#include "core/binary_store.hpp"
#include "core/command_args.hpp"
#include "gtk/app.hpp"
#include "gtk/main_loop.hpp"
#include "gtk/window.hpp"

#include <chrono>
#include <cstring>
#include <future>
#include <gio/gunixfdlist.h>
#include <memory>
#include <nlohmann/json.hpp>

namespace kolvex::gtk {

namespace {

using nlohmann::json;

// The WebKit reply and the script context it answers in. Released on the
// main thread only, wherever its last holder is.
struct PendingReply {
    // Owned references, so the reply and its script context stay valid after the signal that
    // delivered them returns, for as long as a command still holds the Responder.
    WebKitScriptMessageReplyPtr reply;
    GObjectPtr<JSCContext> context;
};

// The custom deleter keeps the release on the main thread: a Responder dropped on a worker may
// hold the last copy, and then the delete is posted to the loop instead of run in place.
std::shared_ptr<PendingReply> hold_reply(WebKitScriptMessageReply* reply, JSCContext* context)
{
    return { new PendingReply { ref_message_reply(reply), GObjectPtr<JSCContext>::ref(context) }, [](PendingReply* pending) {
                if (is_main_thread())
                    delete pending;
                else
                    post_to_main([pending] { delete pending; });
            } };
}

void answer(std::shared_ptr<PendingReply> const& pending, std::string const& text)
{
    // Builds a JS string in the context the message came from and returns it as the call's value;
    // this touches WebKit, so every caller first gets onto the main thread.
    auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(pending->context.get(), text.c_str()));
    webkit_script_message_reply_return_value(pending->reply.get(), value.get());
}

// {"error": message}; a message with invalid UTF-8 (a path's bytes) is
// mended, not thrown on.
std::string error_envelope(std::string const& message)
{
    // The replace handler swaps invalid bytes for U+FFFD instead of throwing, so a message quoting
    // a path that holds the byte 0xFF still yields a valid envelope.
    return json { { "error", message } }.dump(-1, ' ', false, json::error_handler_t::replace);
}

void answer_error(std::shared_ptr<PendingReply> const& pending, std::string const& message)
{
    answer(pending, error_envelope(message));
}

// A file the host opened for a page goes to the page's own process as its
// descriptor, under a token: a file to read ("kolvex.file") or the
// unfinished file of a write ("kolvex.write"), which the page then reads or
// appends to through the web extension there. The call answers {token,
// size} once the extension holds it. See webext/page_files.cpp.
constexpr char const* FILE_MESSAGE = "kolvex.file";
// For a write, the token sent is the one the command carried in the FileReply, not a fresh one.
constexpr char const* WRITE_MESSAGE = "kolvex.write";
// Asks the page's process to close the file it holds under a token; sent only by revoke_page_file.
constexpr char const* REVOKE_MESSAGE = "kolvex.revoke";
// How long a write's end waits for the page's process to give its file back.
constexpr auto REVOKE_WAIT = std::chrono::seconds(10);

// No page asks for a window larger than any screen.
constexpr double MAX_INNER_SIDE = 16384;

// Travels as the user data of the asynchronous send and is reclaimed by file_sent, which answers
// through `pending` with this token and size.
struct SentFile {
    std::shared_ptr<PendingReply> pending;
    std::string token;
    std::uint64_t size;
};

// The unique_ptr takes back the SentFile released by send_file, so it is freed on every return. A
// failure is either a transport error (an unhandled message means the page has no extension) or
// the extension's own (bs) answer with ok false and its text.
void file_sent(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<SentFile> sent(static_cast<SentFile*>(data));
    GError* raw_error = nullptr;
    auto answer_message = GObjectPtr<WebKitUserMessage>::adopt(
        webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
    GErrorPtr error(raw_error);
    std::string failure;
    if (error) {
        failure = g_error_matches(error.get(), WEBKIT_USER_MESSAGE_ERROR, WEBKIT_USER_MESSAGE_UNHANDLED_MESSAGE)
            ? "the page cannot take files directly"
            : error->message;
    } else {
        auto* parameters = webkit_user_message_get_parameters(answer_message.get());
        gboolean ok = FALSE;
        char const* text = "";
        // A (bs) answer fills ok and text; &s borrows the string from the variant, which
        // answer_message keeps alive to the end of the function. Any other shape keeps ok false
        // with this text.
        if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bs)")))
            g_variant_get(parameters, "(b&s)", &ok, &text);
        else
            text = "the page answered the file in a form the host does not know";
        if (!ok)
            failure = text;
    }
    if (!failure.empty()) {
        answer_error(sent->pending, failure);
        return;
    }
    answer(sent->pending, json { { "ok", { { "token", sent->token }, { "size", sent->size } } } }.dump());
}

// Runs on the main thread, posted by the Responder. The window is looked up again by label because
// it may have closed while the command ran.
void send_file(App& app, std::string const& label, std::shared_ptr<PendingReply> pending, FileReply file)
{
    auto* window = app.find_window(label);
    if (!window) {
        answer_error(pending, "window not found: " + echo_prefix(label));
        return;
    }
    GError* raw_error = nullptr;
    auto descriptors = GObjectPtr<GUnixFDList>::adopt(g_unix_fd_list_new());
    // The list keeps a copy of the descriptor; ours closes with `file`.
    if (g_unix_fd_list_append(descriptors.get(), file.fd.get(), &raw_error) < 0) {
        GErrorPtr error(raw_error);
        answer_error(pending, error->message);
        return;
    }
    // A read gets a fresh random token; a write keeps the one from file.write.
    bool const is_write = file.use == FileReply::Use::Write;
    auto sent = std::make_unique<SentFile>(
        SentFile { std::move(pending), is_write ? std::move(file.write) : random_token(), file.size });
    auto* message = webkit_user_message_new_with_fd_list(
        is_write ? WRITE_MESSAGE : FILE_MESSAGE, g_variant_new("(s)", sent->token.c_str()), descriptors.get());
    // Ownership of the SentFile passes to file_sent through the user data.
    webkit_web_view_send_message_to_page(window->web_view(), message, nullptr, file_sent, sent.release());
}

using Revoked = std::promise<Result<void>>;

// Takes back the heap copy of the shared promise made in revoke_page_file and sets the promise
// once on every path; the shared ownership keeps it alive even after the waiting worker gave up on
// its timeout.
void file_revoked(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<std::shared_ptr<Revoked>> revoked(static_cast<std::shared_ptr<Revoked>*>(data));
    GError* raw_error = nullptr;
    auto answer_message = GObjectPtr<WebKitUserMessage>::adopt(
        webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
    GErrorPtr error(raw_error);
    if (error) {
        // A page without the extension was never handed a file.
        if (g_error_matches(error.get(), WEBKIT_USER_MESSAGE_ERROR, WEBKIT_USER_MESSAGE_UNHANDLED_MESSAGE))
            (*revoked)->set_value({});
        else
            (*revoked)->set_value(Error { std::string("the page did not give the file back: ") + error->message });
        return;
    }
    auto* parameters = webkit_user_message_get_parameters(answer_message.get());
    gboolean ok = FALSE;
    // Used when the answer is not a (bs) pair, which leaves ok false.
    char const* text = "the page did not give the file back";
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bs)")))
        g_variant_get(parameters, "(b&s)", &ok, &text);
    (*revoked)->set_value(ok ? Result<void> {} : Result<void> { Error { text } });
}

// Turns every reply but a file into the page's text: a JSON value as {ok: value} with invalid
// UTF-8 replaced, bytes stored in the BinaryStore with only their token sent, and the remaining
// case read as an Error.
std::string envelope(App& app, Reply reply)
{
    if (auto* value = std::get_if<JsonReply>(&reply))
        return JsonReply { { "ok", std::move(*value) } }.dump(-1, ' ', false, JsonReply::error_handler_t::replace);
    if (auto* bytes = std::get_if<Bytes>(&reply))
        return json { { "bytes", app.binaries().put(std::move(*bytes)) } }.dump();
    return error_envelope(std::get<Error>(reply).message);
}

// The window an operation acts on: "label" when given, else the caller.
Window* target_window(App& app, Invocation& invocation)
{
    // Starts from the caller's label, and an explicit "label" argument overrides it, so a page can
    // act on another window. Each failure rejects the responder here and returns null, and callers
    // simply stop on null.
    std::string label = invocation.window_label.value_or("");
    if (invocation.args.contains("label")) {
        auto read = ArgReader(invocation.name, invocation.args).text("label");
        if (read.is_error()) {
            invocation.responder.reject(read.error());
            return nullptr;
        }
        label = std::move(read).value();
    }
    auto* window = app.find_window(label);
    if (!window)
        invocation.responder.reject("window not found: " + echo_prefix(label));
    return window;
}

using WindowAction = Result<void> (Window::*)();

}

// Called on a worker. label and token are copied into the posted task, but app is captured by
// reference, so the App must outlive that task. The promise is shared so an answer arriving after
// the timeout still has a live promise to set.
Result<void> revoke_page_file(App& app, std::string const& label, std::string const& token)
{
    auto revoked = std::make_shared<Revoked>();
    auto answered = revoked->get_future();
    post_to_main([&app, label, token, revoked] {
        auto* window = app.find_window(label);
        if (!window) {
            // The window and its page are gone, and with them the file.
            revoked->set_value({});
            return;
        }
        auto* message = webkit_user_message_new(REVOKE_MESSAGE, g_variant_new("(s)", token.c_str()));
        webkit_web_view_send_message_to_page(
            window->web_view(), message, nullptr, file_revoked, new std::shared_ptr<Revoked>(revoked));
    });
    // After REVOKE_WAIT (ten seconds) the worker stops waiting and returns an error; a later
    // answer from the page then goes into a promise nobody reads.
    if (answered.wait_for(REVOKE_WAIT) != std::future_status::ready)
        return Error { "the page did not give the file back in time" };
    return answered.get();
}

// Runs on the main thread for each message a page posts. The reply is held first, so every path
// below, refusals included, answers the page.
void handle_script_message(Window& caller, JSCValue* message, WebKitScriptMessageReply* reply)
{
    auto& app = caller.app();
    auto pending = hold_reply(reply, jsc_value_get_context(message));
    // The check uses the web view's current URI, not anything the message says about itself.
    auto const* uri = webkit_web_view_get_uri(caller.web_view());
    // Only our own pages hold the channel; anything else is refused.
    if (!uri || !is_app_url(uri)) {
        answer_error(pending, "refused: the caller is not one of the app's pages");
        return;
    }
    json request;
    // A non-string message leaves request null, and bad JSON parses to a discarded value
    // (exceptions are off); neither is an object, so both end as a malformed call.
    if (jsc_value_is_string(message)) {
        GCharPtr text(jsc_value_to_string(message));
        // Refused before parsing: a huge call would hold the main loop.
        if (auto refusal = oversized_call_message(std::strlen(text.get()))) {
            answer_error(pending, *refusal);
            return;
        }
        request = json::parse(text.get(), nullptr, false);
    }
    // Checked before anything copies or prints the request, which would
    // recurse once per level; the envelope's own level comes on top of the
    // arguments' limit.
    if (json_nests_deeper_than(request, MAX_ARGS_DEPTH + 1)) {
        answer_error(pending, "refused: the call's arguments nest deeper than " + std::to_string(MAX_ARGS_DEPTH) + " levels");
        return;
    }
    // find on a non-object returns end() without throwing, so this lookup can precede the
    // is_object check.
    auto const name = request.find("name");
    if (!request.is_object() || name == request.end() || !name->is_string()) {
        answer_error(pending, "malformed host call");
        return;
    }
    Invocation invocation;
    invocation.name = name->get<std::string>();
    // Absent or non-object args leave invocation.args at its default.
    if (auto const args = request.find("args"); args != request.end() && args->is_object())
        invocation.args = std::move(*args);
    invocation.window_label = caller.label();
    // The Responder may be called on any thread: it captures the reply holder and caller's label
    // by value and only posts work to the loop, where answer and send_file run.
    invocation.responder = Responder([&app, pending, label = caller.label()](Reply result) {
        if (auto* file = std::get_if<FileReply>(&result)) {
            auto held = std::make_shared<FileReply>(std::move(*file));
            post_to_main([&app, pending, label, held] { send_file(app, label, pending, std::move(*held)); });
            return;
        }
        auto text = envelope(app, std::move(result));
        post_to_main([pending, text = std::move(text)] { answer(pending, text); });
    });
    auto const kind = request.find("kind");
    // Anything but kind "framework", whether "command", absent or unknown, goes to the host's
    // commands.
    bool const is_framework = kind != request.end() && *kind == "framework";
    (is_framework ? app.framework() : app.commands()).dispatch(std::move(invocation));
}

// Every operation here runs on the main thread, and the lambdas capture app by reference, so the
// table must not outlive the App.
void register_framework_operations(App& app)
{
    auto& ops = app.framework();
    auto const main = CommandMode::MainThread;
    auto const window_used = CallingWindow::Required;

    // One body for six actions: the pointer-to-member picks the Window method, and its Result
    // settles the reply.
    auto simple = [&](char const* name, WindowAction action) {
        ops.add(name, main, window_used, [&app, action](Invocation& invocation) {
            if (auto* window = target_window(app, invocation))
                invocation.responder.settle((window->*action)());
        });
    };
    simple("window.show", &Window::show);
    simple("window.focus", &Window::focus);
    simple("window.minimize", &Window::minimize);
    simple("window.toggleMaximize", &Window::toggle_maximize);
    simple("window.startDragging", &Window::start_dragging);
    simple("window.center", &Window::center);

    // As `simple`, for a const getter whose bool becomes the answer.
    auto query = [&](char const* name, bool (Window::*getter)() const) {
        ops.add(name, main, window_used, [&app, getter](Invocation& invocation) {
            if (auto* window = target_window(app, invocation))
                invocation.responder.resolve((window->*getter)());
        });
    };
    query("window.isFullscreen", &Window::is_fullscreen);
    query("window.isMaximized", &Window::is_maximized);
    query("window.isMinimized", &Window::is_minimized);
    query("window.isVisible", &Window::is_visible);
    query("window.isDecorated", &Window::is_decorated);

    ops.add("window.setFullscreen", main, window_used, [&app](Invocation& invocation) {
        auto value = ArgReader(invocation.name, invocation.args).boolean("value");
        if (value.is_error())
            return invocation.responder.reject(value.error());
        if (auto* window = target_window(app, invocation))
            invocation.responder.settle(window->set_fullscreen(value.value()));
    });
    // The page area's size without the 320 x 240 floor of window_set_size:
    // a panel grows to hold what its page laid out.
    ops.add("window.setInnerSize", main, window_used, [&app](Invocation& invocation) {
        ArgReader args(invocation.name, invocation.args);
        auto width = args.number("width");
        if (width.is_error())
            return invocation.responder.reject(width.error());
        auto height = args.number("height");
        if (height.is_error())
            return invocation.responder.reject(height.error());
        // Written as a negated range so NaN, which fails every comparison, is rejected too: 0 or
        // 20000 is refused, while 1 and 16384 pass.
        if (!(width.value() >= 1 && width.value() <= MAX_INNER_SIDE && height.value() >= 1 && height.value() <= MAX_INNER_SIDE))
            return invocation.responder.reject("invalid window size");
        if (auto* window = target_window(app, invocation))
            invocation.responder.settle(window->set_inner_size(width.value(), height.value()));
    });
    // The page listens for close requests: it decides, the host waits.
    ops.add("window.setCloseIntercept", main, window_used, [&app](Invocation& invocation) {
        auto value = ArgReader(invocation.name, invocation.args).boolean("value");
        if (value.is_error())
            return invocation.responder.reject(value.error());
        if (auto* window = target_window(app, invocation)) {
            window->set_close_intercepted(value.value());
            invocation.responder.resolve(nullptr);
        }
    });
    // A close request and a destroy may end the calling page: answered
    // first, carried out from the loop.
    auto deferred = [&](char const* name, void (Window::*action)()) {
        ops.add(name, main, window_used, [&app, action](Invocation& invocation) {
            if (auto* window = target_window(app, invocation)) {
                invocation.responder.resolve(nullptr);
                // The window is found again by label when the task runs, since it may be gone by
                // then.
                post_to_main([&app, action, label = window->label()] {
                    if (auto* target = app.find_window(label))
                        (target->*action)();
                });
            }
        });
    };
    deferred("window.close", &Window::request_close);
    deferred("window.destroy", &Window::destroy);
    ops.add("window.label", main, window_used,
        [](Invocation& invocation) { invocation.responder.resolve(*invocation.window_label); });
    ops.add("window.list", main, CallingWindow::NotUsed, [&app](Invocation& invocation) {
        auto labels = json::array();
        for (auto* window : app.windows())
            labels.push_back(window->label());
        invocation.responder.resolve(std::move(labels));
    });
    ops.add("window.exists", main, CallingWindow::NotUsed, [&app](Invocation& invocation) {
        auto label = ArgReader(invocation.name, invocation.args).text("label");
        if (label.is_error())
            return invocation.responder.reject(label.error());
        invocation.responder.resolve(app.find_window(label.value()) != nullptr);
    });
    ops.add("window.create", main, CallingWindow::NotUsed, [&app](Invocation& invocation) {
        ArgReader args(invocation.name, invocation.args);
        auto label = args.text("label");
        if (label.is_error())
            return invocation.responder.reject(label.error());
        // A missing "options" becomes an empty object, so every window option takes its default.
        auto options = parse_window_options(invocation.args.value("options", json::object()));
        if (options.is_error())
            return invocation.responder.reject(options.error());
        // A named parent must already exist, and this is checked before create_window so a failed
        // call makes no window.
        if (options.value().parent && !app.find_window(*options.value().parent))
            return invocation.responder.reject("parent window not found: " + echo_prefix(*options.value().parent));
        auto created = app.create_window(label.value(), options.value());
        if (created.is_error())
            return invocation.responder.reject(created.error());
        invocation.responder.resolve(nullptr);
    });

    auto read_event = [](Invocation& invocation) -> std::optional<std::string> {
        auto event = ArgReader(invocation.name, invocation.args).text("event");
        if (event.is_error()) {
            invocation.responder.reject(event.error());
            return std::nullopt;
        }
        if (!is_valid_window_label(event.value())) {
            invocation.responder.reject("invalid event name: " + echo_prefix(event.value()));
            return std::nullopt;
        }
        return std::move(event).value();
    };
    ops.add("event.emit", main, window_used, [&app, read_event](Invocation& invocation) {
        auto event = read_event(invocation);
        if (!event)
            return;
        // The emitter's label goes along as the source; no target sends the event to every window.
        app.emit(*event, invocation.args.value("payload", json()), std::nullopt, *invocation.window_label);
        invocation.responder.resolve(nullptr);
    });
    ops.add("event.emitTo", main, window_used, [&app, read_event](Invocation& invocation) {
        auto event = read_event(invocation);
        if (!event)
            return;
        auto target = ArgReader(invocation.name, invocation.args).text("target");
        if (target.is_error())
            return invocation.responder.reject(target.error());
        app.emit(*event, invocation.args.value("payload", json()), target.value(), *invocation.window_label);
        invocation.responder.resolve(nullptr);
    });
}

}
