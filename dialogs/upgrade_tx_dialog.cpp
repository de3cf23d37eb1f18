#include "upgrade_tx_dialog.h"

#include "commands/firmware_upload.h"
#include "protocol/device_info.h"

namespace {
constexpr int kDotLimit = 9;
}

TxUpgradeDialog::TxUpgradeDialog(QWidget* parent)
    : UpgradeDialogBase(QStringLiteral("Tx Upgrade"),
                        {
                            {1098, 1101, 1103, QStringLiteral("Upgrade Tx FW"),
                             QStringLiteral("Tx FW Files (*.pkg);;All Files (*)"), kImageKindTxFirmware},
                            {1099, 1100, 1104, QStringLiteral("Upgrade Encoder FW"),
                             QStringLiteral("Encoder FW Files (*.bin);;All Files (*)"), kImageKindEncoder},
                        },
                        1110, 1122, kDotLimit, parent) {}

void TxUpgradeDialog::openForDevice(QWidget* parent, const DeviceInfo& device) {
    TxUpgradeDialog dialog(parent);
    dialog.setTargetDevice(device);
    dialog.DoModal();
}

void TxUpgradeDialog::upload(uint8_t imageKind, const uint8_t* image, int size, UpgradeProgress* progress) {
    const std::array<uint8_t, 4> target = m_target;
    IptvTxDirectUploadFirmware(target.data(), imageKind, image, size, 1, progress);
}
