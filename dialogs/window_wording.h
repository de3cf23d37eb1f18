// The window's words for counts, sentences and the commands a run sent, so every dialog and page
// says "1 device", "3 changes" and "group" the same way.
#pragma once
#include <QString>
#include <string>

// "1 device", "3 devices".
QString Counted(qsizetype count, const char* one, const char* many);

// The text with its first letter upper case, for a message that starts a line.
QString Sentence(const QString& text);

// What a command a run reports changes, in the words of the change lines above it: "name",
// "group", "device id", the keys of the settings it writes ("bitrate-fhd, bitrate-hd, bitrate-sd"),
// "ip, mask, gateway", "dhcp", "restart". Anything else comes back as it is.
QString CommandWords(const std::string& command);
