// What a restore, an import or a replacement changes, device by device: a heading per device with
// its state, one line per field ("osd: off → auto") and per note under it, and after the run one
// line per command sent. Rows that cannot be sent show why, in red.
#pragma once
#include <QStringList>
#include <QTreeWidget>

#include "restore_plan.h"

class SiteChangeView : public QTreeWidget {
    Q_OBJECT
public:
    explicit SiteChangeView(QWidget* parent = nullptr);

    // Returns the row, for setState and setOutcome.
    int addDevice(const QString& heading, const RestorePlan& plan, const QString& state);
    int addProblem(const QString& heading, const QString& problem);
    int addLine(const QString& text, const QString& state = {});
    void setState(int row, const QString& state, bool failed = false);
    // What the run sent, under the row and in the change lines' words ("group | ok"): "ok",
    // "FAILED", "not sent".
    void setOutcome(int row, const RestoreReport& report);

    // Every line as shown, "heading | state", children indented by two blanks (tests).
    QStringList lines() const;
};
