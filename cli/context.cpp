#include "context.h"

#include "jobs/device_session.h"
#include "net/transport.h"

const Settings& CliContext::settings() {
    if (!settings_) {
        SettingsResult loaded = LoadSettings(configPath);
        if (!loaded.settings) throw CommandFailure("configuration: " + loaded.error);
        settings_ = std::move(*loaded.settings);
    }
    return *settings_;
}

DeviceSession::DeviceSession(CliContext& context) {
    const Settings& settings = context.settings();
    SessionPlace place;
    place.localIp = context.localIp;
    place.mask = context.mask;
    const SessionStart start = StartDeviceSession(settings, place);
    if (start.error.rfind(kReplyPortsInUse, 0) == 0) throw PortsHeld(start.error);
    if (!start.error.empty()) throw CommandFailure(start.error);
}

DeviceSession::~DeviceSession() { StopDeviceSession(); }
