// Loaded into each page's web process. The host hands a file it opened for
// the page (after its grant checks) over as the descriptor itself: a file to
// read, or the unfinished file of a write. The page reads the one and
// appends to the other through the functions defined here, so the bytes
// never cross the host: a reply, a custom-scheme response or an upload
// carries them through the host in small pieces, which for a big board
// takes minutes.
//
// The engine never lets memory its native side has touched be handed to a
// worker (and refuses outside memory behind an ArrayBuffer), while the page
// parses a board in a worker. So a read fills one reused piece-sized array
// of the page's heap, and the page copies each piece into its own array.

#include "core/app_url.hpp"
#include "core/page_file_table.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <gio/gunixfdlist.h>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <webkit2/webkit-web-extension.h>

namespace {

// The messages the host sends, the file as the one descriptor of the list,
// answered with (ok, error text): a file to read, parameters (token); the
// unfinished file of a write, parameters (write token).
constexpr char const* FILE_MESSAGE = "kolvex.file";
constexpr char const* WRITE_MESSAGE = "kolvex.write";
// Lets go of a file before the host ends its write (parameters (token)),
// answered once the descriptor is closed, so nothing the page appends
// afterwards reaches the finished file.
constexpr char const* REVOKE_MESSAGE = "kolvex.revoke";
// The most bytes one read answers.
constexpr gsize READ_PIECE_BYTES = 1024 * 1024;

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template<typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// What one page's document holds. Only touched on the main thread, as is
// every JSCValue.
struct PageFiles {
    // Files to read and writes to append to, by their tokens.
    kolvex::PageFileTable files;
    // The array reads fill, made on the first read.
    GObjectPtr<JSCValue> piece;
    std::uint8_t* piece_data { nullptr };
};

std::map<std::uint64_t, PageFiles>& pages()
{
    static std::map<std::uint64_t, PageFiles> files;
    return files;
}

PageFiles& page_files(gpointer page_id)
{
    return pages()[static_cast<std::uint64_t>(GPOINTER_TO_SIZE(page_id))];
}

void reply(WebKitUserMessage* message, bool ok, std::string const& error)
{
    webkit_user_message_send_reply(message,
        webkit_user_message_new(webkit_user_message_get_name(message), g_variant_new("(bs)", ok, error.c_str())));
}

// The host this process works for, as its parent when the extension loaded.
// A killed host leaves the process to another parent; it then stops writing.
pid_t s_host_pid = 0;

bool host_is_gone() { return ::getppid() != s_host_pid; }

gboolean message_received(WebKitWebPage* page, WebKitUserMessage* message, gpointer)
{
    auto const* name = webkit_user_message_get_name(message);
    if (std::strcmp(name, REVOKE_MESSAGE) == 0) {
        auto* parameters = webkit_user_message_get_parameters(message);
        if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) {
            reply(message, false, "The page cannot let go of this file");
            return TRUE;
        }
        char const* token = nullptr;
        g_variant_get(parameters, "(&s)", &token);
        pages()[webkit_web_page_get_id(page)].files.remove(token);
        reply(message, true, "");
        return TRUE;
    }
    if (std::strcmp(name, WRITE_MESSAGE) != 0 && std::strcmp(name, FILE_MESSAGE) != 0)
        return FALSE;
    auto const* uri = webkit_web_page_get_uri(page);
    auto* parameters = webkit_user_message_get_parameters(message);
    auto* descriptors = webkit_user_message_get_fd_list(message);
    if (!uri || !kolvex::is_app_url(uri) || !parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))
        || !descriptors || g_unix_fd_list_get_length(descriptors) != 1) {
        reply(message, false, "The page cannot take this file");
        return TRUE;
    }
    char const* token = nullptr;
    g_variant_get(parameters, "(&s)", &token);
    GError* error = nullptr;
    int const fd = g_unix_fd_list_get(descriptors, 0, &error);
    if (fd < 0) {
        reply(message, false, error ? error->message : "The file did not arrive");
        g_clear_error(&error);
        return TRUE;
    }
    auto const use = std::strcmp(name, WRITE_MESSAGE) == 0 ? kolvex::PageFileTable::Use::Write : kolvex::PageFileTable::Use::Read;
    auto refusal = pages()[webkit_web_page_get_id(page)].files.add(token, use, fd);
    reply(message, !refusal, refusal.value_or(""));
    return TRUE;
}

// __kolvexReadFile(token, offset): a Uint8Array of the file's bytes from
// `offset`, at most a piece; empty at the end. It is a view of the one
// array every read fills, so the page copies it before the next read. A
// string is the system's message when the read failed.
JSCValue* read_file(char const* token, double offset, gpointer page_id)
{
    auto* context = jsc_context_get_current();
    auto& page = page_files(page_id);
    int const fd = token ? page.files.find(token, kolvex::PageFileTable::Use::Read) : -1;
    if (fd < 0)
        return jsc_value_new_string(context, "the file is not open in this page");
    if (!(offset >= 0 && offset <= 9007199254740991.0) || offset != static_cast<double>(static_cast<std::uint64_t>(offset)))
        return jsc_value_new_string(context, "the offset is not a whole number of bytes");
    if (!page.piece) {
        page.piece.reset(jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, READ_PIECE_BYTES));
        gsize length = 0;
        page.piece_data = page.piece ? static_cast<std::uint8_t*>(jsc_value_typed_array_get_data(page.piece.get(), &length)) : nullptr;
        if (!page.piece_data || length != READ_PIECE_BYTES) {
            jsc_context_clear_exception(context);
            page.piece.reset();
            return jsc_value_new_string(context, "Not enough memory to read the file");
        }
    }
    ssize_t got;
    do
        got = ::pread(fd, page.piece_data, READ_PIECE_BYTES, static_cast<off_t>(offset));
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return jsc_value_new_string(context, std::strerror(errno));
    GObjectPtr<JSCValue> buffer(jsc_value_typed_array_get_buffer(page.piece.get()));
    return jsc_value_new_typed_array_with_buffer(buffer.get(), JSC_TYPED_ARRAY_UINT8, 0, got);
}

// __kolvexWriteFile(write, bytes): appends the Uint8Array's bytes to the
// write; null, or the system's message when the write failed.
JSCValue* write_file(char const* token, JSCValue* bytes, gpointer page_id)
{
    auto* context = jsc_context_get_current();
    auto& files = page_files(page_id).files;
    if (host_is_gone()) {
        // Nobody is left to finish or abandon the write: stop adding to it.
        files.clear();
        return jsc_value_new_string(context, "the host is gone");
    }
    int const fd = token ? files.find(token, kolvex::PageFileTable::Use::Write) : -1;
    if (fd < 0)
        return jsc_value_new_string(context, "the write is not open in this page");
    if (!bytes || !jsc_value_is_typed_array(bytes) || jsc_value_typed_array_get_type(bytes) != JSC_TYPED_ARRAY_UINT8)
        return jsc_value_new_string(context, "the bytes are not a Uint8Array");
    gsize length = 0;
    auto const* data = static_cast<std::uint8_t const*>(jsc_value_typed_array_get_data(bytes, &length));
    gsize done = 0;
    while (done < length) {
        auto const wrote = ::write(fd, data + done, std::min<gsize>(length - done, gsize(1) << 30));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0)
            return jsc_value_new_string(context, std::strerror(errno));
        done += static_cast<gsize>(wrote);
    }
    return jsc_value_new_null(context);
}

// __kolvexCloseFile(token): lets go of a file read or written; the host
// finishes or abandons a write itself.
void close_file(char const* token, gpointer page_id)
{
    if (token)
        page_files(page_id).files.remove(token);
}

void window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer)
{
    if (!webkit_frame_is_main_frame(frame))
        return;
    auto const page_id = webkit_web_page_get_id(page);
    // A new document: what the old one left open goes.
    pages().erase(page_id);
    auto const* uri = webkit_frame_get_uri(frame);
    if (!uri || !kolvex::is_app_url(uri))
        return;
    GObjectPtr<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, world));
    auto const id = GSIZE_TO_POINTER(static_cast<gsize>(page_id));
    GObjectPtr<JSCValue> read(jsc_value_new_function(context.get(), "__kolvexReadFile", G_CALLBACK(read_file), id,
        nullptr, JSC_TYPE_VALUE, 2, G_TYPE_STRING, G_TYPE_DOUBLE));
    GObjectPtr<JSCValue> write(jsc_value_new_function(context.get(), "__kolvexWriteFile", G_CALLBACK(write_file), id,
        nullptr, JSC_TYPE_VALUE, 2, G_TYPE_STRING, JSC_TYPE_VALUE));
    GObjectPtr<JSCValue> close(jsc_value_new_function(context.get(), "__kolvexCloseFile", G_CALLBACK(close_file), id,
        nullptr, G_TYPE_NONE, 1, G_TYPE_STRING));
    // Fixed on the window before any page script runs; the host's channel
    // script picks them up.
    GObjectPtr<JSCValue> define(jsc_context_evaluate(context.get(),
        "(read, write, close) => { for (const f of [read, write, close]) "
        "Object.defineProperty(window, f.name, { value: f }); }",
        -1));
    GObjectPtr<JSCValue> defined(jsc_value_function_call(define.get(), JSC_TYPE_VALUE, read.get(), JSC_TYPE_VALUE,
        write.get(), JSC_TYPE_VALUE, close.get(), G_TYPE_NONE));
}

void page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer)
{
    g_signal_connect(page, "user-message-received", G_CALLBACK(message_received), nullptr);
    g_object_weak_ref(
        G_OBJECT(page), [](gpointer id, GObject*) { pages().erase(GPOINTER_TO_SIZE(id)); },
        GSIZE_TO_POINTER(static_cast<gsize>(webkit_web_page_get_id(page))));
}

}

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension)
{
    s_host_pid = ::getppid();
    g_signal_connect(extension, "page-created", G_CALLBACK(page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(window_object_cleared),
        nullptr);
}
