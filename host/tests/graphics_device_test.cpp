#include "core/graphics_device.hpp"

#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

using kolvex::has_gpu_render_node;
using kolvex::testing_support::TempFolder;

TEST(GraphicsDevice, FindsOnlyARenderNode)
{
    TempFolder dri;
    EXPECT_FALSE(has_gpu_render_node(dri / "missing")) << "no folder";
    EXPECT_FALSE(has_gpu_render_node(dri.path())) << "empty folder";
    std::ofstream(dri / "card0").put('x');
    std::ofstream(dri / "by-path").put('x');
    EXPECT_FALSE(has_gpu_render_node(dri.path())) << "a display card alone renders nothing for us";
    std::ofstream(dri / "renderD128").put('x');
    EXPECT_TRUE(has_gpu_render_node(dri.path()));
}
