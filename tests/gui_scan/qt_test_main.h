// A Qt Test main that runs on the offscreen platform unless told otherwise.
#pragma once
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#define GUI_TEST_MAIN(TestClass)                                                                             \
    int main(int argc, char** argv) {                                                                        \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");         \
        QTemporaryDir runtime;                                                                               \
        if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.isValid()) {                           \
            QFile::setPermissions(runtime.path(),                                                            \
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner); \
            qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());                                        \
        }                                                                                                    \
        QApplication app(argc, argv);                                                                        \
        TestClass test;                                                                                      \
        return QTest::qExec(&test, argc, argv);                                                              \
    }
