#include "context.h"

#include <cstring>

#include "commands/device_table.h"
#include "net/adapter_select.h"
#include "net/platform.h"
#include "net/transport.h"
#include "protocol/record.h"

namespace {
constexpr int32_t kDecoderStaleLimit = 2000;
}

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
    if (!IptvSetCipher(settings.cipherKey, settings.cipherIv))
        throw CommandFailure("configuration: " + ValidateCipherSettings(settings.cipherKey, settings.cipherIv));
    IptvDeviceDbInit();
    if (context.localIp) {
        const Ipv4 address = *context.localIp;
        const Ipv4 mask = context.mask.value_or(Ipv4{255, 255, 255, 0});
        Ipv4 broadcast{};
        for (int k = 0; k < 4; ++k) broadcast[k] = static_cast<uint8_t>(address[k] | ~mask[k]);
        if (IptvNetworkInit(address.data()) != 0) throw CommandFailure(IptvNetworkStartError());
        IptvSetSubnetMask(mask.data());
        IptvSetBroadcastIp(broadcast.data());
    } else {
        const AdapterSelection selection = IptvSelectAdapter(platform::ListAdapters());
        const Ipv4 none{};
        const int started = selection.accepted && std::memcmp(selection.mDeviceIp, none.data(), 4) != 0
                                ? IptvNetworkInit(selection.mDeviceIp)
                                : IptvNetworkInitDefault();
        if (started != 0) throw CommandFailure(IptvNetworkStartError());
        IptvSetBroadcastIp(selection.mDeviceBroadcastIp);
    }
    IptvDecoderInit(kDecoderStaleLimit);
    IptvClearDeviceTable(1);
    IptvClearDeviceTable(0);
}

DeviceSession::~DeviceSession() { IptvNetworkDeinit(); }
