// Small layout helpers the two setup pages share.
#pragma once
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QStringList>
#include <array>
#include <cstdint>

#include "control_id.h"
#include "hex_edit.h"
#include "ip_address_ctrl.h"
#include "setup_values.h"

inline QGroupBox* NewGroup(const QString& title, QWidget* parent) { return new QGroupBox(title, parent); }

inline QFormLayout* NewForm(QGroupBox* group) {
    auto* form = new QFormLayout(group);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    return form;
}

inline QComboBox* NewCombo(int id, const QStringList& items, QWidget* parent) {
    auto* combo = new QComboBox(parent);
    SetControlId(combo, id);
    combo->addItems(items);
    combo->setCurrentIndex(-1);
    return combo;
}

inline QLineEdit* NewDigitsEdit(int id, int maxLength, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    SetControlId(edit, id);
    edit->setMaxLength(maxLength);
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    return edit;
}

// Wide enough for `chars` digits (or average characters) without scrolling.
inline void FitChars(QWidget* field, int chars) {
    field->setMinimumWidth(field->fontMetrics().horizontalAdvance(QString(chars, u'0')) + 16);
}

// The row's choices, captioned as the page shows them, in the table's order.
inline QComboBox* NewChoiceCombo(int id, const DeviceSetting& setting, QWidget* parent) {
    QStringList items;
    for (const SettingChoice& choice : setting.choices) items << QString::fromUtf8(choice.caption);
    return NewCombo(id, items, parent);
}

inline HexEdit* NewMacEdit(int id, QWidget* parent) {
    auto* edit = new HexEdit(parent);
    SetControlId(edit, id);
    edit->setMaxLength(12);
    FitChars(edit, 14);
    return edit;
}

inline QLineEdit* NewNameEdit(int id, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    SetControlId(edit, id);
    FitChars(edit, 20);
    return edit;
}

// "IP Setup": address, netmask and gateway over the 12-byte field, and the DHCP box.
struct IpSetupControls {
    QGroupBox* group = nullptr;
    IpAddressCtrl* address = nullptr;
    IpAddressCtrl* netmask = nullptr;
    IpAddressCtrl* gateway = nullptr;
    QCheckBox* dhcp = nullptr;

    struct Ids {
        int address, netmask, gateway, dhcp;
    };
    IpSetupControls(const Ids& ids, QWidget* parent) : group(NewGroup(QStringLiteral("IP Setup"), parent)) {
        QFormLayout* form = NewForm(group);
        address = NewAddress(ids.address);
        netmask = NewAddress(ids.netmask);
        gateway = NewAddress(ids.gateway);
        dhcp = new QCheckBox(QStringLiteral("On"), group);
        SetControlId(dhcp, ids.dhcp);
        form->addRow(QStringLiteral("IP:"), address);
        form->addRow(QStringLiteral("Netmask:"), netmask);
        form->addRow(QStringLiteral("Gateway:"), gateway);
        form->addRow(QStringLiteral("DHCP:"), dhcp);
    }

    void show(const std::array<uint8_t, 12>& ipSetup, int dhcpMode) const {
        dhcp->setChecked(dhcpMode == 1);
        address->setAddress(ipSetup.data());
        netmask->setAddress(ipSetup.data() + 4);
        gateway->setAddress(ipSetup.data() + 8);
    }
    void collect(std::array<uint8_t, 12>& ipSetup, int& dhcpMode) const {
        dhcpMode = dhcp->isChecked() ? 1 : 0;
        address->getAddress(ipSetup.data());
        netmask->getAddress(ipSetup.data() + 4);
        gateway->getAddress(ipSetup.data() + 8);
    }
    void clear() const {
        for (IpAddressCtrl* control : {address, netmask, gateway}) control->clear();
        dhcp->setChecked(false);
    }

private:
    IpAddressCtrl* NewAddress(int id) const {
        auto* control = new IpAddressCtrl(group);
        SetControlId(control, id);
        return control;
    }
};
