// The browser host process: `vamor --yibao-webview-host --port N [--owner-hwnd H]` shows the
// query site in a borderless window that the desktop client lays over its check page, and serves
// the control channel on 127.0.0.1:N with the token found in VAMOR_YIBAO_HOST_TOKEN.
#pragma once

#include <string>
#include <vector>

namespace vamor::insurance_host {

// `args` is the whole argument list, program path first. Gives the exit code: 0 the UI loop
// ended, 2 a bad command line, no token, no window or no port, 3 the UI loop failed.
int run_host(const std::vector<std::string>& args);

}  // namespace vamor::insurance_host
