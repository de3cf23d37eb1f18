// "Rx Upgrade": one firmware image (*.pkg) for a receiver.
#pragma once
#include "upgrade_dialog_base.h"

struct DeviceInfo;

class CRxUpgradeDialog : public UpgradeDialogBase {
    Q_OBJECT
public:
    explicit CRxUpgradeDialog(QWidget* parent = nullptr);
    ~CRxUpgradeDialog() override { joinThreads(); }
    // Runs the dialog modally for one receiver.
    static void openForDevice(QWidget* parent, const DeviceInfo& device);

protected:
    void upload(uint8_t imageKind, const uint8_t* image, int size, UpgradeProgress* progress) override;
};
