/*
 * Builds run options, lets a test build rewrite them, then hands them and the arguments to run.
 */
#include "gtk/startup.hpp"

#ifdef KOLVEX_TEST_BUILD
#    include "gtk/test_hooks.hpp"
#endif

int main(int argc, char** argv)
{
    kolvex::gtk::RunOptions options;
#ifdef KOLVEX_TEST_BUILD
    options = kolvex::gtk::test_run_options(std::move(options));
#endif
    return kolvex::gtk::run(argc, argv, std::move(options));
}
