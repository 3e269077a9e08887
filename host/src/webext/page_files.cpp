// Loaded into each page's web process. The host hands a file it opened for
// the page (after its grant checks) over as the descriptor itself: a file to
// read, which this reads here off the page's thread and gives the page as
// one Uint8Array, or the unfinished file of a write, which the page appends
// its pieces to through this. A reply, a custom-scheme response or an upload
// would carry the bytes through the host in small pieces, which for a big
// board takes minutes.

#include "core/app_url.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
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
// answered with (ok, error text): a file to read, parameters (token, size);
// the unfinished file of a write, parameters (write token).
constexpr char const* FILE_MESSAGE = "kolvex.file";
constexpr char const* WRITE_MESSAGE = "kolvex.write";

// Closes a descriptor on destruction.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(Descriptor&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Descriptor& operator=(Descriptor&&) = delete;
    Descriptor(Descriptor const&) = delete;
    Descriptor& operator=(Descriptor const&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template<typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Per page: the document's generation (a new one on every navigation) and
// the files read for it and not taken yet, by token. Only touched on the
// main thread, as is every JSCValue.
struct PageFiles {
    std::uint64_t generation { 0 };
    // The script context of the page's document, where sent files go.
    GObjectPtr<JSCContext> context;
    std::map<std::string, GObjectPtr<JSCValue>> files;
    // Writes the page appends to, by their write token.
    std::map<std::string, Descriptor> writes;
};

std::map<std::uint64_t, PageFiles>& pages()
{
    static std::map<std::uint64_t, PageFiles> files;
    return files;
}

// The reading thread fills `data`, the storage of `array`, a Uint8Array of
// the page's own heap: the engine refuses outside memory behind an
// ArrayBuffer, and reading into the page's array saves a copy. The engine
// never moves an array's storage, and nothing else sees the array before
// the read ends.
struct ReadJob {
    int fd { -1 };
    std::uint64_t size { 0 };
    std::uint8_t* data { nullptr };
    std::uint64_t page_id { 0 };
    std::uint64_t generation { 0 };
    std::string token;
    GObjectPtr<JSCValue> array;
    GObjectPtr<WebKitUserMessage> message;
    std::string error;

    ~ReadJob()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

void reply(WebKitUserMessage* message, bool ok, std::string const& error)
{
    webkit_user_message_send_reply(message,
        webkit_user_message_new(FILE_MESSAGE, g_variant_new("(bs)", ok, error.c_str())));
}

// Runs on a worker thread: reads the whole file as it was when opened.
void read_file(GTask* task, gpointer, gpointer data, GCancellable*)
{
    auto& job = *static_cast<ReadJob*>(data);
    std::uint64_t done = 0;
    while (done < job.size) {
        auto const want = std::min<std::uint64_t>(job.size - done, std::uint64_t(1) << 30);
        auto const got = ::pread(job.fd, job.data + done, want, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            job.error = std::strerror(errno);
            break;
        }
        if (got == 0) {
            job.error = "The file became shorter while it was read";
            break;
        }
        done += static_cast<std::uint64_t>(got);
    }
    ::close(std::exchange(job.fd, -1));
    g_task_return_boolean(task, TRUE);
}

void file_read(GObject*, GAsyncResult* result, gpointer)
{
    auto& job = *static_cast<ReadJob*>(g_task_get_task_data(G_TASK(result)));
    // Taken here: the job itself may be freed on the reading thread.
    auto array = std::move(job.array);
    auto found = pages().find(job.page_id);
    bool const kept = job.error.empty() && found != pages().end() && found->second.generation == job.generation;
    if (kept)
        found->second.files[job.token] = std::move(array);
    reply(job.message.get(), job.error.empty(), job.error.empty() || kept ? job.error : "The page was left");
}

// The write's descriptor, kept for the page's __kolvexWriteFile.
void keep_write(WebKitWebPage* page, WebKitUserMessage* message, GUnixFDList* descriptors)
{
    char const* token = nullptr;
    g_variant_get(webkit_user_message_get_parameters(message), "(&s)", &token);
    GError* error = nullptr;
    int const fd = g_unix_fd_list_get(descriptors, 0, &error);
    if (fd < 0) {
        reply(message, false, error ? error->message : "The file did not arrive");
        g_clear_error(&error);
        return;
    }
    auto& page_files = pages()[webkit_web_page_get_id(page)];
    page_files.writes.erase(token);
    page_files.writes.emplace(token, Descriptor(fd));
    reply(message, true, "");
}

gboolean message_received(WebKitWebPage* page, WebKitUserMessage* message, gpointer)
{
    auto const* name = webkit_user_message_get_name(message);
    bool const is_write = std::strcmp(name, WRITE_MESSAGE) == 0;
    if (!is_write && std::strcmp(name, FILE_MESSAGE) != 0)
        return FALSE;
    auto const* uri = webkit_web_page_get_uri(page);
    auto* parameters = webkit_user_message_get_parameters(message);
    auto* descriptors = webkit_user_message_get_fd_list(message);
    if (!uri || !kolvex::is_app_url(uri) || !parameters
        || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(is_write ? "(s)" : "(st)")) || !descriptors
        || g_unix_fd_list_get_length(descriptors) != 1) {
        reply(message, false, "The page cannot take this file");
        return TRUE;
    }
    if (is_write) {
        keep_write(page, message, descriptors);
        return TRUE;
    }
    auto job = std::make_unique<ReadJob>();
    char const* token = nullptr;
    guint64 size = 0;
    g_variant_get(parameters, "(&st)", &token, &size);
    job->token = token;
    job->size = size;
    job->page_id = webkit_web_page_get_id(page);
    job->generation = pages()[job->page_id].generation;
    job->message.reset(WEBKIT_USER_MESSAGE(g_object_ref(message)));
    GError* error = nullptr;
    job->fd = g_unix_fd_list_get(descriptors, 0, &error);
    if (job->fd < 0) {
        reply(message, false, error ? error->message : "The file did not arrive");
        g_clear_error(&error);
        return TRUE;
    }
    auto* context = pages()[job->page_id].context.get();
    if (!context) {
        reply(message, false, "The page cannot take this file");
        return TRUE;
    }
    if (size > std::uint64_t(G_MAXSIZE) / 2) {
        reply(message, false, "The file is too large to open");
        return TRUE;
    }
    job->array.reset(jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, static_cast<gsize>(size)));
    if (!job->array || jsc_context_get_exception(context)) {
        jsc_context_clear_exception(context);
        reply(message, false, "Not enough memory to open the file");
        return TRUE;
    }
    gsize length = 0;
    job->data = static_cast<std::uint8_t*>(jsc_value_typed_array_get_data(job->array.get(), &length));
    if (length != size || (size && !job->data)) {
        reply(message, false, "Not enough memory to open the file");
        return TRUE;
    }
    auto* task = g_task_new(nullptr, nullptr, file_read, nullptr);
    g_task_set_task_data(task, job.release(), [](gpointer data) { delete static_cast<ReadJob*>(data); });
    g_task_run_in_thread(task, read_file);
    g_object_unref(task);
    return TRUE;
}

// __kolvexTakeFile(token): the sent file's bytes as a Uint8Array, once,
// or null.
JSCValue* take_file(char const* token, gpointer page_id_pointer)
{
    auto& files = pages()[static_cast<std::uint64_t>(GPOINTER_TO_SIZE(page_id_pointer))].files;
    auto found = token ? files.find(token) : files.end();
    if (found == files.end())
        return jsc_value_new_null(jsc_context_get_current());
    auto* array = found->second.release();
    files.erase(found);
    return array;
}

// __kolvexWriteFile(write, bytes): appends the Uint8Array's bytes to the
// write; null, or the system's message when the write failed.
JSCValue* write_file(char const* token, JSCValue* bytes, gpointer page_id_pointer)
{
    auto* context = jsc_context_get_current();
    auto& writes = pages()[static_cast<std::uint64_t>(GPOINTER_TO_SIZE(page_id_pointer))].writes;
    auto found = token ? writes.find(token) : writes.end();
    if (found == writes.end())
        return jsc_value_new_string(context, "the write is not open in this page");
    if (!bytes || !jsc_value_is_typed_array(bytes) || jsc_value_typed_array_get_type(bytes) != JSC_TYPED_ARRAY_UINT8)
        return jsc_value_new_string(context, "the bytes are not a Uint8Array");
    gsize length = 0;
    auto const* data = static_cast<std::uint8_t const*>(jsc_value_typed_array_get_data(bytes, &length));
    gsize done = 0;
    while (done < length) {
        auto const wrote = ::write(found->second.get(), data + done, std::min<gsize>(length - done, gsize(1) << 30));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0)
            return jsc_value_new_string(context, std::strerror(errno));
        done += static_cast<gsize>(wrote);
    }
    return jsc_value_new_null(context);
}

// __kolvexCloseFile(write): lets go of the write's file; the host finishes
// or abandons it.
void close_file(char const* token, gpointer page_id_pointer)
{
    if (token)
        pages()[static_cast<std::uint64_t>(GPOINTER_TO_SIZE(page_id_pointer))].writes.erase(token);
}

void window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer)
{
    if (!webkit_frame_is_main_frame(frame))
        return;
    auto const page_id = webkit_web_page_get_id(page);
    // A new document: what the old one did not take is dropped, and reads
    // still under way are dropped when they end.
    auto& page_files = pages()[page_id];
    page_files.files.clear();
    page_files.writes.clear();
    page_files.generation += 1;
    page_files.context.reset();
    auto const* uri = webkit_frame_get_uri(frame);
    if (!uri || !kolvex::is_app_url(uri))
        return;
    page_files.context.reset(webkit_frame_get_js_context_for_script_world(frame, world));
    auto* context = page_files.context.get();
    auto const id = GSIZE_TO_POINTER(static_cast<gsize>(page_id));
    GObjectPtr<JSCValue> take(jsc_value_new_function(context, "__kolvexTakeFile", G_CALLBACK(take_file), id, nullptr,
        JSC_TYPE_VALUE, 1, G_TYPE_STRING));
    GObjectPtr<JSCValue> write(jsc_value_new_function(context, "__kolvexWriteFile", G_CALLBACK(write_file), id, nullptr,
        JSC_TYPE_VALUE, 2, G_TYPE_STRING, JSC_TYPE_VALUE));
    GObjectPtr<JSCValue> close(jsc_value_new_function(context, "__kolvexCloseFile", G_CALLBACK(close_file), id, nullptr,
        G_TYPE_NONE, 1, G_TYPE_STRING));
    // Fixed on the window before any page script runs; the host's channel
    // script picks them up.
    GObjectPtr<JSCValue> define(jsc_context_evaluate(context,
        "(take, write, close) => { for (const f of [take, write, close]) "
        "Object.defineProperty(window, f.name, { value: f }); }",
        -1));
    GObjectPtr<JSCValue> defined(jsc_value_function_call(define.get(), JSC_TYPE_VALUE, take.get(), JSC_TYPE_VALUE,
        write.get(), JSC_TYPE_VALUE, close.get(), G_TYPE_NONE));
}

void page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer)
{
    g_signal_connect(page, "user-message-received", G_CALLBACK(message_received), nullptr);
    auto const page_id = webkit_web_page_get_id(page);
    g_object_weak_ref(
        G_OBJECT(page), [](gpointer id, GObject*) { pages().erase(GPOINTER_TO_SIZE(id)); },
        GSIZE_TO_POINTER(static_cast<gsize>(page_id)));
}

}

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension)
{
    g_signal_connect(extension, "page-created", G_CALLBACK(page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(window_object_cleared),
        nullptr);
}
