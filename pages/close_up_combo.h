// A drop-down list that reports when its list closes, chosen or not. Qt selects the clicked entry
// only after hiding the popup, so the notice is queued behind the selection. Qt also "hides" the
// popup when the combo is hidden or disabled; only a list that was open counts.
#pragma once
#include <QAbstractItemView>
#include <QComboBox>

class CloseUpComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;

    bool popupOpen() const {
        const QWidget* popup = view() ? view()->window() : nullptr;
        return popup && popup != window() && popup->isVisible();
    }

    void hidePopup() override {
        const bool wasOpen = popupOpen();
        QComboBox::hidePopup();
        if (wasOpen)
            QMetaObject::invokeMethod(
                this, [this] { Q_EMIT closedUp(); }, Qt::QueuedConnection);
    }

Q_SIGNALS:
    void closedUp();
};
