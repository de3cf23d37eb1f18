#include "mode_store.h"

#include <memory>
#include <utility>

#include "base/services.h"
#include "mode_document.h"
#include "protocol/text_escape.h"
#include "store_file.h"

namespace {

// The spelling is the store's established diagnostic; keep it.
void LogLoadFailure() { IptvLog("XMLTEST faild!!"); }

bool LoadExisting(const std::string& path, pugi::xml_document& document) {
    std::string content;
    if (ReadWholeFile(path, content) != ReadOutcome::Read || !ParseModeDocument(content, document)) {
        LogLoadFailure();
        return false;
    }
    return true;
}

// A document to add to: the stored one, or a new one when there is none. A file that is there but
// does not parse must not be overwritten: setAside tells the caller to move it away just before
// writing. False when the path holds something the store must not replace (a folder, say).
bool LoadForChange(const std::string& path, pugi::xml_document& document, bool& setAside) {
    setAside = false;
    std::string content;
    const ReadOutcome outcome = ReadWholeFile(path, content);
    if (outcome == ReadOutcome::Read && ParseModeDocument(content, document)) {
        return true;
    }
    LogLoadFailure();
    if (outcome == ReadOutcome::Unreadable) {
        IptvLog("mode store %s is not a readable file; left as it is\n", path.c_str());
        return false;
    }
    setAside = outcome == ReadOutcome::Read;
    StartModeDocument(document);
    return true;
}

StoreStatus Save(const std::string& path, const pugi::xml_document& document) {
    std::string error;
    if (!WriteFileAtomically(path, SerialiseModeDocument(document), error)) {
        IptvLog("mode store not saved: %s\n", error.c_str());
        return StoreStatus::SaveFailed;
    }
    return StoreStatus::Ok;
}

// Writes a document built by LoadForChange, first moving an unparsable file out of the way.
StoreStatus SaveChange(const std::string& path, const pugi::xml_document& document, bool setAside) {
    std::string aside;
    if (setAside) {
        std::string error;
        aside = MoveFileAside(path, error);
        if (aside.empty()) {
            IptvLog("mode store not saved: %s\n", error.c_str());
            return StoreStatus::SaveFailed;
        }
        IptvLog("mode store %s did not parse; kept as %s\n", path.c_str(), aside.c_str());
    }
    const StoreStatus status = Save(path, document);
    if (status != StoreStatus::Ok && !aside.empty() && MoveFileBack(aside, path)) {
        IptvLog("mode store %s restored\n", path.c_str());
    }
    return status;
}

// Held from the read to the write of a change. Null (logged, with the status to report) when another
// program keeps it or the lock file cannot be made, which the write would fail at too.
std::unique_ptr<StoreLock> LockForChange(const std::string& path, StoreStatus& failure) {
    std::string error;
    auto lock = std::make_unique<StoreLock>(path, kStoreLockTimeoutMs, error);
    if (lock->held()) {
        return lock;
    }
    IptvLog("mode store not changed: %s\n", error.c_str());
    failure = lock->busy() ? StoreStatus::Busy : StoreStatus::SaveFailed;
    return nullptr;
}

}  // namespace

const char* StoreStatusText(StoreStatus status) {
    switch (status) {
        case StoreStatus::Ok: return "ok";
        case StoreStatus::NotLoaded: return "mode file missing or not parseable";
        case StoreStatus::NotFound: return "no mode of that name";
        case StoreStatus::SaveFailed: return "mode file could not be written";
        case StoreStatus::Busy: return "mode file is being changed by another program; try again";
        case StoreStatus::BadName: return "a mode name cannot be empty or hold a control character";
    }
    return "unknown";
}

bool IsModeName(std::string_view name) { return !name.empty() && !HasControlCharacters(name); }

ModeStore::ModeStore(std::string path) : m_path(std::move(path)) {}

ModeStore::~ModeStore() = default;

StoreStatus ModeStore::readXmlModeNames(std::vector<std::string>& names) const {
    pugi::xml_document document;
    if (!LoadExisting(m_path, document)) {
        return StoreStatus::NotLoaded;
    }
    AppendModeNames(document.document_element(), names);
    return StoreStatus::Ok;
}

StoreStatus ModeStore::addXmlModeNode(const std::string& name, const ModeListView& tx, const ModeListView& rx) const {
    if (!IsModeName(name)) {
        return StoreStatus::BadName;
    }
    const std::string path = ResolveLinks(m_path);
    StoreStatus failure = StoreStatus::Ok;
    const std::unique_ptr<StoreLock> lock = LockForChange(path, failure);
    if (!lock) {
        return failure;
    }
    pugi::xml_document document;
    bool setAside = false;
    if (!LoadForChange(path, document, setAside)) {
        return StoreStatus::SaveFailed;
    }
    AppendMode(document.document_element(), name, tx, rx);
    return SaveChange(path, document, setAside);
}

StoreStatus ModeStore::removeXmlModeNode(const std::string& name) const {
    IptvLog("removeXmlModeNode\n");
    const std::string path = ResolveLinks(m_path);
    StoreStatus failure = StoreStatus::Ok;
    const std::unique_ptr<StoreLock> lock = LockForChange(path, failure);
    if (!lock) {
        return failure;
    }
    pugi::xml_document document;
    if (!LoadExisting(path, document)) {
        return StoreStatus::NotLoaded;
    }
    const pugi::xml_node mode = FindMode(document.document_element(), name);
    const bool found = mode;
    if (found) {
        mode.parent().remove_child(mode);
    }
    const StoreStatus saved = Save(path, document);
    return saved == StoreStatus::Ok && !found ? StoreStatus::NotFound : saved;
}

StoreStatus ModeStore::readXmlModeNode(const std::string& name, ModeListView& tx, ModeListView& rx) const {
    pugi::xml_document document;
    if (!LoadExisting(m_path, document)) {
        return StoreStatus::NotLoaded;
    }
    const pugi::xml_node mode = FindMode(document.document_element(), name);
    if (!mode) {
        return StoreStatus::NotFound;
    }
    LoadModeRows(mode, tx, rx);
    return StoreStatus::Ok;
}

StoreStatus ModeStore::replaceXmlModeNode(const std::string& name, const ModeListView& tx,
                                          const ModeListView& rx) const {
    if (!IsModeName(name)) {
        return StoreStatus::BadName;
    }
    const std::string path = ResolveLinks(m_path);
    StoreStatus failure = StoreStatus::Ok;
    const std::unique_ptr<StoreLock> lock = LockForChange(path, failure);
    if (!lock) {
        return failure;
    }
    pugi::xml_document document;
    bool setAside = false;
    if (!LoadForChange(path, document, setAside)) {
        return StoreStatus::SaveFailed;
    }
    pugi::xml_node root = document.document_element();
    if (const pugi::xml_node old = FindMode(root, name)) {
        root.remove_child(old);
    }
    AppendMode(root, name, tx, rx);
    return SaveChange(path, document, setAside);
}
