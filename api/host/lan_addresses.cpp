#include "api/host/lan_addresses.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace vamor::api::local_server {
namespace {

struct IfaddrsFree {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

bool skipped(const std::string& ip) { return ip.starts_with("127.") || ip.starts_with("169.254."); }

// The interface of the default route with the lowest metric (/proc/net/route), or empty: its
// address is the one other PCs most likely reach this one on, so it goes first.
std::string default_route_interface() {
    std::ifstream routes("/proc/net/route");
    std::string line, best;
    long best_metric = std::numeric_limits<long>::max();
    std::getline(routes, line);  // the column names
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refcnt, use;
        long metric = 0;
        if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric)) continue;
        if (destination == "00000000" && metric < best_metric) {
            best = iface;
            best_metric = metric;
        }
    }
    return best;
}

}  // namespace

std::vector<std::string> get_lan_ips() {
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) return {};
    const std::unique_ptr<ifaddrs, IfaddrsFree> list(raw);
    const std::string outgoing = default_route_interface();
    std::vector<std::string> ips;
    std::string first;  // the address of the outgoing interface
    for (const ifaddrs* a = list.get(); a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP)) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
        const std::string ip = text;
        if (skipped(ip) || std::find(ips.begin(), ips.end(), ip) != ips.end()) continue;
        ips.push_back(ip);
        if (first.empty() && a->ifa_name && a->ifa_name == outgoing) first = ip;
    }
    if (!first.empty()) {
        const auto it = std::find(ips.begin(), ips.end(), first);
        std::rotate(ips.begin(), it, it + 1);  // to the front, the others keep their order
    }
    return ips;
}

}  // namespace vamor::api::local_server
