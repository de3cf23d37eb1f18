#include "name_entry.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "control_id.h"
#include "dialog_metrics.h"
#include "modal_dialog.h"

void LayOutNameEntry(ModalDialog* dialog, QLineEdit* edit, int editId, int widthUnits, int heightUnits) {
    SetControlId(edit, editId);
    edit->setAlignment(Qt::AlignCenter);

    auto* buttons = new QDialogButtonBox(dialog);
    auto* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    SetControlId(ok, ModalDialog::kIdOk);
    ok->setDefault(true);
    SetControlId(buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole), ModalDialog::kIdCancel);
    buttons->setCenterButtons(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &ModalDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &ModalDialog::reject);

    auto* layout = new QVBoxLayout(dialog);
    layout->addStretch(1);
    layout->addWidget(edit);
    layout->addStretch(1);
    layout->addWidget(buttons);
    dialog->setMinimumSize(DialogUnits(widthUnits, heightUnits));
}

void ShowNameForEditing(QLineEdit* edit, const QString& name, int maxLength) {
    edit->setFont(LargeTextFont(edit->font()));
    edit->setMaxLength(maxLength);
    edit->setText(name);
    edit->setFocus();
    edit->selectAll();
}
