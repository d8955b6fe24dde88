#include "client/app/startup.hpp"

#include <fstream>
#include <iostream>

#include "api/host/conn_prefs.hpp"
#include "api/host/local_server.hpp"
#include "client/app/app_window.hpp"
#include "client/shell/page_catalogue.hpp"
#include "client/http_client.hpp"
#include "client/themes.hpp"
#include "client/tk/runtime.hpp"
#include "client/tk/styles.hpp"
#include "client/app/window_guard.hpp"
#include "common/clock.hpp"
#include "platform/paths.hpp"
#include "platform/single_instance.hpp"

namespace vamor::client::startup {
namespace {

constexpr const char* kLoaderName = "vamor_startup";

}  // namespace

std::filesystem::path bundle_dir() {
    const auto exe = platform::executable_dir();
    std::error_code ec;
    if (!exe.empty() && std::filesystem::is_directory(exe / "_internal", ec)) return exe / "_internal";
    return exe;
}

void write_site_proof() {
    try {
        std::ofstream out(bundle_dir() / "_vamor_site_proof.txt", std::ios::trunc);
        out << now_local() << ' ' << kLoaderName << '\n';
    } catch (...) {
    }
}

void append_boot_proof(const std::string& message) {
    try {
        std::ofstream out(bundle_dir() / "_vamor_boot_proof.txt", std::ios::app);
        out << now_local() << ' ' << kLoaderName << ' ' << message << '\n';
    } catch (...) {
    }
}

int run_client(std::vector<std::string> args) {
    write_site_proof();
    if (platform::is_browser_host(args)) {
        std::cerr << "本程序未包含湘医保浏览器宿主。\n";
        return 2;
    }
    // A second start raises the running window and ends here with code 0.
    window_guard::boot(args);

    // The local service's own address until the boot knows better; a remembered remote service wins.
    api().set_base(api::local_server::local_api());
    const auto prefs = conn_prefs::load_prefs();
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
        App app(*rt);
        window_guard::schedule_close_hook_install(*rt);
        rt->main_loop();
    }
    rt.reset();
    api::local_server::stop_and_seal();
    return 0;
}

}  // namespace vamor::client::startup
