#include "message_dialogs.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "control_id.h"
#include "dialog_metrics.h"

namespace {
constexpr int kOkStaticId = 1142;
constexpr int kOkCancelStaticId = 1141;
constexpr int kButtonOk = 1;
constexpr int kButtonCancel = 2;
}  // namespace

MessageDialog::MessageDialog(int staticId, bool withCancel, QWidget* parent)
    : ModalDialog(parent), m_static(new QLabel(this)) {
    setWindowTitle(QStringLiteral("Dialog"));
    SetControlId(m_static, staticId);
    m_static->setAlignment(Qt::AlignCenter);
    m_static->setWordWrap(true);
    m_static->setTextFormat(Qt::PlainText);

    auto* buttons = new QDialogButtonBox(this);
    auto* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    SetControlId(ok, kButtonOk);
    ok->setDefault(true);
    if (withCancel) {
        auto* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
        SetControlId(cancel, kButtonCancel);
    }
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &ModalDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ModalDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_static, 1);
    layout->addWidget(buttons);
    setMinimumSize(DialogUnits(177, 87));
}

void MessageDialog::OnInitDialog() {
    setWindowTitle(m_title);
    m_static->setText(m_message);
    m_static->setFont(LargeTextFont(m_static->font()));
    adjustSize();
}

OkBox::OkBox(QWidget* parent) : MessageDialog(kOkStaticId, false, parent) {}

OkCancelBox::OkCancelBox(QWidget* parent) : MessageDialog(kOkCancelStaticId, true, parent) {}

int ShowOk(const QString& title, const QString& message) {
    OkBox box;
    box.setTitle(title);
    box.setMessage(message);
    return box.DoModal();
}

int ShowOkCancel(const QString& title, const QString& message) {
    OkCancelBox box;
    box.setTitle(title);
    box.setMessage(message);
    return box.DoModal();
}
