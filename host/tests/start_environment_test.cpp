/*
 * Checks that set_missing_variables writes a default only for names the getter reports as absent,
 * does so through the setter it is given, and returns the names it wrote.
 */
#include "core/start_environment.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>

using kolvex::EnvironmentSetting;
using kolvex::set_missing_variables;

TEST(StartEnvironment, SetsOnlyWhatTheUserLeftUnsetAndAnswersThoseNames)
{
    std::array<EnvironmentSetting, 3> const settings { {
        { "GDK_GL", "disable" },
        { "GALLIUM_DRIVER", "softpipe" },
        { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" },
    } };
    // The user chose a driver, and emptied the DMA-BUF switch on purpose.
    std::map<std::string, std::string> environment { { "GALLIUM_DRIVER", "llvmpipe" },
        { "WEBKIT_DISABLE_DMABUF_RENDERER", "" }, { "HOME", "/home/someone" } };
    // The getter answers nullopt only for absent names, so the deliberately empty DMA-BUF value
    // counts as set and is kept.
    auto const set = set_missing_variables(
        settings,
        [&](std::string const& name) -> std::optional<std::string> {
            auto it = environment.find(name);
            return it == environment.end() ? std::nullopt : std::optional<std::string>(it->second);
        },
        [&](std::string const& name, std::string const& value) { environment[name] = value; });

    EXPECT_EQ(set, std::vector<std::string> { "GDK_GL" });
    // Comparing the whole map also shows that the user's driver choice and unrelated variables
    // such as HOME are left untouched.
    EXPECT_EQ(environment, (std::map<std::string, std::string> { { "GDK_GL", "disable" },
                               { "GALLIUM_DRIVER", "llvmpipe" }, { "WEBKIT_DISABLE_DMABUF_RENDERER", "" },
                               { "HOME", "/home/someone" } }));
}
