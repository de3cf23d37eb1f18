// Rename dialog: one edit of at most 32 characters; an empty name is refused with a warning.
#pragma once
#include <QString>

#include "modal_dialog.h"

class QLineEdit;

class RenameDialog : public ModalDialog {
    Q_OBJECT
public:
    static constexpr int kMaxNameLength = 32;

    explicit RenameDialog(QWidget* parent = nullptr);
    void setName(const QString& name) { m_name = name; }
    // The accepted name after DoModal returned 1.
    const QString& getName() const { return m_name; }
    QLineEdit* edit() const { return m_edit; }

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    QString m_name;
    QLineEdit* m_edit;
};
