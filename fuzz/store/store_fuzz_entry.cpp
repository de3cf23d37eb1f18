#include "store_fuzz_entry.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/services.h"
#include "mode_store.h"

namespace fs = std::filesystem;

namespace {

// One scratch folder per process, emptied for each input and removed at exit.
class ScratchFolder {
public:
    ScratchFolder() {
        IptvSilenceLog();
        std::string pattern = (fs::temp_directory_path() / "corvane-store-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        m_path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

int StoreFuzzOneInput(const uint8_t* data, size_t size) {
    static const ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    for (const auto& entry : fs::directory_iterator(folder)) {
        fs::remove_all(entry.path());
    }
    const fs::path path = folder / "XMLTEST.XML";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    const ModeStore store(path.string());
    std::vector<std::string> names;
    const StoreStatus listed = store.readXmlModeNames(names);
    const std::string name = names.empty() ? "Lobby" : names.front();

    MemoryListView tx;
    MemoryListView rx(3);
    store.readXmlModeNode(name, tx, rx);
    store.removeXmlModeNode(name);

    // Whatever was there, an add that succeeds leaves a readable file ending with the new mode.
    if (store.addXmlModeNode(name, tx, rx) == StoreStatus::Ok) {
        std::vector<std::string> after;
        Check(store.readXmlModeNames(after) == StoreStatus::Ok);
        Check(!after.empty() && after.back() == name);
        MemoryListView txBack;
        MemoryListView rxBack(3);
        Check(store.replaceXmlModeNode(name, txBack, rxBack) == StoreStatus::Ok);
    }
    (void)listed;
    return 0;
}
