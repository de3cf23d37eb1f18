// Start-up when another program holds the device reply ports: the window says so and does not run
// on without them; when that program is the control service, the message names it. Runs only in a
// private network namespace (scripts/test).
#include <QTemporaryDir>
#include <thread>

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
        // What listens on the service's control port (the sample's apiListen, 127.0.0.1:6107).
        enum class Service { None, Answers, Silent };
        struct Case {
            bool tcp;
            const char* port;
            Service service;
        };
        for (const Case& c : {Case{false, "UDP 9012", Service::None}, Case{true, "TCP 9011", Service::None},
                              Case{true, "TCP 9011", Service::Answers}, Case{false, "UDP 9012", Service::Silent}}) {
            QTemporaryDir dir;
            QVERIFY(dir.isValid());
            qputenv("CORVANE_MODE_STORE", dir.filePath(QStringLiteral("modes.xml")).toLocal8Bit());
            int error = 0;
            const int other =
                c.tcp ? platform::OpenTcpListener(9011, 1, &error) : platform::OpenUdpListener(9012, 0, &error);
            QVERIFY(other != platform::kInvalidSocket);
            int control = platform::kInvalidSocket;
            std::jthread service;
            if (c.service != Service::None) {
                control = platform::OpenTcpListener(6107, 1, &error);
                QVERIFY(control != platform::kInvalidSocket);
                // Answers the first line as the service would; a silent one takes it and says nothing.
                service = std::jthread([control, answers = c.service == Service::Answers] {
                    const int session = platform::AcceptWithin(control, 5000);
                    if (session == platform::kInvalidSocket) return;
                    uint8_t line[64];
                    if (platform::ReadSome(session, line, sizeof line, 5000) > 0 && answers) {
                        static constexpr uint8_t kOk[] = {'o', 'k', '\r', '\n'};
                        platform::SendAll(session, kOk, sizeof kOk);
                    }
                    platform::WaitSocket(session, false, 5000);  // until the window hangs up
                    platform::CloseSocket(session);
                });
            }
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
            if (service.joinable()) service.join();
            if (control != platform::kInvalidSocket) platform::CloseSocket(control);
            QCOMPARE(result, 1);
            const QList<SystemDialogs::ShownMessage> shown = SystemDialogs::takeShownMessages();
            QCOMPARE(shown.size(), 1);
            QVERIFY2(shown[0].text.contains(
                         QStringLiteral("the device reply ports 9011/9012 are in use by another program")),
                     qPrintable(shown[0].text));
            QVERIFY2(shown[0].text.contains(QLatin1String(c.port)), qPrintable(shown[0].text));
            QCOMPARE(shown[0].text.contains(QStringLiteral("the control service corvane-server runs on this PC")),
                     c.service == Service::Answers);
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
