// The mode file's tree: pure functions on a parsed document, no file access.
#pragma once
#include <pugixml.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "mode_store.h"

// False when the text is not a well-formed document with an element.
bool ParseModeDocument(std::string_view text, pugi::xml_document& document);
// A new document: "ROOT" with "ID" = "12345" and no modes.
void StartModeDocument(pugi::xml_document& document);
// The file's bytes: UTF-8, no declaration, nothing between elements.
std::string SerialiseModeDocument(const pugi::xml_document& document);

void AppendModeNames(const pugi::xml_node& root, std::vector<std::string>& names);
// The first child of root having an attribute whose text equals name; empty when none.
pugi::xml_node FindMode(const pugi::xml_node& root, const std::string& name);
void AppendMode(pugi::xml_node root, const std::string& name, const ModeListView& tx, const ModeListView& rx);
void LoadModeRows(const pugi::xml_node& mode, ModeListView& tx, ModeListView& rx);
