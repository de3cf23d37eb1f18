// The About box, opened from the scan page.
#pragma once
#include "modal_dialog.h"

class AboutDialog : public ModalDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
};
