// This PC's IPv4 LAN addresses, read from the interface list: no name lookup and no traffic.
#pragma once

#include <string>
#include <vector>

namespace vamor::api::local_server {

// The addresses of the interfaces that are up, loopback and link-local left out; the address of
// the default route's interface first. Empty when there is none.
std::vector<std::string> get_lan_ips();

}  // namespace vamor::api::local_server
