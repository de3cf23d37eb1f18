#include <QApplication>

#include "app_icon.h"
#include "tessaline_app.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("corvane-control-center"));
    QApplication::setWindowIcon(AppIcon());
    CTessalineApp theApp;
    return theApp.InitInstance(QApplication::arguments());
}
