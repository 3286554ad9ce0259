/*
 * Creates the Qt application and the main window, and runs the event loop until it ends with the
 * exit status.
 */
#include "app.h"

#include <QApplication>

namespace velmora {

VelmoraApp::VelmoraApp(QWidget* parent) : QWidget(parent) {}

int run() {
    // QApplication keeps references to argc and argv, so both are declared first and outlive it.
    int argc = 1;
    char name[] = "velmora";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    VelmoraApp window;
    window.show();
    return application.exec();
}

} // namespace velmora
