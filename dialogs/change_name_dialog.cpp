#include "change_name_dialog.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "control_id.h"
#include "dialog_metrics.h"
#include "message_dialogs.h"
#include "services.h"

namespace {
constexpr int kNameEditId = 1131;
}

IPTV_CHANGE_NAME::IPTV_CHANGE_NAME(QWidget* parent) : CModalDialog(parent), m_edit(new QLineEdit(this)) {
    setWindowTitle(QStringLiteral("Change Name"));
    SetControlId(m_edit, kNameEditId);
    m_edit->setAlignment(Qt::AlignCenter);

    auto* buttons = new QDialogButtonBox(this);
    auto* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    SetControlId(ok, 1);
    ok->setDefault(true);
    SetControlId(buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole), 2);
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &CModalDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CModalDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(m_edit);
    layout->addStretch(1);
    layout->addWidget(buttons);
    setMinimumSize(DialogUnits(193, 108));
}

void IPTV_CHANGE_NAME::OnInitDialog() {
    m_edit->setFont(LargeTextFont(font()));
    m_edit->setMaxLength(kMaxNameLength);
    m_edit->setText(m_name);
    m_edit->setFocus();
    m_edit->selectAll();
}

void IPTV_CHANGE_NAME::OnOK() {
    const QString text = m_edit->text();
    if (text.isEmpty()) {
        IptvLog("name is null!!!!!\n");
        ShowOk(QStringLiteral("warning"), QStringLiteral("name is null!!!!!"));
        m_edit->setFocus();
        return;
    }
    m_name = text;
    IptvLog("---name is %s !!!!!---\n", m_name.toUtf8().constData());
    done(kIdOk);
}
