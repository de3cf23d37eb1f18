#include "mode_store.h"

#include <algorithm>
#include <utility>

MemoryListView::MemoryListView(int columns) : m_columns(std::max(columns, 0)) {}

MemoryListView::MemoryListView(int columns, std::vector<Row> rows)
    : m_columns(std::max(columns, 0)), m_rows(std::move(rows)) {
    for (Row& row : m_rows) {
        row.resize(static_cast<size_t>(m_columns));
    }
}

int MemoryListView::rowCount() const { return static_cast<int>(m_rows.size()); }

int MemoryListView::columnCount() const { return m_columns; }

std::string MemoryListView::cellText(int row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 || column >= m_columns) {
        return {};
    }
    return m_rows[static_cast<size_t>(row)][static_cast<size_t>(column)];
}

void MemoryListView::insertRow(int index, const std::string& column0) {
    const int at = std::clamp(index, 0, rowCount());
    Row row(static_cast<size_t>(m_columns));
    if (!row.empty()) {
        row[0] = column0;
    }
    m_rows.insert(m_rows.begin() + at, std::move(row));
}

void MemoryListView::setCellText(int row, int column, const std::string& text) {
    if (row < 0 || row >= rowCount() || column < 0 || column >= m_columns) {
        return;
    }
    m_rows[static_cast<size_t>(row)][static_cast<size_t>(column)] = text;
}
