#pragma once

// The one home of every C-library ownership wrapper: nothing else calls
// g_object_unref, g_free or the other release functions directly.

#include <cairo.h>
#include <glib-object.h>
#include <glib.h>
#include <memory>
#include <webkit2/webkit2.h>
#include <utility>

namespace kolvex::gtk {

// Owns one reference of a GObject. Move-only.
template<typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    ~GObjectPtr() { reset(); }
    GObjectPtr(GObjectPtr&& other) noexcept
        : m_ptr(std::exchange(other.m_ptr, nullptr))
    {
    }
    GObjectPtr& operator=(GObjectPtr&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_ptr = std::exchange(other.m_ptr, nullptr);
        }
        return *this;
    }
    GObjectPtr(GObjectPtr const&) = delete;
    GObjectPtr& operator=(GObjectPtr const&) = delete;

    // Takes over a reference the caller owns (a "transfer full" return).
    static GObjectPtr adopt(T* ptr)
    {
        GObjectPtr result;
        result.m_ptr = ptr;
        return result;
    }
    // Adds a reference of its own to a borrowed object.
    static GObjectPtr ref(T* ptr)
    {
        if (ptr)
            g_object_ref(ptr);
        return adopt(ptr);
    }
    // Keeps a widget that may still be floating.
    static GObjectPtr ref_sink(T* ptr)
    {
        if (ptr)
            g_object_ref_sink(ptr);
        return adopt(ptr);
    }

    void reset()
    {
        if (auto* ptr = std::exchange(m_ptr, nullptr))
            g_object_unref(ptr);
    }
    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    T* m_ptr = nullptr;
};

struct GFreeDeleter {
    void operator()(void* ptr) const { g_free(ptr); }
};
struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GBytesDeleter {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct GListDeleter {
    void operator()(GList* list) const { g_list_free(list); }
};
// Frees the list only; its items are owned by whoever took them out.
struct GSListDeleter {
    void operator()(GSList* list) const { g_slist_free(list); }
};
struct GIOChannelDeleter {
    void operator()(GIOChannel* channel) const { g_io_channel_unref(channel); }
};
struct CairoRegionDeleter {
    void operator()(cairo_region_t* region) const { cairo_region_destroy(region); }
};
struct CairoSurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoDeleter {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
// WebKit's boxed types with their own reference counts.
struct WebKitUserScriptDeleter {
    void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};
struct WebKitScriptDialogDeleter {
    void operator()(WebKitScriptDialog* dialog) const { webkit_script_dialog_unref(dialog); }
};
struct WebKitScriptMessageReplyDeleter {
    void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};
struct WebKitMemoryPressureSettingsDeleter {
    void operator()(WebKitMemoryPressureSettings* settings) const { webkit_memory_pressure_settings_free(settings); }
};

using GCharPtr = std::unique_ptr<char, GFreeDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;
using GListPtr = std::unique_ptr<GList, GListDeleter>;
using GSListPtr = std::unique_ptr<GSList, GSListDeleter>;
using GIOChannelPtr = std::unique_ptr<GIOChannel, GIOChannelDeleter>;
using CairoRegionPtr = std::unique_ptr<cairo_region_t, CairoRegionDeleter>;
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;
using CairoPtr = std::unique_ptr<cairo_t, CairoDeleter>;
using WebKitUserScriptPtr = std::unique_ptr<WebKitUserScript, WebKitUserScriptDeleter>;
using WebKitScriptDialogPtr = std::unique_ptr<WebKitScriptDialog, WebKitScriptDialogDeleter>;
using WebKitScriptMessageReplyPtr = std::unique_ptr<WebKitScriptMessageReply, WebKitScriptMessageReplyDeleter>;
using WebKitMemoryPressureSettingsPtr = std::unique_ptr<WebKitMemoryPressureSettings, WebKitMemoryPressureSettingsDeleter>;

// Adds a reference of its own to a borrowed script dialog.
inline WebKitScriptDialogPtr ref_script_dialog(WebKitScriptDialog* dialog)
{
    return WebKitScriptDialogPtr(webkit_script_dialog_ref(dialog));
}
// Adds a reference of its own to a borrowed message reply.
inline WebKitScriptMessageReplyPtr ref_message_reply(WebKitScriptMessageReply* reply)
{
    return WebKitScriptMessageReplyPtr(webkit_script_message_reply_ref(reply));
}

}
