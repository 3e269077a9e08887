#pragma once

#include "gtk/c_wrappers.hpp"

#include <gtk/gtk.h>

namespace kolvex::gtk {

// What WebKit draws for the view, drawn into an image of the view's size;
// empty when the view has no window to draw for.
CairoSurfacePtr view_image(GtkWidget* view);

// Whether every pixel of an RGB24 or ARGB32 image has the same colour: all
// WebKit draws before the web process has painted the page is its
// background, or nothing.
bool is_one_colour(cairo_surface_t* image);

// A copy of the page's last frame, drawn over the view until WebKit draws a
// frame of its own there.
//
// WebKitGTK drops the frame it holds when its view moves into another window
// and paints nothing until the web process sends another one, which it only
// does when the page changes: a window revealed by moving its view out of the
// hidden holder would map as one flat colour until the pointer moves over it.
// Main thread only.
class FrameCover {
public:
    FrameCover() = default;
    // Covers with `frame` (an image of the view's size) unless it is of one colour.
    explicit FrameCover(CairoSurfacePtr frame);

    explicit operator bool() const { return static_cast<bool>(m_frame); }
    void drop() { m_frame.reset(); }

    // Draws the view: WebKit's own frame once it shows more than one colour
    // (the cover is dropped then), else the copy. False when there is no
    // cover: WebKit draws as usual.
    bool draw(GtkWidget* view, cairo_t* cr);

private:
    CairoSurfacePtr m_frame;
};

}
