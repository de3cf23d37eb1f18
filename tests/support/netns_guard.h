// Tests that bind the fixed ports must never run on the real network.
#pragma once

namespace testsupport {
// True when every interface this process can see is loopback or one of the test suite's own veth
// ends (named "cvt…"), as inside the `unshare -n` namespace that scripts/test creates.
bool InPrivateNetns();
}  // namespace testsupport

// Use at the top of any test that opens the fixed ports or sends a packet.
#define REQUIRE_PRIVATE_NETNS()                                                                   \
    do {                                                                                          \
        if (!testsupport::InPrivateNetns())                                                       \
            GTEST_SKIP() << "refusing to open device ports outside a private network namespace; " \
                            "run scripts/test";                                                   \
    } while (0)
