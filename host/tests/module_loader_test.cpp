/*
 * Tests load_module_table, which loads a shared library from a folder and returns a pointer to its
 * table. The caller must pass the size it expects, and the load is refused when that size does not
 * match the library's table. The rows cover a missing file, a file that is not a shared object,
 * and a size mismatch. The last test uses the real network module to check that a second load
 * returns the same table and that the module's downloads refuse a local or non-HTTP address.
 */
#include "core/module_loader.hpp"
#include "core/dropped_download.hpp"
#include "modules/net_module.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using kolvex::load_module_table;
using kolvex::modules::NetModule;

// The network module as this build made it, beside the program's build.
constexpr char const* MODULES = KOLVEX_MODULES_DIR;

TEST(ModuleLoader, RefusesWhatIsNotThisBuildsModule)
{
    // The process id in the folder name keeps parallel test runs apart.
    auto const folder = std::filesystem::temp_directory_path() / ("kolvex-modules-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "libkolvex-text.so") << "not a shared object\n";
    struct Row {
        char const* name;
        std::string folder;
        std::string file;
        std::size_t size;
        std::string failure;
    };
    Row const rows[] = {
        { "missing", folder.string(), "libkolvex-none.so", sizeof(NetModule), "the module libkolvex-none.so could not be loaded: " },
        { "not a module", folder.string(), "libkolvex-text.so", sizeof(NetModule), "the module libkolvex-text.so could not be loaded: " },
        { "another build's table", MODULES, "libkolvex-net.so", sizeof(NetModule) + sizeof(void*),
            "the module libkolvex-net.so could not be loaded: it belongs to another build" },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        auto loaded = load_module_table(row.folder, row.file, row.size);
        ASSERT_TRUE(loaded.is_error());
        // rfind with position 0 is a starts-with check; what follows the prefix varies by cause.
        EXPECT_EQ(loaded.error().rfind(row.failure, 0), 0u) << loaded.error();
    }
    std::filesystem::remove_all(folder);
}

TEST(ModuleLoader, NetworkModuleTransfersThroughItsOwnLibcurl)
{
    auto loaded = load_module_table(MODULES, "libkolvex-net.so", sizeof(NetModule));
    ASSERT_TRUE(loaded.is_ok()) << loaded.error();
    // The table is treated as a NetModule only after load_module_table accepted sizeof(NetModule).
    auto const& net = *static_cast<NetModule const*>(loaded.value());
    // A second load answers the same table: the module stays loaded once.
    auto again = load_module_table(MODULES, "libkolvex-net.so", sizeof(NetModule));
    ASSERT_TRUE(again.is_ok());
    EXPECT_EQ(again.value(), loaded.value());

    // Through libcurl's parser and its connection check, with no server.
    kolvex::net::DownloadOptions options;
    auto refused = net.download_dropped_image("http://127.0.0.1:9/picture.png", options, {});
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error(), kolvex::LOCAL_ADDRESS_MESSAGE);
    auto not_http = net.download_dropped_image("file:///etc/passwd", options, {});
    ASSERT_TRUE(not_http.is_error());
    EXPECT_EQ(not_http.error(), kolvex::NOT_HTTP_URL_MESSAGE);
}

}
