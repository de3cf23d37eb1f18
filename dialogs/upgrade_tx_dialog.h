// "Tx Upgrade": the transmitter's own firmware (*.pkg) or its video encoder's (*.bin).
#pragma once
#include "upgrade_dialog_base.h"

struct DeviceInfo;

class TxUpgradeDialog : public UpgradeDialogBase {
    Q_OBJECT
public:
    explicit TxUpgradeDialog(QWidget* parent = nullptr);
    ~TxUpgradeDialog() override { joinThreads(); }
    // Runs the dialog modally for one transmitter.
    static void openForDevice(QWidget* parent, const DeviceInfo& device);

protected:
    void upload(uint8_t imageKind, const uint8_t* image, int size, UpgradeProgress* progress) override;
};
