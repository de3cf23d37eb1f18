// Controls are found by their numeric id, kept as the widget's objectName.
#pragma once
#include <QString>
#include <QWidget>

inline QString ControlName(int id) { return QString::number(id); }

inline void SetControlId(QWidget* widget, int id) { widget->setObjectName(ControlName(id)); }

template <class T>
T* FindControl(const QWidget* root, int id) {
    return root->findChild<T*>(ControlName(id));
}
