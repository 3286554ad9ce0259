// Builds the Debian package from this build folder, unpacks it into a scratch root and checks what
// a user would get: the control data, the files, the desktop integration, and a program that
// starts and finds its assets from where the package puts it.
#include "files.h"
#include "patience.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

using velmora::testing::PATIENCE_MS;
using velmora::testing::read_file;
using velmora::testing::write_file;

namespace {

// Packs the build once, then inspects the result from several sides. initTestCase leaves two
// things for the later slots: the archive, which is queried through dpkg-deb for control fields
// and the file listing, and the tree unpacked from it, where icons, desktop entry, metainfo and
// programs are examined. Outside tools go through one helper that waits for them and hands back
// success and output, so each slot decides what counts as failure. Programs from the package run
// in an environment with their own home and settings. Qt Test runs the slots in the order they are
// declared, and the folder test adds files to the unpacked tree, so checks of the exact contents
// read the archive instead.
const QString APP_ID = QStringLiteral("example.tobrisk_apps.Velmora");
const QString DESKTOP_FILE = QStringLiteral("usr/share/applications/") + APP_ID + QStringLiteral(".desktop");
const QString METAINFO_FILE = QStringLiteral("usr/share/metainfo/") + APP_ID + QStringLiteral(".metainfo.xml");

// Outcome of one child process. ok is true only when it ended in time, did not crash and returned
// 0; report() joins both outputs into a message for a failed check.
struct Finished {
    bool ok = false;
    QString out;
    QString err;

    QString report() const { return QStringLiteral("stdout:\n%1\nstderr:\n%2").arg(out, err); }
};

// Blocks until the program ends or PATIENCE_MS has passed, and never fails the test itself:
// callers look at ok, or at the output alone. After a timeout the QProcess destructor kills what
// is still running.
Finished run(const QString& program, const QStringList& args,
             const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, args);
    Finished result;
    const bool finished = process.waitForFinished(PATIENCE_MS);
    result.ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    // UnknownError is what QProcess reports when nothing went wrong. After a failed start or a
    // timeout the reason is appended, since the program itself may have written nothing.
    if (process.error() != QProcess::UnknownError)
        result.err += process.errorString();
    return result;
}

// Resolves symbolic links and dot segments so that two spellings of one folder compare equal. A
// path that does not exist gives an empty string.
QString canonical(const QString& path) {
    return QFileInfo(path).canonicalFilePath();
}

// The [Desktop Entry] group as key → value.
QMap<QString, QString> desktop_entry_keys(const QString& path) {
    QMap<QString, QString> entry;
    bool in_group = false;
    for (const QByteArray& raw : read_file(path).split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'['))
            in_group = line == QStringLiteral("[Desktop Entry]");
        else if (in_group && line.contains(u'=') && !line.startsWith(u'#'))
            entry.insert(line.section(u'=', 0, 0).trimmed(), line.section(u'=', 1).trimmed());
    }
    return entry;
}

} // namespace

// The slots depend on initTestCase having filled deb_ and root_; if it fails, Qt Test runs none of
// them. The scratch folder and all that is unpacked, linked or copied into it go away with work_.
class TestPackage : public QObject {
    Q_OBJECT

    QTemporaryDir work_;
    QString deb_;
    QString root_;

    // Takes paths without a leading slash, as the constants above are written. QDir::filePath
    // returns an absolute path unchanged, which would point at the machine's own /usr instead of
    // the unpacked one.
    QString in_root(const QString& relative) const { return QDir(root_).filePath(relative); }
    QString in_work(const QString& relative) const { return work_.filePath(relative); }

    // A home, a data folder whose settings turn the start-up update check off, and a closed
    // loopback address for it all the same, so nothing here reaches the network.
    QProcessEnvironment user_environment(const QString& name) const {
        // The name becomes a folder, so each user name gets its own home, data and runtime folders
        // and one run cannot see what another left. Callers pass row tags such as "build tree",
        // which must therefore be usable as folder names.
        const QString base = in_work(QStringLiteral("users/") + name);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), base + QStringLiteral("/home"));
        environment.insert(QStringLiteral("LOCALAPPDATA"), base + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), base + QStringLiteral("/runtime"));
        environment.insert(QStringLiteral("VELMORA_UPDATE_URL"), QStringLiteral("http://127.0.0.1:9/version.json"));
        // A value set in the shell that runs the tests must not reach the program, because the
        // expected ffmpeg paths follow from the folder layout alone.
        environment.remove(QStringLiteral("VELMORA_FFMPEG"));
        QDir().mkpath(base + QStringLiteral("/home"));
        QDir().mkpath(base + QStringLiteral("/runtime"));
        // Qt expects the runtime folder to be open to its owner only and warns on stderr
        // otherwise, while the start-up test compares stderr with an empty string.
        QFile::setPermissions(base + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        write_file(base + QStringLiteral("/data/Velmora/settings.json"), "{\n  \"check_updates\": false\n}");
        return environment;
    }

    // Runs a copy of print_locations and turns its key=value lines into a map. A failed run adds
    // the key "failure" with the full report, so the caller can show why instead of comparing
    // missing values.
    QMap<QString, QString> locations_seen_by(const QString& program, const QString& user) {
        const Finished printed = run(program, {}, user_environment(user));
        QMap<QString, QString> seen;
        // Only the first equals sign separates key from value, so a folder with one in its name
        // comes through whole.
        for (const QString& line : printed.out.split(u'\n', Qt::SkipEmptyParts))
            seen.insert(line.section(u'=', 0, 0), line.section(u'=', 1));
        if (!printed.ok)
            seen.insert(QStringLiteral("failure"), printed.report());
        return seen;
    }

    // The package's control field, as dpkg reads it.
    QString control_field(const QString& name) const {
        // With a single field name dpkg-deb prints just the value, and trimming drops the line
        // end. Success is not checked here: a failed call normally leaves an empty string, which
        // then fails the caller's comparison.
        return run(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), deb_, name}).out.trimmed();
    }

private slots:
    void initTestCase() {
        QVERIFY(work_.isValid());
        const QString out_dir = in_work(QStringLiteral("package"));
        // The generator and output folder are given on the command line, so the package lands in
        // the scratch folder whatever the build's CPack configuration names.
        const Finished packed = run(QStringLiteral(VELMORA_CPACK),
                                    {QStringLiteral("--config"), QStringLiteral(VELMORA_CPACK_CONFIG),
                                     QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), out_dir});
        QVERIFY2(packed.ok, qPrintable(packed.report()));
        const QStringList debs = QDir(out_dir).entryList({QStringLiteral("*.deb")}, QDir::Files);
        // Exactly one package may come out; with none, debs.first() below would have nothing to
        // return, and with several the choice would be arbitrary.
        QCOMPARE(debs.size(), 1);
        deb_ = QDir(out_dir).filePath(debs.first());

        root_ = in_work(QStringLiteral("root"));
        // Extracting with -x only writes the files. It needs no administrator, runs no maintainer
        // scripts and leaves the machine's package database alone.
        const Finished unpacked = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb_, root_});
        QVERIFY2(unpacked.ok, qPrintable(unpacked.report()));
    }

    void control_fields_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        QTest::newRow("package") << "Package"
                                 << "velmora";
        QTest::newRow("version") << "Version" << VELMORA_VERSION;
        QTest::newRow("maintainer") << "Maintainer"
                                    << "Tobrisk Apps <packages@tobrisk-apps.example>";
        QTest::newRow("section") << "Section"
                                 << "video";
        // Asks dpkg for the architecture of the machine running the test, for example amd64, so
        // the row holds on other machines too.
        const QString architecture =
            run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")}).out.trimmed();
        QTest::newRow("architecture") << "Architecture" << architecture;
    }

    void control_fields() {
        QFETCH(QString, field);
        QFETCH(QString, expected);
        QCOMPARE(control_field(field), expected);
    }

    void depends_on_data() {
        QTest::addColumn<QString>("package");
        // Run as child processes, so no library link shows them.
        QTest::newRow("ffmpeg") << "ffmpeg";
        QTest::newRow("fallback font") << "fonts-dejavu-core";
        // Found by dpkg-shlibdeps from what the executable links.
        QTest::newRow("Qt Core") << "libqt6core6";
        QTest::newRow("Qt Gui") << "libqt6gui6";
        QTest::newRow("Qt Widgets") << "libqt6widgets6";
        QTest::newRow("Qt Network") << "libqt6network6";
        // What the sound module links, which the player loads on its first play.
        QTest::newRow("Qt Multimedia") << "libqt6multimedia6";
        QTest::newRow("C++ runtime") << "libstdc++6";
    }

    void depends_on() {
        QFETCH(QString, package);
        QStringList names;
        // Keeps the bare package name of each entry: "libfoo1 (>= 1.2), ffmpeg" gives libfoo1 and
        // ffmpeg. Of alternatives written "a | b" only the first is kept.
        for (const QString& dependency : control_field(QStringLiteral("Depends")).split(u','))
            names << dependency.trimmed().section(u' ', 0, 0);
        QVERIFY2(names.contains(package), qPrintable(names.join(u' ')));
    }

    // Everything the package installs, owned by root, and nothing from the build tree besides.
    void holds_exactly_the_program_and_its_files() {
        // Reads the archive and not root_: unpacking as an ordinary user loses the recorded
        // owners, and finds_its_folders_data puts an extra program into the unpacked tree.
        const Finished listed = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), deb_});
        QVERIFY2(listed.ok, qPrintable(listed.report()));
        QStringList files;
        for (const QString& line : listed.out.split(u'\n', Qt::SkipEmptyParts)) {
            // A line reads like tar's long listing: mode, owner/group, size, date, time, path.
            // That makes at least six fields, with the path last as long as it holds no space.
            const QStringList fields = line.split(u' ', Qt::SkipEmptyParts);
            QVERIFY2(fields.size() >= 6 && fields[1] == QStringLiteral("root/root"), qPrintable(line));
            // Folders have a mode starting with d; their owner is checked above, but they are not
            // listed. cleanPath turns "./usr/bin/velmora" into "usr/bin/velmora", the form used in
            // the expected list.
            if (fields[0].startsWith(u'-'))
                files << QDir::cleanPath(fields.last());
        }
        files.sort();
        QStringList expected{
            DESKTOP_FILE,
            QStringLiteral("usr/bin/velmora"),
            QStringLiteral("usr/bin/velmora-cli"),
            QStringLiteral("usr/lib/velmora/velmora_sound.so"),
            QStringLiteral("usr/share/doc/velmora/copyright"),
            QStringLiteral("usr/share/icons/hicolor/128x128/apps/") + APP_ID + QStringLiteral(".png"),
            QStringLiteral("usr/share/icons/hicolor/256x256/apps/") + APP_ID + QStringLiteral(".png"),
            METAINFO_FILE,
            QStringLiteral("usr/share/velmora/assets/icon-128.png"),
            QStringLiteral("usr/share/velmora/assets/icon-source.jpg"),
            QStringLiteral("usr/share/velmora/assets/icon.ico"),
            QStringLiteral("usr/share/velmora/assets/icon.png"),
        };
        // Both lists are sorted because the order inside the archive does not matter. The
        // comparison fails on a missing file as well as on an extra one, so a newly installed file
        // has to be added here.
        expected.sort();
        QCOMPARE(files, expected);
        QVERIFY(QFileInfo(in_root(QStringLiteral("usr/bin/velmora"))).isExecutable());
        QVERIFY(QFileInfo(in_root(QStringLiteral("usr/bin/velmora-cli"))).isExecutable());
    }

    void icon_matches_its_size_folder_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("128") << 128;
        QTest::newRow("256") << 256;
    }

    void icon_matches_its_size_folder() {
        QFETCH(int, size);
        // The first arg() replaces both %1 marks, so 128 gives the folder 128x128.
        const QString icon = in_root(QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(APP_ID));
        // The size comes from the image itself. An unreadable or missing file gives an invalid
        // size of -1 by -1, so it fails here as well.
        QCOMPARE(QImageReader(icon).size(), QSize(size, size));
    }

    void desktop_entry_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("type") << "Type"
                              << "Application";
        QTest::newRow("name") << "Name"
                              << "Velmora";
        // A file manager hands the file to open through %f.
        QTest::newRow("exec") << "Exec"
                              << "velmora %f";
        // An icon name without folder or extension is looked up in the icon theme, so it has to
        // equal the base name of the installed PNG files.
        QTest::newRow("icon") << "Icon" << APP_ID;
        QTest::newRow("terminal") << "Terminal"
                                  << "false";
        QTest::newRow("categories") << "Categories"
                                    << "AudioVideo;Audio;Video;AudioVideoEditing;";
    }

    void desktop_entry() {
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QCOMPARE(desktop_entry_keys(in_root(DESKTOP_FILE)).value(key), expected);
    }

    void desktop_entry_names_installed_files() {
        const auto entry = desktop_entry_keys(in_root(DESKTOP_FILE));
        QVERIFY(!entry.value(QStringLiteral("Comment")).isEmpty());
        // The first word of Exec is the program, so "velmora %f" leads to usr/bin/velmora in the
        // unpacked tree.
        const QString program = entry.value(QStringLiteral("Exec")).section(u' ', 0, 0);
        QVERIFY(QFileInfo(in_root(QStringLiteral("usr/bin/") + program)).isExecutable());
        // "Open with Velmora" is offered for the kinds of file the window reads.
        const QStringList types = entry.value(QStringLiteral("MimeType")).split(u';', Qt::SkipEmptyParts);
        for (const char* type : {"video/mp4", "video/x-matroska", "video/webm", "audio/mpeg", "audio/flac"})
            QVERIFY2(types.contains(QLatin1String(type)), type);
        for (const QString& size : {QStringLiteral("128x128"), QStringLiteral("256x256")}) {
            const QString icon =
                QStringLiteral("usr/share/icons/hicolor/%1/apps/%2.png").arg(size, entry.value(QStringLiteral("Icon")));
            QVERIFY2(QFileInfo::exists(in_root(icon)), qPrintable(icon));
        }
    }

    void desktop_entry_validates() {
        const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        // The validator is optional on a developer's machine: when it is not on the PATH the test
        // is skipped, not failed.
        if (validator.isEmpty())
            QSKIP("desktop-file-validate is not installed (`make package` installs desktop-file-utils)");
        const Finished validated = run(validator, {in_root(DESKTOP_FILE)});
        // Empty output is required too, because the validator can print warnings and still exit
        // with 0.
        QVERIFY2(validated.ok && validated.out.trimmed().isEmpty(), qPrintable(validated.report()));
    }

    void metainfo_validates() {
        const QString validator = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
        if (validator.isEmpty())
            QSKIP("appstreamcli is not installed (`make package` installs appstream)");
        // With --no-net the validator does not try to reach the web addresses in the file, so the
        // result does not depend on a connection.
        const Finished validated =
            run(validator, {QStringLiteral("validate"), QStringLiteral("--no-net"), in_root(METAINFO_FILE)});
        QVERIFY2(validated.ok, qPrintable(validated.report()));
    }

    // A software centre shows the newest release and starts the launcher it names.
    void metainfo_matches_the_package() {
        QFile file(in_root(METAINFO_FILE));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&file);
        QString launchable, icon, newest_release;
        // atEnd() also turns true on a parse error, which is why hasError() is checked after the
        // loop and before the values are compared.
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == QStringLiteral("launchable"))
                launchable = xml.readElementText();
            else if (xml.name() == QStringLiteral("icon"))
                icon = xml.readElementText();
            else if (xml.name() == QStringLiteral("release") && newest_release.isEmpty())
                newest_release = xml.attributes().value(QStringLiteral("version")).toString();
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(launchable, QFileInfo(DESKTOP_FILE).fileName());
        QCOMPARE(icon, APP_ID);
        QCOMPARE(newest_release, control_field(QStringLiteral("Version")));
    }

    void finds_its_folders_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("app_root");
        QTest::addColumn<QString>("install_dir");
        QTest::addColumn<QString>("ffmpeg");

        // This data function also builds the layouts its rows describe. print_locations works out
        // folders from where it sits, so a copy is placed where each kind of installation would
        // have the program; QFile::copy keeps it executable.
        const QString locations = QStringLiteral("print_locations");
        const QString installed = in_root(QStringLiteral("usr/bin/") + locations);
        QFile::copy(QStringLiteral(VELMORA_PRINT_LOCATIONS), installed);
        QTest::newRow("installed package") << installed << in_root(QStringLiteral("usr/share/velmora"))
                                           << in_root(QStringLiteral("usr/bin")) << "ffmpeg";

        const QString linked = in_work(QStringLiteral("links/") + locations);
        QDir().mkpath(QFileInfo(linked).path());
        QFile::link(installed, linked);
        // The link lies outside the unpacked tree, yet the row expects the same folders as the
        // installed program: the link's own folder must not be taken for the install folder.
        QTest::newRow("symbolic link to the installed program")
            << linked << in_root(QStringLiteral("usr/share/velmora")) << in_root(QStringLiteral("usr/bin")) << "ffmpeg";

        // The layout handed out on Windows: the program with assets/ and ffmpeg/ beside it.
        const QString folder = in_work(QStringLiteral("Velmora"));
        QDir().mkpath(folder + QStringLiteral("/assets"));
        QFile::copy(QStringLiteral(VELMORA_PRINT_LOCATIONS), folder + u'/' + locations);
        for (const QString& asset : QDir(in_root(QStringLiteral("usr/share/velmora/assets"))).entryList(QDir::Files))
            QFile::copy(in_root(QStringLiteral("usr/share/velmora/assets/") + asset),
                        folder + QStringLiteral("/assets/") + asset);
        // An empty file is enough, since print_locations prints the path and does not run it. The
        // row expects this path instead of the bare name.
        write_file(folder + QStringLiteral("/ffmpeg/ffmpeg"), {});
        QTest::newRow("unzipped folder with ffmpeg beside the program")
            << folder + u'/' + locations << folder << folder << folder + QStringLiteral("/ffmpeg/ffmpeg");

        // Run from the build folder, the program is expected to use the source folder for both,
        // and to leave ffmpeg to be found by name.
        QTest::newRow("build tree") << QStringLiteral(VELMORA_PRINT_LOCATIONS) << VELMORA_SOURCE_DIR
                                    << VELMORA_SOURCE_DIR << "ffmpeg";
    }

    void finds_its_folders() {
        QFETCH(QString, program);
        QFETCH(QString, app_root);
        QFETCH(QString, install_dir);
        QFETCH(QString, ffmpeg);
        const auto seen = locations_seen_by(program, QString::fromUtf8(QTest::currentDataTag()));
        QVERIFY2(!seen.contains(QStringLiteral("failure")), qPrintable(seen.value(QStringLiteral("failure"))));
        // Both sides are resolved first, because the scratch or source folder may itself be
        // reached through a symbolic link.
        QCOMPARE(canonical(seen.value(QStringLiteral("app_root"))), canonical(app_root));
        QCOMPARE(canonical(seen.value(QStringLiteral("install_dir"))), canonical(install_dir));
        QVERIFY(QFileInfo::exists(seen.value(QStringLiteral("app_root")) + QStringLiteral("/assets/icon.png")));
        const QString found_ffmpeg = seen.value(QStringLiteral("ffmpeg_exe"));
        // A bare "ffmpeg" is compared as it stands; resolving it would look in the working folder
        // and usually give an empty string. Absolute paths, as in the unzipped layout, are
        // resolved like the folders above.
        QCOMPARE(QFileInfo(found_ffmpeg).isAbsolute() ? canonical(found_ffmpeg) : found_ffmpeg,
                 QFileInfo(ffmpeg).isAbsolute() ? canonical(ffmpeg) : ffmpeg);
    }

    void installed_program_starts_and_stays_up() {
        const QProcessEnvironment environment = user_environment(QStringLiteral("first start"));
        QProcess velmora;
        velmora.setProcessEnvironment(environment);
        velmora.start(in_root(QStringLiteral("usr/bin/velmora")), {});
        QVERIFY2(velmora.waitForStarted(), qPrintable(velmora.errorString()));
        // Start-up creates the default output folder before the window is shown.
        const QString output_dir = environment.value(QStringLiteral("HOME")) + QStringLiteral("/Videos/Velmora");
        // Stops waiting as soon as the program ends, so a crash at start-up does not use up the
        // whole timeout.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(output_dir).isDir() || velmora.state() == QProcess::NotRunning, PATIENCE_MS);
        // Here running into the timeout is the good outcome: the program must still be up two
        // seconds after its folder appeared.
        QVERIFY2(!velmora.waitForFinished(2'000), qPrintable(QStringLiteral("velmora ended by itself:\n") +
                                                             QString::fromUtf8(velmora.readAllStandardError())));
        velmora.terminate();
        // Returns false when no process is running any more, so an exit during the wait for the
        // folder fails here at the latest. How the program ended is not checked, only that it
        // reacts to the request.
        QVERIFY(velmora.waitForFinished());
        QCOMPARE(QString::fromUtf8(velmora.readAllStandardError()), QString());
        QVERIFY(QFileInfo(output_dir).isDir());
    }
};

// The test itself needs no display, as it only starts processes and reads files; the programs it
// launches get the offscreen platform from user_environment.
QTEST_GUILESS_MAIN(TestPackage)
#include "test_package.moc"
