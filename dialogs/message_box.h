// Thin wrappers over the system message box and the open-file chooser. Tests queue the next answer
// instead of a user; every message shown (or answered) is recorded for them to read.
#pragma once
#include <QList>
#include <QMessageBox>
#include <QString>

namespace SystemDialogs {

// Returns the button pressed (a QMessageBox::StandardButton).
int showMessage(QWidget* parent, const QString& title, const QString& text,
                QMessageBox::Icon icon = QMessageBox::Information,
                QMessageBox::StandardButtons buttons = QMessageBox::Ok);
// Returns the chosen file, or an empty string when the user cancelled.
QString openFileName(QWidget* parent, const QString& caption, const QString& directory, const QString& filter);
// The file to write (the chooser asks before replacing one), or empty when the user cancelled.
QString saveFileName(QWidget* parent, const QString& caption, const QString& directory, const QString& filter);

// Test hooks.
void answerNextMessage(int button);
void answerNextFileName(const QString& path);  // open or save; empty: the user cancelled
struct ShownMessage {
    QString title;
    QString text;
};
QList<ShownMessage> takeShownMessages();
void clearAnswers();

}  // namespace SystemDialogs
