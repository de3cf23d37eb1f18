// The About box, opened from the scan page.
#pragma once
#include "modal_dialog.h"

class CAboutDlg : public ModalDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
