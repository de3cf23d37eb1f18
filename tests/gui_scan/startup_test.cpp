// Start-up when another program holds the device reply ports: the window says so and does not run
// on without them. Runs only in a private network namespace (scripts/test).
#include <QTemporaryDir>

#include "base/services.h"
#include "control_center_app.h"
#include "message_box.h"
#include "net/platform.h"
#include "netns_guard.h"
#include "qt_test_main.h"

class StartupTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        if (!testsupport::InPrivateNetns())
            QSKIP("opens device ports: run inside a private network namespace (scripts/test)");
        IptvSilenceLog();
    }

    void replyPortHeldByAnotherProgramStopsTheStart() {
        struct Case {
            bool tcp;
            const char* port;
        };
        for (const Case& c : {Case{false, "UDP 9012"}, Case{true, "TCP 9011"}}) {
            QTemporaryDir dir;
            QVERIFY(dir.isValid());
            qputenv("CORVANE_MODE_STORE", dir.filePath(QStringLiteral("modes.xml")).toLocal8Bit());
            int error = 0;
            const int other =
                c.tcp ? platform::OpenTcpListener(9011, 1, &error) : platform::OpenUdpListener(9012, 0, &error);
            QVERIFY(other != platform::kInvalidSocket);
            SystemDialogs::clearAnswers();
            SystemDialogs::takeShownMessages();
            SystemDialogs::answerNextMessage(QMessageBox::Ok);
            int result = -1;
            {
                ControlCenterApp app;
                result = app.InitInstance({QStringLiteral("corvane-control-center"), QStringLiteral("--config"),
                                           QStringLiteral(CORVANE_SOURCE_DIR "/config/corvane.conf.sample"),
                                           QStringLiteral("--local-ip"), QStringLiteral("127.0.0.1"),
                                           QStringLiteral("--mask"), QStringLiteral("255.0.0.0")});
            }
            platform::CloseSocket(other);
            QCOMPARE(result, 1);
            const QList<SystemDialogs::ShownMessage> shown = SystemDialogs::takeShownMessages();
            QCOMPARE(shown.size(), 1);
            QVERIFY2(shown[0].text.contains(
                         QStringLiteral("the device reply ports 9011/9012 are in use by another program")),
                     qPrintable(shown[0].text));
            QVERIFY2(shown[0].text.contains(QLatin1String(c.port)), qPrintable(shown[0].text));
            // Neither port was kept.
            const int tcp = platform::OpenTcpListener(9011, 1, &error);
            const int udp = platform::OpenUdpListener(9012, 0, &error);
            QVERIFY(tcp != platform::kInvalidSocket && udp != platform::kInvalidSocket);
            platform::CloseSocket(tcp);
            platform::CloseSocket(udp);
        }
    }
};

GUI_TEST_MAIN(StartupTest)
#include "startup_test.moc"
