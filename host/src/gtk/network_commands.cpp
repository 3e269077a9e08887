/*
 * Registers three page commands that share one read-only copy of the network settings. The
 * dropped-image download and the update check run on the network task queue and go through a
 * network module loaded on the first transfer. Opening a link builds its address and hands the
 * launch to the main loop.
 */
#include "gtk/network_commands.hpp"

#include "core/command_args.hpp"
#include "core/kolvex_link.hpp"
#include "core/module_loader.hpp"
#include "core/product_info.hpp"
#include "core/update_check.hpp"
#include "gtk/app.hpp"
#include "gtk/link_launcher.hpp"
#include "gtk/main_loop.hpp"
#include "modules/net_module.hpp"

#include <memory>

namespace kolvex::gtk {

// libcurl and the HTML parser come with the first transfer, not with the
// program's start.
static Result<modules::NetModule const*> const& net_module()
{
    // A failed load is cached like a success, so every later transfer is rejected with the same
    // error without loading again.
    static auto const loaded = module_table<modules::NetModule>("libkolvex-net.so");
    return loaded;
}

void install_network_commands(App& app, NetworkSettings settings)
{
    // One shared immutable copy, captured by each of the three handlers.
    auto shared = std::make_shared<NetworkSettings const>(std::move(settings));

    app.commands().set_handler(
        "download_dropped_image",
        [shared](Invocation& invocation) {
            auto url = ArgReader(invocation.name, invocation.args).text("url");
            // Without a text url the command is rejected before the module is loaded.
            if (url.is_error())
                return invocation.responder.reject(url.error());
            net::DownloadOptions options;
            options.ca_file = shared->ca_file;
            options.local_addresses = shared->admits_local_downloads ? net::LocalAddresses::Admitted : net::LocalAddresses::Refused;
            auto const& net = net_module();
            if (net.is_error())
                return invocation.responder.reject(net.error());
            auto bytes = net.value()->download_dropped_image(url.value(), options, invocation.stop);
            if (bytes.is_error())
                return invocation.responder.reject(bytes.error());
            invocation.responder.resolve_bytes(std::move(bytes.value()));
        },
        TaskQueue::Network);

    app.commands().set_handler(
        "check_for_updates",
        [shared](Invocation& invocation) {
            // The check is sent with the site root, the build's architecture and this build's
            // version.
            UpdateCheckConfig config { shared->site_root, std::string(build_architecture()), std::string(APP_VERSION) };
            net::UpdateFetchOptions options;
            options.ca_file = shared->ca_file;
            auto const& net = net_module();
            if (net.is_error())
                return invocation.responder.reject(net.error());
            auto answer = net.value()->check_for_updates(config, options, invocation.stop);
            if (answer.is_error())
                return invocation.responder.reject(answer.error());
            invocation.responder.resolve(std::move(answer.value()));
        },
        TaskQueue::Network);

    app.commands().set_handler("open_kolvex_link", [shared](Invocation& invocation) {
        auto link = ArgReader(invocation.name, invocation.args).record<KolvexLink>("link", read_kolvex_link);
        if (link.is_error())
            return invocation.responder.reject(link.error());
        auto address = kolvex_link_address(link.value(), shared->site_root, FEEDBACK_EMAIL);
        // GIO and the display's launch context live on the main loop; the
        // worker hands the call over and is free at once.
        auto responder = std::make_shared<Responder>(std::move(invocation.responder));
        post_to_main([address = std::move(address), responder] {
            GioLinkLauncher launcher;
            // settle takes open_link's Result<void> as the command's answer.
            open_link(launcher, address, [responder](Result<void> opened) { responder->settle(std::move(opened)); });
        });
    });
}

}
