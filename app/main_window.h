// The main window: a tab sheet of property pages and nothing else. Its close box ends the modal
// run with 2 (Cancel).
#pragma once
#include <QList>
#include <functional>

#include "modal_dialog.h"

class PropertyPage;
class QTabWidget;
class QToolButton;

class MainWindow : public ModalDialog {
    Q_OBJECT
public:
    explicit MainWindow(const QString& caption, QWidget* parent = nullptr);
    // The pages belong to whoever added them; they outlive the sheet.
    ~MainWindow() override;

    void AddPage(PropertyPage* page);
    int pageCount() const { return static_cast<int>(m_pages.size()); }
    PropertyPage* page(int index) const { return m_pages.value(index); }
    PropertyPage* activePage() const;
    void setActivePage(int index);
    QTabWidget* tabWidget() const { return m_tabs; }

    // A button in the tab row's corner that stands in for a page's system-menu entry; shown only
    // while `page` is the active one.
    void setCornerCommand(PropertyPage* page, const QString& text, std::function<void()> command);
    QToolButton* cornerButton() const { return m_corner; }

    // Shows the sheet without a modal run (tests and tools that drive the window themselves).
    void showSheet();

protected:
    void OnInitDialog() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void onCurrentChanged(int index);

    QTabWidget* m_tabs;
    QList<PropertyPage*> m_pages;
    QToolButton* m_corner = nullptr;
    PropertyPage* m_cornerPage = nullptr;
};
