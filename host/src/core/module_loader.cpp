#include "core/module_loader.hpp"

#include <dlfcn.h>
#include <memory>
#include <unistd.h>

namespace kolvex {

namespace {

struct ModuleCloser {
    void operator()(void* handle) const { dlclose(handle); }
};
using ModuleHandle = std::unique_ptr<void, ModuleCloser>;

std::string last_load_error()
{
    char const* text = dlerror();
    return text ? text : "unknown error";
}

}

Result<void const*> load_module_table(std::string const& folder, std::string const& file_name, std::size_t table_size)
{
    std::string const failed = "the module " + file_name + " could not be loaded: ";
    auto const path = folder + "/" + file_name;
    // Its libraries stay its own (local); bound at once, so a missing
    // symbol fails here rather than at some later call.
    ModuleHandle module(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!module)
        return make_error(failed + last_load_error());
    auto* entry = dlsym(module.get(), "kolvex_module_table");
    if (!entry)
        return make_error(failed + last_load_error());
    auto const* table = reinterpret_cast<void const* (*)()>(entry)();
    if (!table || *static_cast<std::size_t const*>(table) != table_size)
        return make_error(failed + "it belongs to another build");
    // Kept loaded for good: the handle is let go without closing it.
    (void)module.release();
    return table;
}

std::string program_folder()
{
    std::string path(4096, '\0');
    auto const length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size())
        return {};
    path.resize(static_cast<std::size_t>(length));
    auto const slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}
