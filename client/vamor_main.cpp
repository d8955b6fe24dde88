// The desktop program: the Tk client with the data service in the same process, or, with
// --yibao-webview-host, the browser host of the medical-insurance check and nothing else.
// `vamor --help` prints the usage and ends; any other argument is refused with the usage.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "client/app/startup.hpp"
#include "client/pages/assistant_tools/webview_embed.hpp"
#include "platform/heap.hpp"
#ifdef VAMOR_YIBAO_HOST
#include "insurance_host/run_host.hpp"
#endif

namespace {

constexpr const char* kUsage =
    "usage: vamor                 the desktop program with its data service\n"
    "       vamor --yibao-webview-host --port N [--owner-hwnd H]\n"
    "                             the browser host of the medical-insurance check (the desktop starts it)\n"
    "       vamor --help          print this text\n"
    "The desktop's own restart adds --vamor-relaunch.\n";

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    for (const auto& a : args) {
        if (a != "--yibao-webview-host") continue;
#ifdef VAMOR_YIBAO_HOST
        // GTK and WebKit keep process-long state that they never tear down: the host ends here,
        // its log written and its control server stopped, without the exit handlers.
        std::_Exit(vamor::insurance_host::run_host(args));
#else
        std::cerr << "本程序未包含湘医保浏览器宿主。\n";
        return 2;
#endif
    }
    for (std::size_t i = 1; i < args.size(); ++i)
        if (args[i] != "--vamor-relaunch") {
            std::cerr << "vamor: unknown argument: " << args[i] << "\n" << kUsage;
            return 2;
        }
#ifdef VAMOR_YIBAO_HOST
    vamor::client::assistant::set_browser_host_built(true);
#endif
    vamor::platform::tune_heap_for_long_run();
    return vamor::client::startup::run_client(std::vector<std::string>(argv + 1, argv + argc));
}
