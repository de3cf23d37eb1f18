#include "main_window.h"

#include <QKeyEvent>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app_icon.h"
#include "property_page.h"

MainWindow::MainWindow(const QString& caption, QWidget* parent) : ModalDialog(parent), m_tabs(new QTabWidget(this)) {
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(caption);
    setWindowIcon(AppIcon());
    setSizeGripEnabled(true);
    m_tabs->setDocumentMode(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(m_tabs);
    resize(1100, 700);
    connect(m_tabs, &QTabWidget::currentChanged, this, &MainWindow::onCurrentChanged);
}

MainWindow::~MainWindow() {
    for (PropertyPage* page : m_pages) page->setParent(nullptr);
}

void MainWindow::AddPage(PropertyPage* page) {
    m_pages.append(page);
    const QSignalBlocker quiet(m_tabs);  // pages become active only once the sheet runs
    m_tabs->addTab(page, page->windowIcon(), page->caption());
}

PropertyPage* MainWindow::activePage() const { return m_pages.value(m_tabs->currentIndex()); }

void MainWindow::setActivePage(int index) { m_tabs->setCurrentIndex(index); }

void MainWindow::setCornerCommand(PropertyPage* page, const QString& text, std::function<void()> command) {
    if (!m_corner) {
        m_corner = new QToolButton(m_tabs);
        m_corner->setObjectName(QStringLiteral("cornerCommand"));
        m_corner->setAutoRaise(true);
        m_corner->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_corner->setIcon(AppIcon());
        m_tabs->setCornerWidget(m_corner, Qt::TopRightCorner);
    }
    m_corner->setText(text);
    m_cornerPage = page;
    disconnect(m_corner, &QToolButton::clicked, nullptr, nullptr);
    connect(m_corner, &QToolButton::clicked, this, [command = std::move(command)] { command(); });
    m_corner->setVisible(activePage() == page);
}

void MainWindow::OnInitDialog() {
    if (PropertyPage* page = activePage()) page->activate();
    if (m_corner) m_corner->setVisible(activePage() == m_cornerPage);
}

void MainWindow::showSheet() {
    OnInitDialog();
    show();
}

void MainWindow::onCurrentChanged(int index) {
    if (PropertyPage* page = m_pages.value(index)) page->activate();
    if (m_corner) m_corner->setVisible(m_pages.value(index) == m_cornerPage);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    // The sheet has no Cancel button: only the close box ends it.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    ModalDialog::keyPressEvent(event);
}
