// The setup pages' frame: the shared controls, their layout, the status line and which buttons work.
#include <QBoxLayout>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "control_id.h"
#include "ip_address_ctrl.h"
#include "setup_layout.h"
#include "setup_page_base.h"

QLabel* SetupPageBase::newDashLabel(int id) {
    auto* label = new QLabel(DashText(), this);
    SetControlId(label, id);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QPushButton* SetupPageBase::newButton(int id, const QString& text) {
    auto* button = new QPushButton(text, this);
    SetControlId(button, id);
    button->setAutoDefault(false);  // Enter does nothing on these pages
    return button;
}

QBoxLayout* SetupPageBase::newDeviceColumn(const QString& family,
                                           const std::vector<std::pair<QString, QLabel*>>& infoRows) {
    auto* selection = NewGroup(family + QStringLiteral(" Device Selection"), this);
    (new QVBoxLayout(selection))->addWidget(m_combo);

    auto* info = NewGroup(family + QStringLiteral(" Device Info"), this);
    QFormLayout* infoForm = NewForm(info);
    infoForm->addRow(QStringLiteral("Device Name:"), m_nameLabel);
    infoForm->addRow(QStringLiteral("Device IP:"), m_addressLabel);
    infoForm->addRow(QStringLiteral("Lan Status:"), m_linkLabel);
    infoForm->addRow(QStringLiteral("Video Lock:"), m_lockLabel);
    infoForm->addRow(QStringLiteral("HDCP:"), m_hdcpLabel);
    for (const auto& [text, label] : infoRows) infoForm->addRow(text, label);

    auto* column = new QVBoxLayout;
    column->addWidget(selection);
    column->addWidget(info);
    column->addStretch(1);
    return column;
}

void SetupPageBase::layOutPage(QBoxLayout* deviceColumn, QWidget* parameters) {
    m_settingsArea = parameters;
    auto* top = new QHBoxLayout;
    top->addLayout(deviceColumn);
    top->addWidget(parameters, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton* button : {m_updateButton, m_rebootButton, m_upgradeButton, m_resetButton})
        buttons->addWidget(button);
    auto* page = new QVBoxLayout(this);
    page->addLayout(top);
    page->addWidget(m_statusLine);
    page->addLayout(buttons);
}

void SetupPageBase::showStatus(const QString& text) { m_statusLine->setText(text); }

void SetupPageBase::markField(QWidget* field) {
    if (m_markedField) {
        if (auto* address = qobject_cast<IpAddressCtrl*>(m_markedField.data()))
            address->setFlagged(false);
        else
            m_markedField->setStyleSheet({});
        m_markedField->setProperty("failed", false);
    }
    m_markedField = field;
    if (!field) return;
    if (auto* address = qobject_cast<IpAddressCtrl*>(field))
        address->setFlagged(true);
    else
        field->setStyleSheet(QStringLiteral("border: 2px solid #c00000;"));
    field->setProperty("failed", true);
}

void SetupPageBase::setBusy(bool busy) {
    if (m_busy == busy) return;
    m_busy = busy;
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
    updateButtons();
    Q_EMIT busyChanged(busy);
}

void SetupPageBase::updateButtons() {
    const bool usable = m_deviceIndex >= 0 && m_linkUp && !m_busy;
    for (QPushButton* button : {m_updateButton, m_rebootButton, m_upgradeButton, m_resetButton})
        button->setEnabled(usable);
    m_combo->setEnabled(!m_busy);
    if (m_settingsArea) m_settingsArea->setEnabled(!m_busy);
}
