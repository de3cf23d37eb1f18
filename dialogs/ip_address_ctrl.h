// A four-octet IPv4 address field: four number boxes of 0..255 with dots between. Typing three
// digits or "." moves to the next box, backspace in an empty box moves back, a value above 255
// becomes 255. A blank box reads as 0.
#pragma once
#include <QFrame>
#include <array>
#include <cstdint>

class QLineEdit;

class CIpAddressCtrl : public QFrame {
    Q_OBJECT
public:
    explicit CIpAddressCtrl(QWidget* parent = nullptr);

    void setAddress(const uint8_t address[4]);
    // Returns the number of non-blank boxes.
    int getAddress(uint8_t address[4]) const;
    void setAddressText(const QString& dotted);
    QString addressText() const;
    bool isBlank() const;
    void clear();
    QLineEdit* octetEdit(int index) const { return m_octets[static_cast<size_t>(index)]; }

Q_SIGNALS:
    void addressChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onOctetEdited(int index);
    std::array<QLineEdit*, 4> m_octets{};
};
