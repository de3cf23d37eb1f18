// A page of the main window's tab sheet. The sheet runs OnInitDialog once, the first time the
// page is shown, and OnSetActive every time the page becomes the current one.
#pragma once
#include <QString>
#include <QWidget>

class PropertyPage : public QWidget {
    Q_OBJECT
public:
    PropertyPage(const QString& caption, QWidget* parent = nullptr) : QWidget(parent), m_caption(caption) {}

    const QString& caption() const { return m_caption; }

    virtual bool OnInitDialog() { return true; }
    virtual bool OnSetActive() { return true; }
    // Ends the page's background work before the transport stops; the page stays usable.
    virtual void shutdown() {}

    // Runs OnInitDialog on the first call, then OnSetActive.
    void activate() {
        if (!m_initialised) {
            m_initialised = true;
            OnInitDialog();
        }
        OnSetActive();
    }
    bool initialised() const { return m_initialised; }

private:
    QString m_caption;
    bool m_initialised = false;
};
