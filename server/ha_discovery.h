// Home Assistant's MQTT discovery: the entities a site appears as (each receiver's source select,
// each device's connectivity sensor, the site's preset select and scan button), as retained config
// messages under homeassistant/. Records in, messages out; the bridge publishes them.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "answer.h"

struct DeviceRecord;

struct RetainedMessage {
    std::string topic;
    std::string payload;  // empty: the broker drops what it kept, Home Assistant the entity
};

// What Home Assistant's MQTT select takes as "no option" (in any case): its state becomes unknown. An
// empty state or one that is not an option is ignored, and the select goes on showing the last.
inline constexpr const char* kHaNoOption = "None";

// What a receiver's source select offers: one label per transmitter, by number.
struct SourceChoices {
    Json options = Json::array();
    // A transmitter's ref to its label. The label travels in the receiver's source message: a
    // ref-to-label table in each select's template would be sent once per receiver.
    Json labels = Json::object();
    // Empty for "none" or a ref no longer among the transmitters.
    std::string label(const std::string& ref) const;
    bool operator==(const SourceChoices&) const = default;
};

// A transmitter's label is its name when that name reaches it alone as a command's value (no other
// device has it, it does not read as tx:N or a MAC) and is not kHaNoOption; else its tx:N.
SourceChoices SourceChoicesOf(const std::vector<DeviceRecord>& devices);

// A schedule entry's topic level: its name in hexadecimal, since a name may hold '/', '+' or '#'.
std::string ScheduleTopicId(const std::string& name);
// The name back; nullopt for a level that is not one.
std::optional<std::string> ScheduleNameOfTopicId(const std::string& id);

class HaDiscovery {
public:
    // base: the site's topics, "corvane/SITE/".
    HaDiscovery(const std::string& site, const std::string& base);

    // A receiver's select (removed while there is no transmitter to choose) and the sensor.
    std::vector<RetainedMessage> device(const DeviceRecord& record, const SourceChoices& choices) const;
    // The preset select (removed while there are no presets) and the scan button.
    std::vector<RetainedMessage> site(const std::vector<std::string>& presets) const;

    // A schedule entry's switch (enabled or not); removed: an empty payload.
    RetainedMessage scheduleSwitch(const std::string& name, const std::string& id, bool present) const;

    // Node ids allow [A-Za-z0-9_-] only: other sites get a hash so two never share one.
    static std::string SiteNodeId(const std::string& site);

private:
    Json availability() const;
    Json deviceBlock(const DeviceRecord& record) const;

    std::string site_;
    std::string base_;
    std::string siteNode_;
};
