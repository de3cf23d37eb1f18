#include "message_box.h"

#include <QFileDialog>
#include <deque>

namespace SystemDialogs {
namespace {
std::deque<int>& messageAnswers() {
    static std::deque<int> queue;
    return queue;
}
std::deque<QString>& fileAnswers() {
    static std::deque<QString> queue;
    return queue;
}
QList<ShownMessage>& shown() {
    static QList<ShownMessage> list;
    return list;
}
}  // namespace

int showMessage(QWidget* parent, const QString& title, const QString& text, QMessageBox::Icon icon,
                QMessageBox::StandardButtons buttons) {
    shown().append({title, text});
    if (!messageAnswers().empty()) {
        const int answer = messageAnswers().front();
        messageAnswers().pop_front();
        return answer;
    }
    QMessageBox box(icon, title, text, buttons, parent);
    // Device names reach these texts: never read as markup.
    box.setTextFormat(Qt::PlainText);
    return box.exec();
}

QString openFileName(QWidget* parent, const QString& caption, const QString& directory, const QString& filter) {
    if (!fileAnswers().empty()) {
        QString answer = fileAnswers().front();
        fileAnswers().pop_front();
        return answer;
    }
    return QFileDialog::getOpenFileName(parent, caption, directory, filter);
}

QString saveFileName(QWidget* parent, const QString& caption, const QString& directory, const QString& filter) {
    if (!fileAnswers().empty()) {
        QString answer = fileAnswers().front();
        fileAnswers().pop_front();
        return answer;
    }
    return QFileDialog::getSaveFileName(parent, caption, directory, filter);
}

void answerNextMessage(int button) { messageAnswers().push_back(button); }
void answerNextFileName(const QString& path) { fileAnswers().push_back(path); }
QList<ShownMessage> takeShownMessages() { return std::exchange(shown(), {}); }
void clearAnswers() {
    messageAnswers().clear();
    fileAnswers().clear();
    shown().clear();
}

}  // namespace SystemDialogs
