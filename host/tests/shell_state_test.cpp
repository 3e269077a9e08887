/*
 * Checks how a window's stored style turns into native settings. native_style_for turns opacity,
 * keep-above and click-through into a layered flag, an alpha byte and two flags, and clamp_opacity
 * bounds the stored opacity. ShellState keeps one style per window label and applies edits from
 * concurrent callers, and has_picture_target picks image targets out of a list of offered targets.
 */
#include "core/shell_state.hpp"

#include <gtest/gtest.h>
#include <ostream>
#include <thread>

namespace {

using kolvex::NativeStyle;
using kolvex::WindowStyle;

// One parameter row: a readable name, the stored style as opacity, keep-above and click-through,
// and the native result as layered flag, alpha byte, then the keep-above and pass-through flags.
struct StyleCase {
    char const* name;
    WindowStyle style;
    NativeStyle expected;
};

// gtest finds this overload by argument lookup, so a failing row is reported by its name instead
// of as raw bytes.
void PrintTo(StyleCase const& c, std::ostream* os) { *os << c.name; }

class NativeStyleFor : public testing::TestWithParam<StyleCase> { };

TEST_P(NativeStyleFor, CombinesOpacityKeepAboveAndClickThrough)
{
    EXPECT_EQ(kolvex::native_style_for(GetParam().style), GetParam().expected);
}

// Worked: 0.9985 × 255 = 254.6175 rounds to 255, yet that row stays layered because it is under
// 0.999; 0.6 × 255 is exactly 153.
INSTANTIATE_TEST_SUITE_P(Styles, NativeStyleFor,
    testing::Values(
        // Opaque windows are not layered; the z-order travels on its own.
        StyleCase { "default", { 1.0, false, false }, { false, 255, false, false } },
        StyleCase { "on top first", { 1.0, true, false }, { false, 255, true, false } },
        // Translucent: alpha = opacity * 255, halves away from zero.
        StyleCase { "lowest", { 0.2, false, false }, { true, 51, false, false } },
        StyleCase { "half", { 0.5, false, false }, { true, 128, false, false } },
        // 0.999 and above count as opaque; just below stays layered at 255.
        StyleCase { "near opaque", { 0.9985, false, false }, { true, 255, false, false } },
        StyleCase { "threshold", { 0.999, false, false }, { false, 255, false, false } },
        // Click-through always layers and passes the pointer on.
        StyleCase { "click-through opaque", { 1.0, false, true }, { true, 255, false, true } },
        StyleCase { "everything", { 0.6, true, true }, { true, 153, true, true } }));

TEST(ClampOpacity, KeepsTheStoredValueBetweenOneFifthAndOne)
{
    EXPECT_DOUBLE_EQ(kolvex::clamp_opacity(0.05), 0.2);
    EXPECT_DOUBLE_EQ(kolvex::clamp_opacity(1.5), 1.0);
    EXPECT_DOUBLE_EQ(kolvex::clamp_opacity(0.73), 0.73);
    // NaN is expected to clamp to the lower bound, 0.2, rather than pass through.
    EXPECT_DOUBLE_EQ(kolvex::clamp_opacity(std::numeric_limits<double>::quiet_NaN()), 0.2);
    // 0.05 stores 0.2, which shows at alpha 51; 1.5 stores 1.0, not layered.
    EXPECT_EQ(kolvex::native_style_for({ kolvex::clamp_opacity(0.05), false, false }).alpha, 51);
    EXPECT_FALSE(kolvex::native_style_for({ kolvex::clamp_opacity(1.5), false, false }).is_layered);
}

TEST(ShellState, MakesAnEntryWithDefaultsAndChangesOneField)
{
    kolvex::ShellState state;
    EXPECT_FALSE(state.style("main").has_value());
    // The first update_style for a label makes a default entry (opacity 1.0, both flags false),
    // applies the edit, and returns the resulting style.
    auto const first = state.update_style("main", [](WindowStyle& s) { s.always_on_top = true; });
    EXPECT_EQ(first, (WindowStyle { 1.0, true, false }));
    auto const second = state.update_style("main", [](WindowStyle& s) { s.opacity = 0.5; });
    EXPECT_EQ(second, (WindowStyle { 0.5, true, false }));
    // Windows are kept apart by label.
    EXPECT_EQ(state.update_style("kolvex-1", [](WindowStyle&) { }), WindowStyle {});
    EXPECT_EQ(state.style("main"), second);
}

TEST(ShellState, KeepsEveryChangeFromConcurrentCallers)
{
    kolvex::ShellState state;
    std::thread a([&] { for (int i = 0; i < 1000; ++i) state.update_style("main", [](WindowStyle& s) { s.opacity += 1; }); });
    std::thread b([&] { for (int i = 0; i < 1000; ++i) state.update_style("main", [](WindowStyle& s) { s.opacity += 1; }); });
    a.join();
    b.join();
    // Starting at 1.0, 2000 increments must give 2001; a lost read-modify-write would leave less.
    // The edits bypass clamp_opacity, so the value may pass 1.
    EXPECT_DOUBLE_EQ(state.style("main")->opacity, 2001.0);
}

TEST(HasPictureTarget, AnswersForImageTargetsOnly)
{
    EXPECT_TRUE(kolvex::has_picture_target({ "TARGETS", "image/png" }));
    EXPECT_TRUE(kolvex::has_picture_target({ "image/bmp" }));
    EXPECT_FALSE(kolvex::has_picture_target({ "UTF8_STRING", "text/plain", "TARGETS" }));
    // A bare "image/" with nothing after the slash is expected to count as no picture target.
    EXPECT_FALSE(kolvex::has_picture_target({ "image/" }));
    EXPECT_FALSE(kolvex::has_picture_target({}));
}

}
