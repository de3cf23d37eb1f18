// How messages and titles name one device: "Lobby left (192.168.1.20)".
#pragma once
#include <QString>
#include <cstdio>

#include "jobs/routing_update.h"
#include "protocol/device_info.h"

inline QString DeviceAddressText(const uint8_t address[4]) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
    return QString::fromLatin1(text);
}

inline QString DeviceLabel(const DeviceInfo& device) {
    const QString name = QString::fromStdString(NameFieldText(device.name, sizeof device.name));
    const QString address = DeviceAddressText(device.ipAddress);
    return name.isEmpty() ? address : name + QStringLiteral(" (") + address + QLatin1Char(')');
}

// "the device at 192.168.1.20 does not answer"
inline QString NoAnswerText(const uint8_t address[4]) {
    return QStringLiteral("the device at ") + DeviceAddressText(address) + QStringLiteral(" does not answer");
}
