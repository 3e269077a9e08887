/*
 * Paints a kept copy of a web view's last frame in place of the view's own drawing while that
 * drawing is one flat colour. view_image renders the view into a new image, and is_one_colour
 * compares that image's pixels. FrameCover keeps a frame only when it has several colours. On each
 * draw it captures the view anew and drops the copy on a size change or once the view shows
 * several colours.
 */
#include "gtk/frame_cover.hpp"

#include <cstdint>
#include <cstring>

namespace kolvex::gtk {

CairoSurfacePtr view_image(GtkWidget* view)
{
    auto* gdk_window = gtk_widget_get_window(view);
    int width = gtk_widget_get_allocated_width(view);
    int height = gtk_widget_get_allocated_height(view);
    if (!gdk_window || width <= 0 || height <= 0)
        return {};
    CairoSurfacePtr image(gdk_window_create_similar_image_surface(gdk_window, CAIRO_FORMAT_RGB24, width, height,
        gtk_widget_get_scale_factor(view)));
    if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS)
        return {};
    CairoPtr cr(cairo_create(image.get()));
    // The class's own drawing, not the signal: our handler sits on the signal.
    GTK_WIDGET_GET_CLASS(view)->draw(view, cr.get());
    return image;
}

bool is_one_colour(cairo_surface_t* image)
{
    cairo_surface_flush(image);
    auto const* data = cairo_image_surface_get_data(image);
    int width = cairo_image_surface_get_width(image);
    int height = cairo_image_surface_get_height(image);
    int stride = cairo_image_surface_get_stride(image);
    // An image without data or with no pixels counts as one colour, so the constructor never keeps
    // it.
    if (!data || width <= 0 || height <= 0)
        return true;
    // RGB24 leaves the top byte undefined.
    constexpr std::uint32_t COLOUR = 0x00FFFFFF;
    std::uint32_t first;
    std::memcpy(&first, data, sizeof first);
    first &= COLOUR;
    for (int y = 0; y < height; ++y) {
        // Rows start stride bytes apart, which can be more than width times 4; both formats hold a
        // pixel in 4 bytes.
        auto const* row = data + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            std::uint32_t pixel;
            std::memcpy(&pixel, row + static_cast<std::ptrdiff_t>(x) * 4, sizeof pixel);
            if ((pixel & COLOUR) != first)
                return false;
        }
    }
    return true;
}

FrameCover::FrameCover(CairoSurfacePtr frame)
{
    if (frame && !is_one_colour(frame.get()))
        m_frame = std::move(frame);
}

bool FrameCover::draw(GtkWidget* view, cairo_t* cr)
{
    if (!m_frame)
        return false;
    auto own = view_image(view);
    // A frame of another size is no frame of this view any more.
    if (!own || cairo_image_surface_get_width(own.get()) != cairo_image_surface_get_width(m_frame.get())
        || cairo_image_surface_get_height(own.get()) != cairo_image_surface_get_height(m_frame.get())) {
        drop();
        return false;
    }
    // With several colours the copy goes, and the view's own image just captured is painted
    // instead.
    if (!is_one_colour(own.get()))
        drop();
    cairo_save(cr);
    cairo_set_source_surface(cr, m_frame ? m_frame.get() : own.get(), 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    return true;
}

}
