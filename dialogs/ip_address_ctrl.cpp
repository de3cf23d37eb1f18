#include "ip_address_ctrl.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

CIpAddressCtrl::CIpAddressCtrl(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 1, 4, 1);
    layout->setSpacing(0);
    const auto* validator = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this);
    const int octetWidth = fontMetrics().horizontalAdvance(QStringLiteral("0000"));
    for (int i = 0; i < 4; ++i) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("octet%1").arg(i));
        edit->setFrame(false);
        edit->setAlignment(Qt::AlignCenter);
        edit->setMaxLength(3);
        edit->setValidator(validator);
        edit->setMinimumWidth(octetWidth);
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::textEdited, this, [this, i] { onOctetEdited(i); });
        connect(edit, &QLineEdit::textChanged, this, &CIpAddressCtrl::addressChanged);
        m_octets[static_cast<size_t>(i)] = edit;
        layout->addWidget(edit, 1);
        if (i < 3) {
            auto* dot = new QLabel(QStringLiteral("."), this);
            dot->setAlignment(Qt::AlignCenter);
            layout->addWidget(dot);
        }
    }
    setFocusProxy(m_octets[0]);
}

void CIpAddressCtrl::setAddress(const uint8_t address[4]) {
    for (int i = 0; i < 4; ++i) m_octets[static_cast<size_t>(i)]->setText(QString::number(address[i]));
}

int CIpAddressCtrl::getAddress(uint8_t address[4]) const {
    int filled = 0;
    for (int i = 0; i < 4; ++i) {
        const QString text = m_octets[static_cast<size_t>(i)]->text();
        address[i] = static_cast<uint8_t>(std::min(text.toInt(), 255));
        filled += text.isEmpty() ? 0 : 1;
    }
    return filled;
}

void CIpAddressCtrl::setAddressText(const QString& dotted) {
    const QStringList parts = dotted.split(QLatin1Char('.'));
    for (int i = 0; i < 4; ++i) {
        const QString part = i < parts.size() ? parts[i].trimmed() : QString();
        m_octets[static_cast<size_t>(i)]->setText(part.isEmpty() ? part : QString::number(std::min(part.toInt(), 255)));
    }
}

QString CIpAddressCtrl::addressText() const {
    uint8_t address[4];
    getAddress(address);
    return QStringLiteral("%1.%2.%3.%4").arg(address[0]).arg(address[1]).arg(address[2]).arg(address[3]);
}

bool CIpAddressCtrl::isBlank() const {
    for (auto* edit : m_octets)
        if (!edit->text().isEmpty()) return false;
    return true;
}

void CIpAddressCtrl::clear() {
    for (auto* edit : m_octets) edit->clear();
}

void CIpAddressCtrl::onOctetEdited(int index) {
    QLineEdit* edit = m_octets[static_cast<size_t>(index)];
    if (edit->text().toInt() > 255) edit->setText(QStringLiteral("255"));
    if (edit->text().size() == 3 && index < 3) {
        m_octets[static_cast<size_t>(index + 1)]->setFocus();
        m_octets[static_cast<size_t>(index + 1)]->selectAll();
    }
}

bool CIpAddressCtrl::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QFrame::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    for (int i = 0; i < 4; ++i) {
        QLineEdit* edit = m_octets[static_cast<size_t>(i)];
        if (edit != watched) continue;
        const bool atStart = edit->cursorPosition() == 0 && !edit->hasSelectedText();
        const bool atEnd = edit->cursorPosition() == edit->text().size() && !edit->hasSelectedText();
        if ((key->text() == QStringLiteral(".") || key->key() == Qt::Key_Space) && i < 3) {
            if (!edit->text().isEmpty()) {
                m_octets[static_cast<size_t>(i + 1)]->setFocus();
                m_octets[static_cast<size_t>(i + 1)]->selectAll();
            }
            return true;
        }
        if (key->key() == Qt::Key_Backspace && atStart && i > 0) {
            QLineEdit* previous = m_octets[static_cast<size_t>(i - 1)];
            previous->setFocus();
            previous->setCursorPosition(previous->text().size());
            return true;
        }
        if (key->key() == Qt::Key_Left && atStart && i > 0) {
            m_octets[static_cast<size_t>(i - 1)]->setFocus();
            m_octets[static_cast<size_t>(i - 1)]->setCursorPosition(m_octets[static_cast<size_t>(i - 1)]->text().size());
            return true;
        }
        if (key->key() == Qt::Key_Right && atEnd && i < 3) {
            m_octets[static_cast<size_t>(i + 1)]->setFocus();
            m_octets[static_cast<size_t>(i + 1)]->setCursorPosition(0);
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}
