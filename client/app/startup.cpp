/*
 * Runs the client from its first check to its exit code. run_client settles the single-instance
 * question before any window is built, installs the extensions, chooses the service address, then
 * opens the Tk runtime and the window and blocks in the event loop. When the loop ends, the
 * window, the runtime and the local service are taken down in that order.
 */
#include "client/app/startup.hpp"

#include <iostream>

#include "api/host/conn_prefs.hpp"
#include "api/host/local_server.hpp"
#include "client/app/app_window.hpp"
#include "client/app/upload_dir_prefs_ui.hpp"
#include "client/extensions.hpp"
#include "client/pages/households_residents/household_merge_patch.hpp"
#include "client/shell/page_catalogue.hpp"
#include "client/http_client.hpp"
#include "client/offline/offline_search.hpp"
#include "client/themes.hpp"
#include "client/tk/runtime.hpp"
#include "client/tk/styles.hpp"
#include "client/app/window_guard.hpp"
#include "platform/paths.hpp"
#include "platform/single_instance.hpp"

namespace vamor::client::startup {

void check_single_instance(std::vector<std::string>& args, bool interactive) {
    window_guard::boot(args, interactive);
    // A no-op once the boot has checked.
    window_guard::enforce_instance_limit(args, interactive);
}

void install_extensions() {
    const struct {
        const char* name;
        bool (*install)();
    } extensions[] = {{"upload_dir_prefs_ui", upload_dir_prefs_ui::install},
                      {"household_merge_patch", household_merge_patch::install},
                      {"offline_search_cache", offline::install}};
    for (const auto& e : extensions) {
        // Each install has its own try, so a std::exception from one is recorded and the next
        // still runs.
        try {
            append_boot_proof(std::string("install ") + e.name + (e.install() ? " ok" : " already"));
        } catch (const std::exception& ex) {
            append_boot_proof(std::string("install ") + e.name + " FAIL " + ex.what());
        }
    }
}

int run_client(std::vector<std::string> args) {
    write_site_proof();
    if (platform::is_browser_host(args)) {
        std::cerr << "本程序未包含湘医保浏览器宿主。\n";
        return 2;
    }
    // A second start raises the running window and ends here with code 0.
    check_single_instance(args);
    // Must come before App is built: the login row, for one, reaches only pages made afterwards.
    install_extensions();

    // The local service's own address until the boot knows better; a remembered remote service wins.
    api().set_base(api::local_server::local_api());
    const auto prefs = conn_prefs::load_prefs();
    // Mode "remote" with an empty address keeps the local one set above.
    if (prefs.mode == "remote" && !prefs.remote_url.empty()) api().set_base(prefs.remote_url);

    apply_chosen_theme();
    std::unique_ptr<tk::Runtime> rt;
    try {
        rt = std::make_unique<tk::Runtime>();
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n没有可用的图形界面（DISPLAY 未设置？）；只启动数据服务请用 make run-api。\n";
        return 1;
    }
    tk::install_styles(*rt);
    {
        // The inner scope destroys App while the runtime it was built on still exists.
        App app(*rt);
        window_guard::schedule_close_hook_install(*rt);
        rt->main_loop();
    }
    rt.reset();
    api::local_server::stop_and_seal();
    return 0;
}

}  // namespace vamor::client::startup
