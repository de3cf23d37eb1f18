#include "hex_edit.h"

#include <QKeyEvent>

bool CHexEdit::acceptsCharacter(QChar c) {
    return QStringLiteral("0123456789AaBbCcDdEeFf").contains(c);
}

void CHexEdit::keyPressEvent(QKeyEvent* event) {
    const QString text = event->text();
    if (!text.isEmpty() && !(text.size() == 1 && acceptsCharacter(text.front()))) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
