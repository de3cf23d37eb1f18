// The shape restore, import and replace share: scan, compare (on the task runner), show what
// differs per device and why a row cannot be sent, ask, then send device by device with progress
// and an honest summary. A change of an option compares again; nothing is sent before "Send" and
// the answer to its question.
#pragma once
#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "restore_plan.h"
#include "site_scan.h"
#include "ui_task_runner.h"

class QBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class SiteChangeView;

// One device of a run.
struct SiteStep {
    std::string heading;  // "rx 02C0A5200004 \"Lobby\" 127.0.0.13", or "line 3: ..."
    std::string problem;  // set: shown, never sent
    RestorePlan plan;
};

struct SitePlan {
    std::string error;  // the run cannot go on at all (a refused file)
    std::vector<SiteStep> steps;
    std::vector<std::string> extra;  // lines after the devices ("mode \"lobby\": add")
    std::string held;                // set: nothing may be sent, and why
    // Runs on the worker after the devices (modes, the replacement's event); devicesOk: every
    // device took every change. Returns a failure, or empty.
    std::function<std::string(bool devicesOk)> after;
    std::string afterWhat;  // set: after has work even when no device differs ("write the modes")
};

class SiteRunDialog : public QDialog {
    Q_OBJECT
public:
    SiteRunDialog(QWidget* parent, const QString& title, SiteScan scan);
    ~SiteRunDialog() override;

    // Scans, then compares. Called once the dialog is up.
    void start();
    // Asks, then sends the plan shown; false when nothing was sent.
    bool send();

    bool busy() const { return m_runner.running(); }
    SiteChangeView* view() const { return m_view; }
    QString statusText() const;
    bool canSend() const;

public Q_SLOTS:
    void reject() override;

Q_SIGNALS:
    // The comparison is shown (or why it could not be made).
    void planShown();
    void runFinished(const QString& summary);

protected:
    // On the UI thread: what to compare, with the options as they are now; the call runs on the worker.
    virtual std::function<SitePlan(const std::stop_token&)> planner() = 0;
    // What the question before sending names: "Restore", "Import", "Replace".
    virtual QString verb() const = 0;
    // Lines under that question (which devices a replacement overwrites); empty: none.
    virtual QString confirmationDetails() const { return {}; }
    // On the worker before the scan: why the file cannot be used, or empty. None: no check.
    virtual std::function<std::string()> fileCheck() { return {}; }
    // On the UI thread once the scan has ended, before the first comparison.
    virtual void scanned() {}
    QBoxLayout* optionRow() const { return m_optionRow; }
    // Compares again with the options as they are (after the scan).
    void compare();
    void setStatus(const QString& text);

private:
    void scan();
    void showPlan(const SitePlan& plan);
    void finish(const QString& summary);
    void updateButtons();

    SiteScan m_scan;
    bool m_scanned = false;
    bool m_sending = false;
    bool m_closeWhenDone = false;
    SitePlan m_plan;
    std::vector<int> m_rows;  // the view's row of each step
    QWidget* m_options = nullptr;
    QBoxLayout* m_optionRow = nullptr;
    SiteChangeView* m_view = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_send = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_close = nullptr;
    UiTaskRunner m_runner{this};
};
