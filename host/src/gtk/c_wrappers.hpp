#pragma once

// The one home of every C-library ownership wrapper: nothing else calls
// g_object_unref, g_free or the other release functions directly.

#include <glib-object.h>
#include <glib.h>
#include <memory>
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
struct GSourceDeleter {
    void operator()(GSource* source) const
    {
        g_source_destroy(source);
        g_source_unref(source);
    }
};

using GCharPtr = std::unique_ptr<char, GFreeDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;
using GListPtr = std::unique_ptr<GList, GListDeleter>;
using GSourcePtr = std::unique_ptr<GSource, GSourceDeleter>;

// Releases g_malloc'd memory handed to a C call that takes ownership later.
inline void g_free_deleter(gpointer ptr) { g_free(ptr); }

}
