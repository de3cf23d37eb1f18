// The main window: a tab sheet of property pages and nothing else. Its close box ends the modal
// run with 2 (Cancel).
#pragma once
#include <QList>
#include <functional>

#include "modal_dialog.h"

class CPropertyPage;
class QTabWidget;
class QToolButton;

class CMyPropertySheet : public ModalDialog {
    Q_OBJECT
public:
    explicit CMyPropertySheet(const QString& caption, QWidget* parent = nullptr);
    // The pages belong to whoever added them; they outlive the sheet.
    ~CMyPropertySheet() override;

    void AddPage(CPropertyPage* page);
    int pageCount() const { return static_cast<int>(m_pages.size()); }
    CPropertyPage* page(int index) const { return m_pages.value(index); }
    CPropertyPage* activePage() const;
    void setActivePage(int index);
    QTabWidget* tabWidget() const { return m_tabs; }

    // A button in the tab row's corner that stands in for a page's system-menu entry; shown only
    // while `page` is the active one.
    void setCornerCommand(CPropertyPage* page, const QString& text, std::function<void()> command);
    QToolButton* cornerButton() const { return m_corner; }

    // Shows the sheet without a modal run (tests and tools that drive the window themselves).
    void showSheet();

protected:
    void OnInitDialog() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void onCurrentChanged(int index);

    QTabWidget* m_tabs;
    QList<CPropertyPage*> m_pages;
    QToolButton* m_corner = nullptr;
    CPropertyPage* m_cornerPage = nullptr;
};
