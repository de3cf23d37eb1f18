// Spreadsheet text: CSV as spreadsheet programs write it (UTF-8 with or without a byte order mark,
// comma or semicolon between cells, quoted cells holding separators, quotes and line breaks). The
// parsing itself is libcsv's; this adds the dialect detection and the line numbers.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct CsvRow {
    size_t line = 0;  // the file line the row starts on, from 1
    std::vector<std::string> cells;
};

struct CsvTable {
    char separator = ',';
    std::vector<CsvRow> rows;  // empty lines are not rows
};

// The separator of the first line: a semicolon when it has more of them than commas outside quotes.
char DetectCsvSeparator(std::string_view text);
// False with a reason naming the line when the quoting is broken: a quoted cell that never ends,
// a quote inside a cell that is not quoted, text after a closing quote.
bool ReadCsv(std::string_view text, CsvTable& table, std::string& error);

// One line of cells and its CRLF; a cell is quoted when it holds the separator, a quote, a line
// break, or blanks at either end (which readers would otherwise drop).
std::string CsvLine(const std::vector<std::string>& cells, char separator = ',');

// A spreadsheet runs a cell that starts with '=', '+', '-' or '@' (or a tab or CR before one) as a
// formula. Such a cell gets a leading apostrophe, as spreadsheet-safe exporters write it; so does a
// cell that already starts with apostrophes before one of those, so that reading back is exact.
std::string SpreadsheetSafeCell(std::string_view text);
// Undoes SpreadsheetSafeCell: drops the one apostrophe it added, and nothing else.
std::string_view SpreadsheetCellText(std::string_view cell);
