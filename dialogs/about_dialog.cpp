#include "about_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app_icon.h"
#include "control_id.h"
#include "dialog_metrics.h"

AboutDialog::AboutDialog(QWidget* parent) : ModalDialog(parent) {
    setWindowTitle(QStringLiteral("About Corvane Control Center"));
    auto* icon = new QLabel(this);
    SetControlId(icon, 1125);
    icon->setPixmap(AppIcon().pixmap(48, 48));
    auto* text = new QLabel(QStringLiteral("Corvane Control Center, Version " CORVANE_VERSION), this);

    auto* buttons = new QDialogButtonBox(this);
    auto* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    SetControlId(ok, 1);
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &ModalDialog::accept);

    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addSpacing(12);
    row->addWidget(text, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
    setMinimumSize(DialogUnits(170, 62));
}
