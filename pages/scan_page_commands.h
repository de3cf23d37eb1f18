// The scan page's commands on its lists: in-place editing and rename, "Update" on a worker thread
// with progress and an outcome line, "Select Mode" and the two IP setup buttons.
#pragma once
#include <QObject>
#include <QPointer>
#include <QString>

class ListEditor;
class QBoxLayout;
class QProgressBar;
class QPushButton;
class RoutingUpdateRunner;
class ScanPage;
class QComboBox;
class QLabel;

// The scan page's controls that the commands drive.
struct ScanPageControls {
    QPushButton* scan;
    QPushButton* update;
    QPushButton* txSetup;
    QPushButton* rxSetup;
    QProgressBar* progress;  // Update's progress while it runs
    QBoxLayout* layout;      // the outcome line goes at its end
};

class ScanPageCommands : public QObject {
    Q_OBJECT
public:
    static constexpr int IDC_COMBO_LIST_TX = 754;
    static constexpr int IDC_COMBO_LIST_RX = 756;
    static constexpr int IDC_STATIC_UPDATE = 1157;

    ScanPageCommands(ScanPage* page, const ScanPageControls& controls);
    ~ScanPageCommands() override;

    void OnBnClickedUpdate();
    // CBN_CLOSEUP of the mode combo.
    void OnSelectMode();
    void OnBnClickedTxSetup();
    void OnBnClickedRxSetup();
    // Waits for an Update under way (the window is closing).
    void shutdown();

    ListEditor* txEditor() const { return m_txEditor; }
    ListEditor* rxEditor() const { return m_rxEditor; }
    RoutingUpdateRunner* updateRunner() const { return m_runner; }
    QLabel* updateStatus() const { return m_status; }

Q_SIGNALS:
    void updateFinished(const QString& summary, bool ok);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setButtonsEnabled(bool enabled);
    void openSetupIp(int isTx);

    ScanPage* m_page;
    const ScanPageControls m_controls;
    ListEditor* m_txEditor;
    ListEditor* m_rxEditor;
    RoutingUpdateRunner* m_runner;
    QLabel* m_status;
    QPointer<QWidget> m_modePopup;
};
