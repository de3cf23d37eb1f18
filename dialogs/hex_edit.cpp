#include "hex_edit.h"

#include <QKeyEvent>

bool HexEdit::acceptsCharacter(QChar c) { return QStringLiteral("0123456789AaBbCcDdEeFf").contains(c); }

namespace {
// Keys that never reach the character filter: the dialog takes Enter, Escape and Tab first, and
// Delete produces no character.
bool BypassesFilter(int key) {
    switch (key) {
        case Qt::Key_Delete:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
        case Qt::Key_Tab:
        case Qt::Key_Backtab: return true;
        default: return false;
    }
}
}  // namespace

void HexEdit::keyPressEvent(QKeyEvent* event) {
    const QString text = event->text();
    if (!BypassesFilter(event->key()) && !text.isEmpty() && !(text.size() == 1 && acceptsCharacter(text.front()))) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
