// The application's two message boxes: OkBox (one button) and OkCancelBox (two). Pages show their
// warnings and questions through them, with the title "warning".
#pragma once
#include <QString>

#include "modal_dialog.h"

class QLabel;

class MessageDialog : public ModalDialog {
    Q_OBJECT
public:
    void setTitle(const QString& title) { m_title = title; }
    void setMessage(const QString& message) { m_message = message; }
    const QString& title() const { return m_title; }
    const QString& message() const { return m_message; }

protected:
    MessageDialog(int staticId, bool withCancel, QWidget* parent);
    void OnInitDialog() override;

private:
    QString m_title;
    QString m_message;
    QLabel* m_static;
};

class OkBox : public MessageDialog {
    Q_OBJECT
public:
    explicit OkBox(QWidget* parent = nullptr);
};

class OkCancelBox : public MessageDialog {
    Q_OBJECT
public:
    explicit OkCancelBox(QWidget* parent = nullptr);
};

// Convenience for callers: 1 when the user pressed "OK", 2 otherwise.
int ShowOk(const QString& title, const QString& message);
int ShowOkCancel(const QString& title, const QString& message);
