#include "upgrade_rx_dialog.h"

#include "commands/firmware_upload.h"
#include "protocol/device_info.h"

namespace {
constexpr int kDotLimit = 17;
}

RxUpgradeDialog::RxUpgradeDialog(QWidget* parent)
    : UpgradeDialogBase(QStringLiteral("Rx Upgrade"),
                        {
                            {1117, 1118, 1119, QStringLiteral("Upgrade Rx FW"),
                             QStringLiteral("Tx FW Files (*.pkg);;All Files (*)"), kImageKindRx},
                        },
                        1120, 1121, kDotLimit, parent) {}

void RxUpgradeDialog::openForDevice(QWidget* parent, const DeviceInfo& device) {
    RxUpgradeDialog dialog(parent);
    dialog.setTargetDevice(device);
    dialog.DoModal();
}

void RxUpgradeDialog::upload(uint8_t, const uint8_t* image, int size, UpgradeProgress* progress) {
    const std::array<uint8_t, 4> target = m_target;
    IptvRxDirectUploadFirmware(target.data(), image, size, 1, progress);
}
