// The Fleet tab's filter over FleetModel: the text typed (in name, IP, MAC or number), a kind and
// online or offline; sorts by SortRole so numbers and addresses sort by value.
#pragma once
#include <QSortFilterProxyModel>
#include <QString>
#include <optional>

#include "inventory_types.h"

class FleetFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit FleetFilterModel(QObject* parent = nullptr);

    void setText(const QString& text);
    void setKind(std::optional<DeviceKind> kind);
    void setOnline(std::optional<bool> online);

Q_SIGNALS:
    // Around a new filter: rows leave and come in many ranges; the matrix settles once.
    void bulkChangeStarted();
    void bulkChangeFinished();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    void refilter();

    QString m_text;  // lower-case, trimmed
    std::optional<DeviceKind> m_kind;
    std::optional<bool> m_online;
};
