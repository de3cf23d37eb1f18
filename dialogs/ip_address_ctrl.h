// A four-octet IPv4 address field: four number boxes with dots between. Typing three digits moves
// to the next box, and a "." or space right after that move is swallowed, so "192.168.1.2" typed
// in full lands in the four boxes; "." elsewhere moves on, backspace in an empty box moves back.
// Pasting "a.b.c.d" fills all four boxes. Boxes keep what was typed; checkedAddress() says what
// is wrong with it instead of changing it.
#pragma once
#include <QFrame>
#include <array>
#include <cstdint>

class QLineEdit;

class IpAddressCtrl : public QFrame {
    Q_OBJECT
public:
    explicit IpAddressCtrl(QWidget* parent = nullptr);

    void setAddress(const uint8_t address[4]);
    // Returns the number of non-blank boxes; a blank box reads as 0, a value above 255 as 255.
    int getAddress(uint8_t address[4]) const;
    // The address, or an empty result with problem set ("the 2nd number is empty").
    bool checkedAddress(uint8_t address[4], QString* problem) const;
    // Fills the four boxes from "a.b.c.d"; false (nothing changed) when the text is not one.
    bool setAddressText(const QString& dotted);
    QString addressText() const;
    bool isBlank() const;
    void clear();
    // Marks the field as the one a message is about, until it is edited.
    void setFlagged(bool flagged);
    QLineEdit* octetEdit(int index) const { return m_octets[static_cast<size_t>(index)]; }

Q_SIGNALS:
    void addressChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onOctetEdited(int index);
    void moveTo(int index);
    bool pasteInto(int index, const QString& text);
    std::array<QLineEdit*, 4> m_octets{};
    int m_advancedTo = -1;  // the box an automatic move went to, until the next key there
};
