#include "site_change_view.h"

#include <QBrush>
#include <QHeaderView>

#include "window_wording.h"

namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }

void MarkFailed(QTreeWidgetItem* item, bool failed) { item->setForeground(1, failed ? QBrush(Qt::red) : QBrush()); }

}  // namespace

SiteChangeView::SiteChangeView(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(2);
    setHeaderLabels({QStringLiteral("Device"), QStringLiteral("State")});
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    setRootIsDecorated(true);
    setUniformRowHeights(true);
}

int SiteChangeView::addDevice(const QString& heading, const RestorePlan& plan, const QString& state) {
    auto* item = new QTreeWidgetItem(this, {heading, state});
    for (const FieldChange& change : plan.changes)
        new QTreeWidgetItem(item, {Text(FieldChangeText(change)) +
                                   (change.key == "ip" ? QStringLiteral(" (then a reboot)") : QString())});
    for (const std::string& note : plan.notes) new QTreeWidgetItem(item, {QStringLiteral("note: ") + Text(note)});
    item->setExpanded(true);
    return indexOfTopLevelItem(item);
}

int SiteChangeView::addProblem(const QString& heading, const QString& problem) {
    // The state column is narrow: the reason goes whole on a line of its own.
    const QString reason = Sentence(problem);
    auto* item = new QTreeWidgetItem(this, {heading, QStringLiteral("cannot be sent")});
    item->setToolTip(0, reason);
    item->setToolTip(1, reason);
    MarkFailed(item, true);
    auto* line = new QTreeWidgetItem(item, {reason});
    line->setToolTip(0, reason);
    line->setForeground(0, QBrush(Qt::red));
    item->setExpanded(true);
    return indexOfTopLevelItem(item);
}

int SiteChangeView::addLine(const QString& text, const QString& state) {
    return indexOfTopLevelItem(new QTreeWidgetItem(this, {text, state}));
}

void SiteChangeView::setState(int row, const QString& state, bool failed) {
    QTreeWidgetItem* item = topLevelItem(row);
    if (!item) return;
    item->setText(1, state);
    MarkFailed(item, failed);
}

void SiteChangeView::setOutcome(int row, const RestoreReport& report) {
    QTreeWidgetItem* item = topLevelItem(row);
    if (!item) return;
    const auto add = [item](const std::string& command, const QString& state, bool failed) {
        auto* line = new QTreeWidgetItem(item, {CommandWords(command), state});
        MarkFailed(line, failed);
    };
    for (const std::string& name : report.sent) add(name, QStringLiteral("ok"), false);
    for (const std::string& name : report.failed) add(name, QStringLiteral("FAILED"), true);
    for (const std::string& step : report.notSent)
        add(step, QStringLiteral("not sent (an earlier change failed)"), true);
}

QStringList SiteChangeView::lines() const {
    QStringList out;
    const auto line = [](const QTreeWidgetItem* item, const QString& indent) {
        const QString state = item->text(1);
        return indent + item->text(0) + (state.isEmpty() ? QString() : QStringLiteral(" | ") + state);
    };
    for (int row = 0; row < topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = topLevelItem(row);
        out << line(item, {});
        for (int child = 0; child < item->childCount(); ++child) out << line(item->child(child), QStringLiteral("  "));
    }
    return out;
}
