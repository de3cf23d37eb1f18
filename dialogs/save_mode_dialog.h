// "Save Mode": asks for the name to store the mode editor's lists under, refuses an empty name and
// asks before a stored mode of the same name is replaced. The dialog itself writes nothing: the
// page replaces the old mode in one write after it closes, so a failed write cannot lose it.
#pragma once
#include <QString>
#include <string>

#include "modal_dialog.h"

class QLineEdit;

class SaveModeDialog : public ModalDialog {
    Q_OBJECT
public:
    static constexpr int kMaxNameLength = 32;

    explicit SaveModeDialog(const std::string& modeStorePath, QWidget* parent = nullptr);
    void setName(const QString& name) { m_name = name; }
    // The accepted name after DoModal returned 1.
    const QString& getName() const { return m_name; }
    // After DoModal returned 1: the name is already stored and the user agreed to replace it.
    bool replacesStoredMode() const { return m_replace; }
    QLineEdit* edit() const { return m_edit; }

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    std::string m_storePath;
    QString m_name;
    bool m_replace = false;
    QLineEdit* m_edit;
};
