#include "routing_rows.h"

namespace {
constexpr int kRowColumns = 4;
}  // namespace

std::vector<RoutingRow> RoutingRowsOf(const ModeListView& view) {
    std::vector<RoutingRow> rows;
    if (view.columnCount() < kRowColumns) return rows;
    rows.reserve(static_cast<size_t>(view.rowCount()));
    for (int row = 0; row < view.rowCount(); ++row)
        rows.push_back({view.cellText(row, 0), view.cellText(row, 1), view.cellText(row, 2), view.cellText(row, 3)});
    return rows;
}
