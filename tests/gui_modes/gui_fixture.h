// Shared set-up: the PC side of the transport on 127.0.0.1, a simulated fleet on this host, a scan
// that fills the device tables, and answers for the modal dialogs.
#pragma once
#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fleet.h"

class ModalDialog;

namespace guimodes {

inline const std::string kKey = "0123456789abcdef0123456789ABCDEF";
inline const std::string kIv = "fedcba9876543210";

// True inside a private network namespace; starts the PC's transport once.
bool NetworkReady();
void StopNetwork();

// A fleet answering on this host, after a 1-second scan that left its devices in the tables.
std::unique_ptr<DeviceFleet> StartScannedFleet(const std::vector<SimDevice>& devices);
std::vector<SimRequest> Requests(const DeviceFleet& fleet, int32_t code);
// Codes of the requests that change something (set, reboot, reset), in arrival order.
std::vector<int32_t> ChangeCodes(const DeviceFleet& fleet);
std::string MacText(const SimMac& mac);

struct ShownBox {
    QString title;
    QString message;
};
// The next OkBox/OkCancelBox is answered with result and recorded in shown.
void AnswerBox(QList<ShownBox>* shown, int result);

}  // namespace guimodes
