#include <QApplication>
#include <QTest>

#include "base/services.h"
#include "gui_fixture.h"

int RunListEditingTest(int argc, char** argv);
int RunScanUpdateTest(int argc, char** argv);
int RunSetupIpTest(int argc, char** argv);
int RunModePageTest(int argc, char** argv);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("corvane-control-center"));
    IptvSilenceLog();
    int failed = 0;
    for (auto run : {RunListEditingTest, RunScanUpdateTest, RunSetupIpTest, RunModePageTest})
        failed += run(argc, argv) != 0;
    guimodes::StopNetwork();
    return failed;
}
