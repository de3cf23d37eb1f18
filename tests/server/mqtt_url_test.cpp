// The broker address and the site name, as the configuration gives them.
#include <gtest/gtest.h>

#include "mqtt_bridge.h"

namespace {

TEST(MqttUrl, Cases) {
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        int port;
        bool tls;
    };
    const Case cases[] = {
        {"mqtt://broker", true, "broker", 1883, false},
        {"mqtt://broker:1884", true, "broker", 1884, false},
        {"mqtts://broker.example", true, "broker.example", 8883, true},
        {"mqtts://10.0.0.5:9883/", true, "10.0.0.5", 9883, true},
        {"mqtt://[::1]:1883", true, "::1", 1883, false},
        {"mqtt://[fd00::1]", true, "fd00::1", 1883, false},
        {"tcp://broker:1883", false, "", 0, false},
        {"broker:1883", false, "", 0, false},
        {"mqtt://", false, "", 0, false},
        {"mqtt://:1883", false, "", 0, false},
        {"mqtt://broker:0", false, "", 0, false},
        {"mqtt://broker:65536", false, "", 0, false},
        {"mqtt://broker:12x", false, "", 0, false},
        {"mqtt://broker:", false, "", 0, false},
        {"mqtt://user:secret@broker", false, "", 0, false},  // the password is a setting of its own
        {"mqtt://broker/path", false, "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::string why;
        const auto options = ParseMqttUrl(c.url, &why);
        ASSERT_EQ(options.has_value(), c.ok) << why;
        if (!c.ok) {
            EXPECT_FALSE(why.empty());
            EXPECT_EQ(why.find("secret"), std::string::npos);
            continue;
        }
        EXPECT_EQ(options->host, c.host);
        EXPECT_EQ(options->port, c.port);
        EXPECT_EQ(options->tls, c.tls);
    }
}

// Only a broker this machine alone reaches may go without a login, unless anonymous is intended.
TEST(MqttBrokerAccess, AnotherMachineNeedsALogin) {
    struct Case {
        const char* host;
        const char* user;
        bool allowAnonymous;
        bool allowed;
    };
    const Case cases[] = {
        {"127.0.0.1", "", false, true},        {"127.8.9.10", "", false, true},
        {"localhost", "", false, true},        {"::1", "", false, true},
        {"::ffff:127.0.0.1", "", false, true}, {"10.0.0.5", "", false, false},
        {"128.0.0.1", "", false, false},       {"::ffff:10.0.0.5", "", false, false},
        {"fd00::1", "", false, false},         {"localhost.example", "", false, false},  // a name, resolved anywhere
        {"broker.example", "", false, false},  {"broker.example", "corvane", false, true},
        {"broker.example", "", true, true},    {"10.0.0.5", "", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        MqttOptions options;
        options.host = c.host;
        options.user = c.user;
        options.allowAnonymous = c.allowAnonymous;
        const std::string why = BrokerAccessProblem(options);
        EXPECT_EQ(why.empty(), c.allowed) << why;
        if (!c.allowed) {
            EXPECT_NE(why.find("mqttUser"), std::string::npos);
            EXPECT_NE(why.find("mqttAllowAnonymous = yes"), std::string::npos);
        }
    }
}

TEST(MqttSite, OneTopicLevel) {
    for (const char* good : {"hall", "site-b", "Main Hall", "ünï"}) EXPECT_TRUE(ValidSiteName(good)) << good;
    for (const std::string& bad : std::vector<std::string>{"", "a/b", "+", "a#", "a\nb", std::string(65, 'x')})
        EXPECT_FALSE(ValidSiteName(bad)) << bad;
}

}  // namespace
