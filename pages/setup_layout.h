// Small layout helpers the two setup pages share.
#pragma once
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QStringList>

#include "control_id.h"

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

inline QString MacText(const uint8_t mac[6]) {
    return QString::asprintf("%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}
