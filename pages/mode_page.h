// "Pre edit mode": the device lists of the last scan as a routing preset under a name, edited in
// place as on the scan page, saved to and deleted from the mode store. Sends nothing to devices.
#pragma once
#include <QString>
#include <string>

#include "close_up_combo.h"
#include "device_list.h"
#include "mode_store.h"
#include "property_page.h"

class ListEditor;
class QLabel;
class QPushButton;

class ModePage : public PropertyPage {
    Q_OBJECT
public:
    enum ControlId {
        IDC_STATIC_TX = 1137,
        IDC_STATIC_RX = 1136,
        IDC_LIST_TX = 1133,
        IDC_LIST_RX = 1132,
        IDC_STATIC_MODE_NAME = 1139,
        IDC_BUTTON_SAVE_MODE = 1134,
        IDC_BUTTON_DEL_MODE = 1135,
        IDC_COMBO_MODE = 1094,
        IDC_COMBO_LIST_TX = 1010,
        IDC_COMBO_LIST_RX = 1012,
    };
    static constexpr const char* kNewModeName = "NEW_MODE";

    explicit ModePage(const std::string& modeStorePath, QWidget* parent = nullptr);
    ~ModePage() override;

    bool OnInitDialog() override;
    bool OnSetActive() override;

    void initCListCtrl();
    void setupListColumns();
    // Refills the combo in store order and selects selectName when it is stored.
    void initCmbModeList(const QString& selectName);
    // CBN_CLOSEUP of the mode combo: load the chosen mode into the lists.
    void OnSelectMode();
    void OnBnClickedSaveMode();
    void OnBnClickedDelMode();

    const QString& modeName() const { return m_modeName; }
    ListEditor* txEditor() const { return m_txEditor; }
    ListEditor* rxEditor() const { return m_rxEditor; }

    DeviceListView* m_txList;
    DeviceListView* m_rxList;
    CloseUpComboBox* m_cmbMode;
    ModeStore m_modeStore;

private:
    void buildLayout();
    void showModeName(const QString& name);
    // The lists from the tables, "NEW_MODE", no mode selected.
    void resetToTables();

    QString m_modeName;
    QLabel* m_modeNameLabel;
    QPushButton* m_saveMode;
    QPushButton* m_delMode;
    ListEditor* m_txEditor;
    ListEditor* m_rxEditor;
};
