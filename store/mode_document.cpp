#include "mode_document.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <sstream>

namespace {

// Cell columns 0..3 in the order the attributes are written; "id" first because it creates the row.
constexpr std::array<const char*, 4> kNodeAttributes = {"id", "name", "chanel", "mac"};

// Comments are kept so a hand-edited file survives being rewritten.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_comments;

std::string_view BaseName(const pugi::xml_node& node) {
    const std::string_view name = node.name();
    const size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node AppendPart(pugi::xml_node mode, const char* partName, const ModeListView& list) {
    pugi::xml_node part = mode.append_child(partName);
    const int columns = std::min(list.columnCount(), static_cast<int>(kNodeAttributes.size()));
    const int rows = list.rowCount();
    for (int row = 0; row < rows; ++row) {
        pugi::xml_node node = part.append_child("NODE");
        for (int column = 0; column < columns; ++column) {
            const std::string text = list.cellText(row, column);
            node.append_attribute(kNodeAttributes[static_cast<size_t>(column)]).set_value(text.c_str());
        }
    }
    return part;
}

int ColumnOf(std::string_view attributeName) {
    for (size_t column = 0; column < kNodeAttributes.size(); ++column) {
        if (attributeName == kNodeAttributes[column]) {
            return static_cast<int>(column);
        }
    }
    return -1;
}

// Child i of the part becomes row i once its "id" is seen; cells named before that land on whatever
// row i is at that moment, if any.
void LoadPartRows(const pugi::xml_node& part, ModeListView& list) {
    int index = 0;
    for (const pugi::xml_node& child : part.children()) {
        int row = index;
        for (const pugi::xml_attribute& attribute : child.attributes()) {
            const int column = ColumnOf(attribute.name());
            if (column == 0) {
                row = std::min(index, list.rowCount());
                list.insertRow(row, attribute.value());
            } else if (column > 0 && row < list.rowCount() && column < list.columnCount()) {
                list.setCellText(row, column, attribute.value());
            }
        }
        ++index;
    }
}

}  // namespace

bool ParseModeDocument(std::string_view text, pugi::xml_document& document) {
    const pugi::xml_parse_result result =
        document.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_auto);
    return result && document.document_element();
}

void StartModeDocument(pugi::xml_document& document) {
    document.reset();
    document.append_child("ROOT").append_attribute("ID").set_value("12345");
}

std::string SerialiseModeDocument(const pugi::xml_document& document) {
    std::ostringstream out;
    document.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return std::move(out).str();
}

void AppendModeNames(const pugi::xml_node& root, std::vector<std::string>& names) {
    for (const pugi::xml_node& child : root.children()) {
        for (const pugi::xml_attribute& attribute : child.attributes()) {
            names.emplace_back(attribute.value());
        }
    }
}

pugi::xml_node FindMode(const pugi::xml_node& root, const std::string& name) {
    for (const pugi::xml_node& child : root.children()) {
        for (const pugi::xml_attribute& attribute : child.attributes()) {
            if (name == attribute.value()) {
                return child;
            }
        }
    }
    return {};
}

void AppendMode(pugi::xml_node root, const std::string& name, const ModeListView& tx, const ModeListView& rx) {
    pugi::xml_node mode = root.append_child("MODE");
    mode.append_attribute("NAME").set_value(name.c_str());
    AppendPart(mode, "TX", tx);
    AppendPart(mode, "RX", rx);
}

void LoadModeRows(const pugi::xml_node& mode, ModeListView& tx, ModeListView& rx) {
    pugi::xml_node txPart;
    pugi::xml_node rxPart;
    for (const pugi::xml_node& child : mode.children()) {
        const std::string_view base = BaseName(child);
        if (base == "TX") {
            txPart = child;
        } else if (base == "RX") {
            rxPart = child;
        }
    }
    LoadPartRows(txPart, tx);
    LoadPartRows(rxPart, rx);
}
