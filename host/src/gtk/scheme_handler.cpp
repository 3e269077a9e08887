/*
 * Answers every request of the app scheme. serve accepts only app URLs: /__host/ paths go to the
 * byte routes, which answer only a trusted caller, and any other path is looked up in the embedded
 * assets. Upload and piece-write bodies are read asynchronously in 1 MiB chunks by a BodyRead that
 * passes between calls through GIO's user_data. Every answer goes through respond, which adds
 * no-store and nosniff headers, plus the page CSP on HTML.
 */
#include "gtk/scheme_handler.hpp"

#include "core/app_url.hpp"
#include "core/callback_guard.hpp"
#include "gtk/app.hpp"
#include "gtk/file_access.hpp"
#include "gtk/window.hpp"

#include <libsoup/soup.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kolvex::gtk {

namespace {

// Uploads larger than this are refused (the biggest pictures a board holds
// are well below it).
constexpr std::size_t MAX_UPLOAD_BYTES = 512u * 1024 * 1024;

// 403 and any code not listed here get the text Forbidden.
char const* status_text(unsigned status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    default:
        return "Forbidden";
    }
}

void respond(WebKitURISchemeRequest* request, unsigned status, std::string_view mime, std::vector<std::uint8_t> body,
    bool is_page = false)
{
    // The body moves to the heap and GBytes frees it through the free function, so the bytes are
    // not copied and live as long as the stream needs them.
    auto* copy = new std::vector<std::uint8_t>(std::move(body));
    GBytesPtr bytes(g_bytes_new_with_free_func(copy->data(), copy->size(),
        [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, copy));
    auto size = static_cast<gint64>(g_bytes_get_size(bytes.get()));
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), status, status_text(status));
    // A string_view need not end in a null byte, so the C calls get a std::string.
    std::string content_type(mime);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (is_page) {
        std::string csp(PAGE_CSP);
        soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void respond_text(WebKitURISchemeRequest* request, unsigned status, std::string_view text)
{
    respond(request, status, "text/plain; charset=utf-8", { text.begin(), text.end() });
}

// The byte routes answer only views of our own windows showing our pages:
// the calling window, or null.
Window* trusted_caller(App& app, WebKitURISchemeRequest* request)
{
    auto* view = webkit_uri_scheme_request_get_web_view(request);
    if (!view)
        return nullptr;
    // Refused unless the view shows an app URL and belongs to one of this app's windows.
    auto const* uri = webkit_web_view_get_uri(view);
    if (!uri || !is_app_url(uri))
        return nullptr;
    for (auto* window : app.windows()) {
        if (window->web_view() == view)
            return window;
    }
    return nullptr;
}

// A request body read chunk by chunk through the stream's asynchronous
// reads, so a big body never holds up the main loop; the request is
// answered once the whole body is in. An upload collects the body for the
// byte store; a piece of a write in pieces is appended to that write chunk
// by chunk, so no piece is held whole.
struct BodyRead {
    AppHandle app;
    // Referenced so the request outlives the asynchronous reads.
    GObjectPtr<WebKitURISchemeRequest> request;
    GObjectPtr<GInputStream> stream;
    // Set for a piece: the write's token and the window that began it.
    std::optional<std::pair<std::string, std::string>> write;
    // Filled only for an upload; a piece's chunks go straight to its write.
    std::vector<std::uint8_t> body;
};

// 1 << 20 is 1,048,576 bytes asked for per read.
constexpr gsize BODY_CHUNK_BYTES = 1 << 20;

void finish_body(BodyRead& read)
{
    // A piece's bytes are already appended, so it only answers an empty JSON object.
    if (read.write)
        return respond(read.request.get(), 200, "application/json", { '{', '}' });
    auto* app = read.app.get();
    if (!app)
        return;
    // The whole upload is parked in the byte store and the page gets its token as {"token": ...}.
    auto token = app->binaries().put(std::move(read.body));
    auto text = nlohmann::json { { "token", token } }.dump();
    respond(read.request.get(), 200, "application/json", { text.begin(), text.end() });
}

void fail_body(BodyRead& read, std::string_view message)
{
    // An unreadable upload is answered 400; a piece first abandons its write and is answered 409.
    if (!read.write)
        return respond_text(read.request.get(), 400, message);
    // A piece that cannot be read whole leaves the write unusable.
    pending_writes().abandon(read.write->first, read.write->second);
    respond_text(read.request.get(), 409, message);
}

// Answers false when the request was answered with a refusal.
bool take_chunk(BodyRead& read, std::span<std::uint8_t const> chunk)
{
    if (read.write) {
        auto appended = pending_writes().append(read.write->first, read.write->second, chunk);
        if (appended.is_error())
            respond_text(read.request.get(), 409, appended.error());
        return !appended.is_error();
    }
    // Checked before appending: with 536,000,000 bytes held, a 1,048,576-byte chunk makes
    // 537,048,576, above 536,870,912 (512 MiB), so the upload is refused with 403.
    if (read.body.size() + chunk.size() > MAX_UPLOAD_BYTES) {
        respond_text(read.request.get(), 403, "upload too large");
        return false;
    }
    read.body.insert(read.body.end(), chunk.begin(), chunk.end());
    return true;
}

void read_next_chunk(std::unique_ptr<BodyRead> read);

void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data)
{
    // Ownership comes back from user_data; unless passed on to the next read, the state is freed
    // when this callback returns, also after an exception.
    std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
    guarded("body read", [&] {
        GError* raw_error = nullptr;
        GBytesPtr chunk(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &raw_error));
        GErrorPtr error(raw_error);
        if (!chunk)
            return fail_body(*read, error ? error->message : "the request body could not be read");
        gsize size = 0;
        auto const* bytes = static_cast<std::uint8_t const*>(g_bytes_get_data(chunk.get(), &size));
        // A read of zero bytes means the body has ended.
        if (size == 0)
            return finish_body(*read);
        // On false, take_chunk has already answered a refusal and the read stops here.
        if (take_chunk(*read, { bytes, size }))
            read_next_chunk(std::move(read));
    });
}

void read_next_chunk(std::unique_ptr<BodyRead> read)
{
    auto* stream = read->stream.get();
    // The state is released into user_data and taken back by on_body_chunk.
    g_input_stream_read_bytes_async(stream, BODY_CHUNK_BYTES, G_PRIORITY_DEFAULT, nullptr, on_body_chunk,
        read.release());
}

void start_body_read(App& app, WebKitURISchemeRequest* request,
    std::optional<std::pair<std::string, std::string>> write = std::nullopt)
{
    // A request without a body has no stream and is finished at once: an upload of zero bytes, or
    // a piece that appends nothing.
    auto stream = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
    auto read = std::make_unique<BodyRead>(BodyRead {
        app.handle(), GObjectPtr<WebKitURISchemeRequest>::ref(request), std::move(stream), std::move(write), {} });
    if (!read->stream)
        return finish_body(*read);
    read_next_chunk(std::move(read));
}

void serve_host_route(App& app, WebKitURISchemeRequest* request, std::string const& path)
{
    auto* caller = trusted_caller(app, request);
    if (!caller)
        return respond_text(request, 403, "Forbidden");
    std::string_view const method = webkit_uri_scheme_request_get_http_method(request);
    constexpr std::string_view bytes_prefix = "/__host/bytes/";
    if (method == "GET" && path.starts_with(bytes_prefix)) {
        auto const token = path.substr(bytes_prefix.size());
        // take hands the bytes out once; a token with no bytes gets 410 when the store reports it
        // dropped, and 404 otherwise.
        auto bytes = app.binaries().take(token);
        if (!bytes && app.binaries().was_dropped(token))
            return respond_text(request, 410, BinaryStore::DROPPED_MESSAGE);
        if (!bytes)
            return respond_text(request, 404, "Not Found");
        return respond(request, 200, "application/octet-stream", std::move(*bytes));
    }
    if (method == "POST" && path == "/__host/upload")
        return start_body_read(app, request);
    constexpr std::string_view write_prefix = "/__host/write/";
    if (method == "POST" && path.starts_with(write_prefix))
        return start_body_read(app, request, std::pair { path.substr(write_prefix.size()), caller->label() });
    respond_text(request, 404, "Not Found");
}

void serve(App& app, WebKitURISchemeRequest* request)
{
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_app_url(uri))
        return respond_text(request, 404, "Not Found");
    auto path = app_url_path(uri);
    if (path.starts_with("/__host/"))
        return serve_host_route(app, request, path);
    // Exact lookup in the embedded assets; any failure is answered 404.
    auto const asset_path = asset_path_for_request(path);
    auto bytes = app.assets().read(asset_path);
    if (bytes.is_error())
        return respond_text(request, 404, "Not Found");
    auto mime = mime_type_for(asset_path);
    // Only an HTML type gets the page CSP.
    respond(request, 200, mime, std::move(bytes).value(), mime.starts_with("text/html"));
}

}

void install_scheme_handler(App& app)
{
    std::string scheme(APP_SCHEME);
    // The handler gets &app with no destroy function, so the App must outlive the web context's
    // use of this scheme.
    webkit_web_context_register_uri_scheme(
        app.web_context(), scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
            // An exception from serving still finishes the request, with a failure error, so
            // WebKit is not left waiting.
            try {
                serve(*static_cast<App*>(data), request);
            } catch (...) {
                report_callback_failure("page request");
                GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "internal error"));
                webkit_uri_scheme_request_finish_error(request, error.get());
            }
        },
        &app, nullptr);
}

}
