// "Rx Upgrade": one firmware image (*.pkg) for a receiver.
#pragma once
#include "upgrade_dialog_base.h"

struct DeviceInfo;

class RxUpgradeDialog : public UpgradeDialogBase {
    Q_OBJECT
public:
    explicit RxUpgradeDialog(QWidget* parent = nullptr);
    ~RxUpgradeDialog() override { joinThreads(); }
    // Runs the dialog modally for one receiver.
    static void openForDevice(QWidget* parent, const DeviceInfo& device);

protected:
    void upload(uint8_t imageKind, const uint8_t* image, int size, UpgradeProgress* progress) override;
};
