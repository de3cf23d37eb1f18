// How the backup, restore, import and replace dialogs have the site scanned: the function starts a
// scan and calls ended on the UI thread once the device tables hold it, with a non-empty problem
// when no scan could run. ended is dropped when context goes first.
#pragma once
#include <QString>
#include <functional>

class QObject;

using SiteScanEnded = std::function<void(const QString& problem)>;
using SiteScan = std::function<void(QObject* context, SiteScanEnded ended)>;
