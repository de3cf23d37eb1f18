#include "update_runner.h"

#include "fleet_recorder.h"

#include <QStringList>
#include <memory>
#include <set>

#include "device_list.h"
#include "routing_rows.h"

RoutingUpdateRunner::RoutingUpdateRunner(QObject* parent) : QObject(parent) {}

RoutingUpdateRunner::~RoutingUpdateRunner() { m_worker.wait(); }

QString RoutingUpdateRunner::SummaryText(const RoutingUpdateReport& report, const std::vector<DeviceInfo>& txTable,
                                         const std::vector<DeviceInfo>& rxTable) {
    QString text = QStringLiteral("Update: %1 sent, %2 failed").arg(report.sent).arg(report.failed);
    if (report.locked > 0) text += QStringLiteral(", %1 not sent (locked)").arg(report.locked);
    QStringList devices;
    std::set<std::pair<bool, int>> named;
    for (const RoutingCommandResult& result : report.results) {
        if (result.ok || !named.insert({result.command.isTx, result.command.entryIndex}).second) continue;
        const auto& table = result.command.isTx ? txTable : rxTable;
        const auto index = static_cast<size_t>(result.command.entryIndex);
        const QString mac = QString::fromStdString(MacText(result.command.mac.data()));
        const QString name = index < table.size()
                                 ? QString::fromStdString(NameFieldText(table[index].name, sizeof table[index].name))
                                 : QString();
        devices.append(name.isEmpty() ? mac : QStringLiteral("%1 (%2)").arg(name, mac));
    }
    if (!devices.isEmpty()) text += QStringLiteral(" - failed: ") + devices.join(QStringLiteral(", "));
    return text;
}

QHash<QString, QString> RoutingUpdateRunner::FailuresByMac(const RoutingUpdateReport& report, bool isTx) {
    QHash<QString, QStringList> missed;
    for (const RoutingCommandResult& result : report.results) {
        const RoutingCommand& command = result.command;
        if (result.ok || command.isTx != isTx) continue;
        QString what;
        switch (command.field) {
            case RoutingField::Name:
                what = QStringLiteral("the name \"%1\"")
                           .arg(QString::fromStdString(NameFieldText(command.name.data(), command.name.size())));
                break;
            case RoutingField::GroupId:
                what = (isTx ? QStringLiteral("TX ID %1") : QStringLiteral("TX Connected %1")).arg(command.value);
                break;
            case RoutingField::DeviceId:
                what = (isTx ? QStringLiteral("device id %1") : QStringLiteral("RX ID %1")).arg(command.value);
                break;
        }
        missed[QString::fromStdString(MacText(command.mac.data()))].append(what);
    }
    QHash<QString, QString> failures;
    for (auto it = missed.begin(); it != missed.end(); ++it)
        failures.insert(it.key(), QStringLiteral("Not updated: the device did not take ") +
                                      it.value().join(QStringLiteral(", ")) +
                                      QStringLiteral(" (no answer or refused); press Update to try again"));
    return failures;
}

bool RoutingUpdateRunner::start(const DeviceListModel& txList, const DeviceListModel& rxList) {
    if (running()) return false;
    // Read only: the store's view adapter is the one reading rule for every list.
    std::vector<RoutingRow> txRows = RoutingRowsOf(DeviceListStoreView(const_cast<DeviceListModel&>(txList)));
    std::vector<RoutingRow> rxRows = RoutingRowsOf(DeviceListStoreView(const_cast<DeviceListModel&>(rxList)));
    std::vector<DeviceInfo> txTable = CopyDeviceTable(true);
    std::vector<DeviceInfo> rxTable = CopyDeviceTable(false);
    const int planned = static_cast<int>(PlanRoutingUpdate(txRows, rxRows, txTable, rxTable).size());

    Q_EMIT started(planned);
    m_worker.start([this, recorder = m_recorder, txRows = std::move(txRows), rxRows = std::move(rxRows),
                    txTable = std::move(txTable), rxTable = std::move(rxTable)](UiTask& task) -> UiTaskRunner::Apply {
        RoutingUpdateOptions options;
        options.receiverLocked = ReceiverLocks(recorder);
        options.progress = [this, &task](const RoutingCommandResult&, int sent, int failed) {
            task.post([this, sent, failed] { Q_EMIT progress(sent, failed); });
        };
        const RoutingUpdateReport report = RunRoutingUpdate(txRows, rxRows, txTable, rxTable, options);
        if (recorder) recorder->recordRouting(report);
        return [this, summary = SummaryText(report, txTable, rxTable), ok = report.failed == 0,
                tx = FailuresByMac(report, true), rx = FailuresByMac(report, false)] { finish(summary, ok, tx, rx); };
    });
    return true;
}

void RoutingUpdateRunner::finish(const QString& summary, bool ok, const QHash<QString, QString>& txFailures,
                                 const QHash<QString, QString>& rxFailures) {
    Q_EMIT failuresFound(txFailures, rxFailures);
    Q_EMIT finished(summary, ok);
}

void RoutingUpdateRunner::wait() { m_worker.wait(); }
