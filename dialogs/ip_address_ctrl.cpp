#include "ip_address_ctrl.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

#include "jobs/ip_rules.h"

IpAddressCtrl::IpAddressCtrl(QWidget* parent) : QFrame(parent) {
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
        connect(edit, &QLineEdit::textChanged, this, &IpAddressCtrl::addressChanged);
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

void IpAddressCtrl::setAddress(const uint8_t address[4]) {
    for (int i = 0; i < 4; ++i) m_octets[static_cast<size_t>(i)]->setText(QString::number(address[i]));
}

int IpAddressCtrl::getAddress(uint8_t address[4]) const {
    int filled = 0;
    for (int i = 0; i < 4; ++i) {
        const QString text = m_octets[static_cast<size_t>(i)]->text();
        address[i] = static_cast<uint8_t>(std::min(text.toInt(), 255));
        filled += text.isEmpty() ? 0 : 1;
    }
    return filled;
}

bool IpAddressCtrl::checkedAddress(uint8_t address[4], QString* problem) const {
    std::array<std::string, 4> texts;
    for (size_t i = 0; i < texts.size(); ++i) texts[i] = m_octets[i]->text().toStdString();
    const OctetsCheck check = CheckOctets(texts);
    if (problem) *problem = QString::fromStdString(check.problem);
    if (!check.problem.empty()) return false;
    std::copy(check.address.begin(), check.address.end(), address);
    return true;
}

bool IpAddressCtrl::setAddressText(const QString& dotted) {
    const std::optional<Ipv4Octets> address = ParseDottedQuad(dotted.trimmed().toStdString());
    if (!address) return false;
    setAddress(address->data());
    return true;
}

QString IpAddressCtrl::addressText() const {
    uint8_t address[4];
    getAddress(address);
    return QStringLiteral("%1.%2.%3.%4").arg(address[0]).arg(address[1]).arg(address[2]).arg(address[3]);
}

bool IpAddressCtrl::isBlank() const {
    for (auto* edit : m_octets)
        if (!edit->text().isEmpty()) return false;
    return true;
}

void IpAddressCtrl::clear() {
    for (auto* edit : m_octets) edit->clear();
}

void IpAddressCtrl::setFlagged(bool flagged) {
    setProperty("flagged", flagged);
    setStyleSheet(flagged ? QStringLiteral("IpAddressCtrl { border: 2px solid #c00000; }") : QString());
}

void IpAddressCtrl::moveTo(int index) {
    QLineEdit* next = m_octets[static_cast<size_t>(index)];
    next->setFocus();
    next->selectAll();
}

void IpAddressCtrl::onOctetEdited(int index) {
    if (property("flagged").toBool()) setFlagged(false);
    if (m_octets[static_cast<size_t>(index)]->text().size() == 3 && index < 3) {
        moveTo(index + 1);
        m_advancedTo = index + 1;
    }
}

bool IpAddressCtrl::pasteInto(int index, const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.contains(QLatin1Char('.'))) {
        if (!setAddressText(trimmed)) return true;  // not an address: nothing pasted
        moveTo(3);
        return true;
    }
    Q_UNUSED(index);
    return false;  // digits go into the box as usual
}

bool IpAddressCtrl::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QFrame::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    for (int i = 0; i < 4; ++i) {
        QLineEdit* edit = m_octets[static_cast<size_t>(i)];
        if (edit != watched) continue;
        const bool justAdvanced = m_advancedTo == i;
        m_advancedTo = -1;
        if (key->matches(QKeySequence::Paste)) return pasteInto(i, QApplication::clipboard()->text());
        const bool atStart = edit->cursorPosition() == 0 && !edit->hasSelectedText();
        const bool atEnd = edit->cursorPosition() == edit->text().size() && !edit->hasSelectedText();
        if (key->text() == QStringLiteral(".") || key->key() == Qt::Key_Space) {
            // The separator the user typed after three digits: the move has happened already.
            if (!justAdvanced && i < 3 && !edit->text().isEmpty()) moveTo(i + 1);
            return true;
        }
        // A fourth digit in a full box goes on in the next one.
        if (key->text().size() == 1 && key->text()[0].isDigit() && atEnd && edit->text().size() == 3 && i < 3) {
            QLineEdit* next = m_octets[static_cast<size_t>(i + 1)];
            moveTo(i + 1);
            next->insert(key->text());
            onOctetEdited(i + 1);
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
            m_octets[static_cast<size_t>(i - 1)]->setCursorPosition(
                m_octets[static_cast<size_t>(i - 1)]->text().size());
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
