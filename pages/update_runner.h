// Runs the scan page's "Update" off the UI thread: the lists' rows and the table copies are taken
// on the UI thread when it starts, the commands go out on a worker in the usual order, and
// progress and the outcome come back to the UI thread as signals.
#pragma once
#include <QHash>
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

#include "jobs/routing_update.h"
#include "protocol/device_info.h"
#include "ui_task_runner.h"

class DeviceListModel;

class FleetRecorder;

class RoutingUpdateRunner : public QObject {
    Q_OBJECT
public:
    explicit RoutingUpdateRunner(QObject* parent = nullptr);
    ~RoutingUpdateRunner() override;  // waits for the commands under way

    // False (and nothing happens) while a run is under way.
    bool start(const DeviceListModel& txList, const DeviceListModel& rxList);
    bool running() const { return m_worker.running(); }
    // Waits for a run under way; its outcome is still reported.
    void wait();
    // Accepted commands go into the fleet inventory (from the worker); none: not recorded.
    void setRecorder(std::shared_ptr<FleetRecorder> recorder) { m_recorder = std::move(recorder); }

    // "Update: 5 sent, 1 failed", followed by the devices whose commands failed.
    static QString SummaryText(const RoutingUpdateReport& report, const std::vector<DeviceInfo>& txTable,
                               const std::vector<DeviceInfo>& rxTable);
    // MAC text -> what the last run could not change on that device, in the lists' words
    // ("Not updated: the device did not take TX Connected 7").
    static QHash<QString, QString> FailuresByMac(const RoutingUpdateReport& report, bool isTx);

Q_SIGNALS:
    void started(int planned);
    void progress(int sent, int failed);
    // The rows to mark, just before finished.
    void failuresFound(const QHash<QString, QString>& txFailures, const QHash<QString, QString>& rxFailures);
    // ok: every command sent was answered.
    void finished(const QString& summary, bool ok);

private:
    void finish(const QString& summary, bool ok, const QHash<QString, QString>& txFailures,
                const QHash<QString, QString>& rxFailures);

    UiTaskRunner m_worker{this};
    std::shared_ptr<FleetRecorder> m_recorder;
};
