#include "netns_guard.h"

#include <ifaddrs.h>

#include <string_view>

namespace testsupport {

bool InPrivateNetns() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool isolated = true;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        const std::string_view name = it->ifa_name ? it->ifa_name : "";
        if (name != "lo" && !name.starts_with("cvt")) {
            isolated = false;
            break;
        }
    }
    freeifaddrs(list);
    return isolated;
}

}  // namespace testsupport
