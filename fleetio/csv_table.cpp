#include "csv_table.h"

#include <csv.h>

#include <memory>

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

struct Collector {
    CsvTable* table = nullptr;
    std::vector<std::string> cells;
    size_t line = 0;        // the line being fed
    size_t rowStart = 0;    // where the row in progress began; 0: none
    bool rowEnded = false;  // a row ended during the line being fed
};

void OnCell(void* data, size_t size, void* context) {
    auto* c = static_cast<Collector*>(context);
    c->cells.emplace_back(data ? static_cast<const char*>(data) : "", data ? size : 0);
}

void OnRow(int, void* context) {
    auto* c = static_cast<Collector*>(context);
    c->table->rows.push_back({c->rowStart ? c->rowStart : c->line, std::move(c->cells)});
    c->cells.clear();
    c->rowStart = 0;
    c->rowEnded = true;
}

bool Blank(std::string_view line) { return line.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

char DetectCsvSeparator(std::string_view text) {
    if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    size_t commas = 0, semicolons = 0;
    bool quoted = false;
    for (const char ch : text) {
        if (ch == '"') quoted = !quoted;
        if (quoted) continue;
        if (ch == '\n') break;
        commas += ch == ',';
        semicolons += ch == ';';
    }
    return semicolons > commas ? ';' : ',';
}

bool ReadCsv(std::string_view text, CsvTable& table, std::string& error) {
    if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    CsvTable parsed;
    parsed.separator = DetectCsvSeparator(text);
    csv_parser parser{};
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_APPEND_NULL) != 0) {
        error = "out of memory";
        return false;
    }
    const std::unique_ptr<csv_parser, void (*)(csv_parser*)> owner(&parser, csv_free);
    csv_set_delim(&parser, static_cast<unsigned char>(parsed.separator));
    Collector collector;
    collector.table = &parsed;
    // Fed a line at a time so that each row knows the line it starts on; a quoted line break
    // carries the row over to the next line.
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string_view line = text.substr(at, end == std::string_view::npos ? text.size() - at : end + 1 - at);
        ++collector.line;
        collector.rowEnded = false;
        const bool inRow = collector.rowStart != 0;
        if (!inRow && !Blank(line)) collector.rowStart = collector.line;
        if (csv_parse(&parser, line.data(), line.size(), OnCell, OnRow, &collector) != line.size()) {
            error = "line " + std::to_string(collector.line) +
                    (csv_error(&parser) == CSV_EPARSE ? ": a quote inside a cell that is not quoted, or text after "
                                                        "a closing quote"
                                                      : std::string(": ") + csv_strerror(csv_error(&parser)));
            return false;
        }
        // A line that ended its row and began none: the next non-blank line starts the next row.
        if (collector.rowEnded && collector.cells.empty()) collector.rowStart = 0;
        at += line.size();
    }
    const size_t started = collector.rowStart;
    if (csv_fini(&parser, OnCell, OnRow, &collector) != 0) {
        error = "line " + std::to_string(started) + ": a quoted cell never ends";
        return false;
    }
    table = std::move(parsed);
    return true;
}

std::string CsvLine(const std::vector<std::string>& cells, char separator) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) line += separator;
        const std::string& cell = cells[i];
        const bool quote = cell.find_first_of(std::string("\"\r\n") + separator) != std::string::npos ||
                           (!cell.empty() &&
                            (cell.front() == ' ' || cell.back() == ' ' || cell.front() == '\t' || cell.back() == '\t'));
        if (!quote) {
            line += cell;
            continue;
        }
        line += '"';
        for (const char ch : cell) {
            if (ch == '"') line += '"';
            line += ch;
        }
        line += '"';
    }
    return line + "\r\n";
}

namespace {

bool StartsFormula(std::string_view text) {
    const size_t first = text.find_first_not_of('\'');
    return first != std::string_view::npos && std::string_view("=+-@\t\r").find(text[first]) != std::string_view::npos;
}

}  // namespace

std::string SpreadsheetSafeCell(std::string_view text) {
    return StartsFormula(text) ? "'" + std::string(text) : std::string(text);
}

std::string_view SpreadsheetCellText(std::string_view cell) {
    return cell.starts_with('\'') && StartsFormula(cell) ? cell.substr(1) : cell;
}
