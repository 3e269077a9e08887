/*
 * Scans the given folder for any entry whose name starts with "renderD"; a missing or unreadable
 * folder counts as having no render node.
 */
#include "core/graphics_device.hpp"

#include <string>
#include <system_error>

namespace kolvex {

bool has_gpu_render_node(std::filesystem::path const& dri_folder)
{
    std::error_code error;
    std::filesystem::directory_iterator entries(dri_folder, error);
    if (error)
        return false;
    for (auto const& entry : entries) {
        if (entry.path().filename().string().starts_with("renderD"))
            return true;
    }
    return false;
}

}
