#include "loopback_session.h"

#include "jobs/device_session.h"

namespace testsupport {

std::string StartLoopbackSession(const std::string& cipherKey, const std::string& cipherIv) {
    SessionPlace place;
    place.localIp = Ipv4Octets{127, 0, 0, 1};
    place.mask = Ipv4Octets{255, 0, 0, 0};
    return StartDeviceSession(cipherKey, cipherIv, place).error;
}

}  // namespace testsupport
