#include "list_view.h"

#include "jobs/routing_update.h"

MemoryListView ListViewOf(const std::vector<DeviceInfo>& table) {
    std::vector<MemoryListView::Row> rows;
    for (const DeviceInfo& e : table) {
        const RoutingRow r = RoutingRowFor(e);
        rows.push_back({r.deviceId, r.name, r.groupId, r.mac});
    }
    return MemoryListView(4, std::move(rows));
}
