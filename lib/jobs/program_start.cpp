#include "jobs/program_start.h"

#include "jobs/device_session.h"
#include "net/transport.h"

const Settings& ProgramStart::settings() {
    if (!settings_) {
        SettingsResult loaded = LoadSettings(configPath);
        if (!loaded.settings) throw CommandFailure("configuration: " + loaded.error);
        settings_ = std::move(*loaded.settings);
    }
    return *settings_;
}

DeviceSession::DeviceSession(ProgramStart& start) {
    const Settings& settings = start.settings();
    SessionPlace place;
    place.localIp = start.localIp;
    place.mask = start.mask;
    const SessionStart started = StartDeviceSession(settings, place);
    if (started.error.rfind(kReplyPortsInUse, 0) == 0) throw PortsHeld(started.error);
    if (!started.error.empty()) throw CommandFailure(started.error);
}

DeviceSession::~DeviceSession() { StopDeviceSession(); }
