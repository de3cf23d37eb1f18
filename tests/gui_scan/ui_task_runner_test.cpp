// The window's one task runner: which results reach the UI thread (current jobs only, a stopped
// job's included), that one job runs at a time, and that stop leaves nothing running; and the
// command queue over it, which drops no job's result.
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <atomic>
#include <functional>
#include <latch>
#include <vector>

#include "qt_test_main.h"
#include "ui_task_queue.h"
#include "ui_task_runner.h"

namespace {

bool NoPause(std::chrono::milliseconds, std::stop_token stop) { return !stop.stop_requested(); }

}  // namespace

class UiTaskRunnerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What reaches the UI thread, by what happened to the job before its posts were applied.
    void resultsApplyOnlyWhileTheJobIsCurrent_data() {
        QTest::addColumn<QString>("then");
        QTest::addColumn<QStringList>("applied");
        QTest::newRow("nothing") << "" << QStringList{QStringLiteral("progress"), QStringLiteral("result")};
        QTest::newRow("stop asked") << "requestStop"
                                    << QStringList{QStringLiteral("progress"), QStringLiteral("result")};
        QTest::newRow("cancelled") << "cancel" << QStringList{};
        QTest::newRow("replaced") << "start" << QStringList{QStringLiteral("second")};
    }
    void resultsApplyOnlyWhileTheJobIsCurrent() {
        QFETCH(QString, then);
        QFETCH(QStringList, applied);
        QObject context;
        QStringList seen;
        {
            UiTaskRunner runner(&context);
            runner.start([&](UiTask& task) -> UiTaskRunner::Apply {
                task.post([&] { seen << QStringLiteral("progress"); });
                return [&] { seen << QStringLiteral("result"); };
            });
            runner.wait();  // both are queued; none has run
            QVERIFY(seen.isEmpty());
            QVERIFY(runner.running());
            if (then == QLatin1String("requestStop")) runner.requestStop();
            if (then == QLatin1String("cancel")) runner.cancel();
            if (then == QLatin1String("start"))
                runner.start([&](UiTask&) -> UiTaskRunner::Apply { return [&] { seen << QStringLiteral("second"); }; });
            runner.wait();
            QCoreApplication::processEvents();
            QCOMPARE(seen, applied);
            QVERIFY(!runner.running());
        }
    }

    // A new job, and one started after another runner's, begins only once the earlier ones ended;
    // the earlier ones are asked to stop, and the UI thread does not wait for them.
    void aJobStartsAfterTheOnesItReplaces() {
        QObject context;
        UiTaskRunner poll(&context), task(&context);
        poll.setTick(NoPause);
        std::latch polling(1);
        std::atomic<bool> pollEnded{false}, overlapped{false};
        poll.start([&](UiTask& t) -> UiTaskRunner::Apply {
            polling.count_down();
            while (t.pause(std::chrono::milliseconds(1))) {}
            pollEnded = true;
            return {};
        });
        polling.wait();
        task.startAfter(poll, [&](UiTask&) -> UiTaskRunner::Apply {
            if (!pollEnded) overlapped = true;
            return {};
        });
        task.wait();
        QVERIFY(pollEnded);
        QVERIFY(!overlapped);
        QVERIFY(!poll.running());
    }

    // The injected tick is what a job's pause runs; a stop request ends the pause.
    void pauseRunsTheTickAndStopEndsIt() {
        QObject context;
        UiTaskRunner runner(&context);
        std::atomic<int> ticks{0};
        runner.setTick([&](std::chrono::milliseconds pause, std::stop_token stop) {
            ++ticks;
            return pause == std::chrono::milliseconds(500) && !stop.stop_requested();
        });
        std::atomic<int> pauses{0};
        runner.start([&](UiTask& t) -> UiTaskRunner::Apply {
            while (t.pause(std::chrono::milliseconds(500)) && pauses < 3) ++pauses;
            return {};
        });
        runner.wait();
        QCOMPARE(pauses.load(), 3);
        QCOMPARE(ticks.load(), 4);
        runner.setTick({});  // the real pause, cut short by stop
        runner.start([&](UiTask& t) -> UiTaskRunner::Apply {
            t.pause(std::chrono::hours(1));
            return {};
        });
        runner.stop();
        QVERIFY(!runner.running());
    }
    // The command queue: jobs asked for back to back all apply, in order, each after the one before
    // has applied; a job that uses the link waits for the gate's go (a scan giving way), and the
    // idle hook runs once the last has applied. A stop drops the jobs waiting, and a go that comes
    // after it starts nothing.
    void queuedJobsAllApplyInOrderAfterTheGate() {
        QObject context;
        QStringList seen;
        std::vector<std::function<void()>> gates;
        int idle = 0;
        UiTaskQueue queue(&context);
        queue.setGate([&](std::function<void()> go) {
            seen << QStringLiteral("gate");
            gates.push_back(std::move(go));
        });
        queue.setIdle([&] { ++idle; });
        const auto job = [&](const QString& name) {
            return [&seen, name](UiTask&) -> UiTaskRunner::Apply { return [&seen, name] { seen << name; }; };
        };
        queue.enqueue(job(QStringLiteral("route 1")));
        queue.enqueue(job(QStringLiteral("forget")), false);
        queue.enqueue(job(QStringLiteral("route 2")));
        QCOMPARE(queue.waiting(), size_t{2});
        QCoreApplication::processEvents();
        QCOMPARE(seen, QStringList{QStringLiteral("gate")});  // nothing runs before go
        QCOMPARE(gates.size(), size_t{1});
        gates.back()();
        QTRY_COMPARE(seen.size(), 4);
        QCOMPARE(seen, (QStringList{QStringLiteral("gate"), QStringLiteral("route 1"), QStringLiteral("forget"),
                                    QStringLiteral("gate")}));
        QCOMPARE(idle, 0);
        gates.back()();
        QTRY_COMPARE(idle, 1);
        QCOMPARE(seen.last(), QStringLiteral("route 2"));
        QVERIFY(!queue.busy());

        seen.clear();
        queue.enqueue(job(QStringLiteral("late")));
        queue.enqueue(job(QStringLiteral("dropped")));
        queue.stop();
        QVERIFY(!queue.busy());
        gates.back()();  // the scan gave way after the stop
        QTest::qWait(50);
        QCOMPARE(seen, QStringList{QStringLiteral("gate")});
        QCOMPARE(idle, 1);
    }
};

GUI_TEST_MAIN(UiTaskRunnerTest)
#include "ui_task_runner_test.moc"
