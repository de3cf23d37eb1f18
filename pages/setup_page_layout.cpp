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
    (new QVBoxLayout(selection))->addWidget(combo_);

    auto* info = NewGroup(family + QStringLiteral(" Device Info"), this);
    QFormLayout* infoForm = NewForm(info);
    infoForm->addRow(QStringLiteral("Device Name:"), nameLabel_);
    infoForm->addRow(QStringLiteral("Device IP:"), addressLabel_);
    infoForm->addRow(QStringLiteral("Lan Status:"), linkLabel_);
    infoForm->addRow(QStringLiteral("Video Lock:"), lockLabel_);
    infoForm->addRow(QStringLiteral("HDCP:"), hdcpLabel_);
    for (const auto& [text, label] : infoRows) infoForm->addRow(text, label);

    auto* column = new QVBoxLayout;
    column->addWidget(selection);
    column->addWidget(info);
    column->addStretch(1);
    return column;
}

void SetupPageBase::layOutPage(QBoxLayout* deviceColumn, QWidget* parameters) {
    settingsArea_ = parameters;
    auto* top = new QHBoxLayout;
    top->addLayout(deviceColumn);
    top->addWidget(parameters, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton* button : {updateButton_, rebootButton_, upgradeButton_, resetButton_}) buttons->addWidget(button);
    auto* page = new QVBoxLayout(this);
    page->addLayout(top);
    page->addWidget(statusLine_);
    page->addLayout(buttons);
}

void SetupPageBase::showStatus(const QString& text) { statusLine_->setText(text); }

void SetupPageBase::markField(QWidget* field) {
    if (markedField_) {
        if (auto* address = qobject_cast<IpAddressCtrl*>(markedField_.data()))
            address->setFlagged(false);
        else
            markedField_->setStyleSheet({});
        markedField_->setProperty("failed", false);
    }
    markedField_ = field;
    if (!field) return;
    if (auto* address = qobject_cast<IpAddressCtrl*>(field))
        address->setFlagged(true);
    else
        field->setStyleSheet(QStringLiteral("border: 2px solid #c00000;"));
    field->setProperty("failed", true);
}

void SetupPageBase::setBusy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
    updateButtons();
    Q_EMIT busyChanged(busy);
}

void SetupPageBase::updateButtons() {
    const bool usable = deviceIndex_ >= 0 && linkUp_ && !busy_;
    for (QPushButton* button : {updateButton_, rebootButton_, upgradeButton_, resetButton_}) button->setEnabled(usable);
    combo_->setEnabled(!busy_);
    if (settingsArea_) settingsArea_->setEnabled(!busy_);
}
