// The mode store: named routing presets kept in one XML file.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// What the store needs of a device list. The GUI adapts its list widgets to this; the CLI and the
// tests use MemoryListView. Rows and columns count from 0; strings are UTF-8.
class ModeListView {
public:
    virtual ~ModeListView() = default;
    virtual int rowCount() const = 0;
    virtual int columnCount() const = 0;  // from the list's header
    virtual std::string cellText(int row, int column) const = 0;
    // index is in [0, rowCount()]; the other cells of the new row start empty.
    virtual void insertRow(int index, const std::string& column0) = 0;
    // row < rowCount(), column < columnCount().
    virtual void setCellText(int row, int column, const std::string& text) = 0;
};

// A plain in-memory table. Out-of-range indices are ignored (insertRow clamps).
class MemoryListView final : public ModeListView {
public:
    using Row = std::vector<std::string>;

    explicit MemoryListView(int columns = 4);
    MemoryListView(int columns, std::vector<Row> rows);  // each row is cut or padded to `columns`

    int rowCount() const override;
    int columnCount() const override;
    std::string cellText(int row, int column) const override;
    void insertRow(int index, const std::string& column0) override;
    void setCellText(int row, int column, const std::string& text) override;

    const std::vector<Row>& rows() const { return m_rows; }
    void clear() { m_rows.clear(); }

private:
    int m_columns;
    std::vector<Row> m_rows;
};

// Outcome of a store operation, besides what it fills.
enum class StoreStatus {
    Ok,
    NotLoaded,   // the file is missing or does not parse; nothing was read or changed
    NotFound,    // no mode has that name (a remove still rewrote the file unchanged)
    SaveFailed,  // the file could not be written; its previous content is still in place
    Busy,        // another program kept the store locked (kStoreLockTimeoutMs); nothing was changed
    BadName,     // the name is empty or holds a control character (IsModeName); nothing was changed
};

// How long a change waits for another program's change to the same store to end.
constexpr int kStoreLockTimeoutMs = 5000;

const char* StoreStatusText(StoreStatus status);

// A name a mode can be stored under: not empty, and no control character, so that a list of names
// stays one name a line wherever it is shown.
bool IsModeName(std::string_view name);

// Every operation loads the whole file and, when it changes something, writes the whole file again
// (atomically: a failed write leaves the previous file in place). No state is kept between calls.
// A change holds an advisory lock ("<file>.lock") from its read to its write, so programs saving at
// once each keep their changes. A symbolic link at the path is written through to its target.
// A file that exists but does not parse is moved aside ("<path>.corrupt-<UTC time>") before an add
// or a replace starts a new one.
class ModeStore {
public:
    explicit ModeStore(std::string path);  // Settings::modeStorePath
    virtual ~ModeStore();

    // Appends the text of every attribute of every child of "ROOT", in document order: one name per
    // mode. The array is not cleared first.
    StoreStatus readXmlModeNames(std::vector<std::string>& names) const;
    // Appends a new "MODE" built from both lists; a name already stored is added again.
    StoreStatus addXmlModeNode(const std::string& name, const ModeListView& tx, const ModeListView& rx) const;
    // Removes the first mode with that name (exact comparison). Rewrites the file even when none matched.
    StoreStatus removeXmlModeNode(const std::string& name) const;
    // Adds the rows of the first mode with that name to the lists; they are not cleared first.
    StoreStatus readXmlModeNode(const std::string& name, ModeListView& tx, ModeListView& rx) const;
    // Removes the first mode with that name and appends the new one in a single write, so the old
    // mode survives if the write fails. Same result as remove followed by add.
    StoreStatus replaceXmlModeNode(const std::string& name, const ModeListView& tx, const ModeListView& rx) const;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};
