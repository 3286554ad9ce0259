// Prints the folders the program works out from wherever this executable sits, so the packaging
// test can place it beside an installed velmora and see what velmora itself would find.
#include "config.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    const QCoreApplication application(argc, argv);
    QTextStream out(stdout);
    out << "app_root=" << velmora::app_root() << '\n'
        << "install_dir=" << velmora::install_dir() << '\n'
        << "ffmpeg_exe=" << velmora::ffmpeg_exe() << '\n';
    return 0;
}
