// An edit that takes hexadecimal digits only. Every other typed character is dropped, control
// characters included (so backspace and Ctrl+letter do nothing); keys without a character
// (Delete, arrows) and paste through the context menu pass.
#pragma once
#include <QLineEdit>

class HexEdit : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

    static bool acceptsCharacter(QChar c);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
