#pragma once

#include "core/result.hpp"

#include <cstddef>
#include <string>

namespace kolvex {

// Loads one of our modules (a shared object whose entry point
// `kolvex_module_table` answers a table of functions) and answers that
// table, after checking that its first field, the table's size as the
// module was built, is the size this program expects. A loaded module stays
// for the process's life: what it made (transfers, tray icons, key grabs)
// may outlive any caller. Any thread; nothing is cached here.
Result<void const*> load_module_table(std::string const& folder, std::string const& file_name, std::size_t table_size);

// The folder the running program lies in; empty when unknown.
std::string program_folder();

// The typed table of a module in modules/ beside the program. Each call site
// keeps its answer (a function-local static), so a module is looked for once.
template<typename Table>
Result<Table const*> module_table(std::string const& file_name)
{
    auto loaded = load_module_table(program_folder() + "/modules", file_name, sizeof(Table));
    if (loaded.is_error())
        return make_error(loaded.error());
    return static_cast<Table const*>(loaded.value());
}

}
