#pragma once

#include <filesystem>

namespace kolvex {

// Whether the machine offers a GPU render node (renderD* under `dri_folder`).
// Without one, GL is Mesa's software renderer: compositing the page through
// it costs more than painting on the CPU, and its start-up alone holds the
// first frame for about a second.
bool has_gpu_render_node(std::filesystem::path const& dri_folder = "/dev/dri");

}
