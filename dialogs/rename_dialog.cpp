#include "rename_dialog.h"

#include <QLineEdit>

#include "base/services.h"
#include "message_dialogs.h"
#include "name_entry.h"

namespace {
constexpr int kNameEditId = 1131;
}

RenameDialog::RenameDialog(QWidget* parent) : ModalDialog(parent), m_edit(new QLineEdit(this)) {
    setWindowTitle(QStringLiteral("Change Name"));
    LayOutNameEntry(this, m_edit, kNameEditId, 193, 108);
}

void RenameDialog::OnInitDialog() { ShowNameForEditing(m_edit, m_name, kMaxNameLength); }

void RenameDialog::OnOK() {
    const QString text = m_edit->text();
    if (text.isEmpty()) {
        IptvLog("name is null!!!!!\n");
        ShowOk(
            QStringLiteral("warning"),
            QStringLiteral("name is null!!!!!\nA device needs a name: type one, or press Cancel to keep the old one."));
        m_edit->setFocus();
        return;
    }
    m_name = text;
    IptvLog("---name is %s !!!!!---\n", m_name.toUtf8().constData());
    done(kIdOk);
}
