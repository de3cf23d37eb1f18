// The layout both name dialogs share: one centred edit above centred OK and Cancel.
#pragma once
#include <QString>

class ModalDialog;
class QLineEdit;

void LayOutNameEntry(ModalDialog* dialog, QLineEdit* edit, int editId, int widthUnits, int heightUnits);
// Large font, the length limit, the current name selected whole and focused.
void ShowNameForEditing(QLineEdit* edit, const QString& name, int maxLength);
