// From process start to the first painted main window, then exit.
//
//   bench_startup velmora   the program's own start-up, as run() does it: application, VelmoraApp
//   bench_startup empty     the baseline: an empty widget of the main window's initial size

#include "app.h"
#include "first_paint.h"

#include <QApplication>
#include <QTextStream>

#include <memory>

namespace {

std::unique_ptr<QWidget> build_window(const QString& mode) {
    if (mode == QLatin1String("velmora"))
        return std::make_unique<velmora::VelmoraApp>(); // applies the theme itself, as in run()
    if (mode == QLatin1String("empty")) {
        auto window = std::make_unique<QWidget>();
        window->resize(velmora::VelmoraApp::INITIAL_SIZE);
        return window;
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const std::unique_ptr<QWidget> window = build_window(application.arguments().value(1));
    if (!window) {
        QTextStream(stderr) << "usage: bench_startup velmora|empty\n";
        return 2;
    }
    new AfterFirstPaint(window.get(), &QCoreApplication::quit);
    window->show();
    return application.exec();
}
