#include "window_wording.h"

#include <QStringList>
#include <string_view>

#include "jobs/setting_table.h"

QString Counted(qsizetype count, const char* one, const char* many) {
    return QString::number(count) + QLatin1Char(' ') + QString::fromLatin1(count == 1 ? one : many);
}

QString Sentence(const QString& text) {
    if (text.isEmpty() || !text.front().isLower()) return text;
    return text.front().toUpper() + text.mid(1);
}

QString CommandWords(const std::string& command) {
    // The MAC-addressed commands, the same for both kinds.
    static const std::pair<std::string_view, const char*> kMacCommands[] = {
        {"SetDeviceName", "name"},    {"SetGroupId", "group"},
        {"SetDeviceId", "device id"}, {"SetIpAddress", "ip, mask, gateway"},
        {"SetDhcpMode", "dhcp"},      {"Reboot", "restart"},
    };
    for (const std::string_view prefix : {"IptvTx", "IptvRx"})
        for (const auto& [name, words] : kMacCommands)
            if (command.size() == prefix.size() + name.size() && command.starts_with(prefix) && command.ends_with(name))
                return QString::fromLatin1(words);
    // A settings write: every key it carries (one command may write several).
    QStringList keys;
    for (const DirectFamily family : {DirectFamily::Tx, DirectFamily::Rx})
        for (const DeviceSetting* setting : SettingsOf(family))
            if (setting->writable() && SettingCommandName(family, setting->writeCommand) == command)
                keys << QString::fromLatin1(setting->key);
    return keys.isEmpty() ? QString::fromStdString(command) : keys.join(QStringLiteral(", "));
}
