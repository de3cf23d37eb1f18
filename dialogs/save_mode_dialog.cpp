#include "save_mode_dialog.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <vector>

#include "base/services.h"
#include "message_box.h"
#include "message_dialogs.h"
#include "mode_store.h"
#include "name_entry.h"

namespace {
constexpr int kNameEditId = 1140;
}

SaveModeDialog::SaveModeDialog(const std::string& modeStorePath, QWidget* parent)
    : ModalDialog(parent), m_storePath(modeStorePath), m_edit(new QLineEdit(this)) {
    setWindowTitle(QStringLiteral("Save Mode"));
    LayOutNameEntry(this, m_edit, kNameEditId, 209, 116);
}

void SaveModeDialog::OnInitDialog() {
    m_replace = false;
    ShowNameForEditing(m_edit, m_name, kMaxNameLength);
}

void SaveModeDialog::OnOK() {
    const QString text = m_edit->text();
    if (text.isEmpty()) {
        const QString message = QStringLiteral("name is null!!!!!");
        IptvLog("name is null!!!!!\n");
        ShowOk(QStringLiteral("warning"),
               message + QStringLiteral("\nA mode needs a name: type one, or press Cancel to save nothing."));
        SystemDialogs::showMessage(this, QCoreApplication::applicationName(), message);
        m_edit->setFocus();
        return;
    }

    std::vector<std::string> names;
    ModeStore(m_storePath).readXmlModeNames(names);
    IptvLog("initCmbModeList modeSize:%d \n", static_cast<int>(names.size()));
    bool accept = true;
    bool replace = false;
    const std::string wanted = text.toStdString();
    for (const std::string& stored : names) {
        if (stored != wanted) continue;
        if (ShowOkCancel(QStringLiteral("warning"),
                         QStringLiteral("are you sure change ") + text + QStringLiteral("\nA mode named ") + text +
                             QStringLiteral(" is stored already; OK replaces it with the lists shown.")) == kIdOk) {
            IptvLog("okCancleMessage ok\n");
            replace = true;
        } else {
            IptvLog("okCancleMessage cancle\n");
            accept = false;
        }
        break;
    }
    if (accept) {
        m_name = text;
        m_replace = replace;
        done(kIdOk);
    }
    IptvLog("SaveModeDialog end\n");
}
