/*
 * Checks how the engine finds its folders, its settings file and its ffmpeg programs, and how it
 * reads, writes and sets aside the settings. Qt Test runs the private slots as tests, and a slot
 * ending in _data fills the table that its partner then runs through row by row. Before each run
 * init makes a new scratch folder and points the user folders there, so a test starts without the
 * files of the one before. Some tests need a second process: they start this program, or a copy of
 * it, with the name of one child slot as argument and pass paths through environment variables. In
 * an ordinary run those child slots find no such variable and skip themselves.
 */
#include "config.h"
#include "environment.h"
#include "error.h"
#include "files.h"
#include "patience.h"
#include "platform.h"
#include "qtest_main.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>
#include <system_error>
#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

using namespace velmora;
using testing::native_lines;
using testing::program_file;

namespace {

#ifdef Q_OS_UNIX
// Lowers the largest file this process may write, so a write fails part-way even for root.
class FileSizeLimit {
public:
    // Lowers the soft limit alone. The hard limit stays as it was, so the destructor can raise the
    // soft one again without special rights.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &_saved);
        // By default SIGXFSZ ends the process when a write passes the limit. With the signal
        // ignored, the write fails with an error instead, which is what the caller under test has
        // to handle.
        _saved_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = _saved;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    // The limit goes back first and the handler second, so SIGXFSZ stays ignored for as long as
    // the lowered limit is in force.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &_saved);
        std::signal(SIGXFSZ, _saved_handler);
    }
    // A copy would restore the limit a second time, perhaps while another object still counts on
    // the lowered one.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit _saved{};
    void (*_saved_handler)(int) = nullptr;
};
#endif

// Names of the environment variables that carry paths from a test to the child process it starts.
// CHILD_REPORT holds the file the child writes its answer to, and its absence tells
// child_reports_locations to skip.
const char* const CHILD_REPORT = "VELMORA_TEST_CHILD_REPORT";
// The child's own set-up clears VELMORA_FFMPEG, so its value travels under another name.
const char* const CHILD_FFMPEG = "VELMORA_TEST_CHILD_FFMPEG";
// The base folder under which all the racing children make their folders. It has to come from the
// parent, because init gives each child a scratch folder of its own.
const char* const CHILD_FOLDERS = "VELMORA_TEST_CHILD_FOLDERS";
// Path of a file that does not exist at first. Its appearance releases the waiting children.
const char* const CHILD_GO = "VELMORA_TEST_CHILD_GO";

// One-line JSON text without spaces. Comparing texts rather than values also catches a change in
// the order of the keys or in how a number is written, such as 100.0 turning into 100.
QByteArray compact(const velmora::Settings& settings) {
    return QByteArray::fromStdString(settings.dump());
}

} // namespace

// Lets UserSettings be the type of a test table column, as reads_typed_settings_data needs for
// addColumn and QFETCH.
Q_DECLARE_METATYPE(velmora::UserSettings)

class TestConfig : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _scratch;
    // Exists as an empty folder once init has run.
    QString _home;
    // Just a path after init, with nothing there yet. The code under test has to make the folder,
    // and some tests put a plain file in its place to make that fail.
    QString _data;

    // Builds a path and creates nothing. The path changes with each init, so it must not be kept
    // from one test to the next.
    QString scratch(const QString& name) const { return _scratch->filePath(name); }

    // What a copy of this program at program reports as its folders, its ffmpeg and its update
    // address, each on a line of its own, when VELMORA_FFMPEG names the scratch folder "elsewhere".
    QStringList locations_seen_by(const QString& program) {
        QProcess child;
        // Starts from this process's own variables, so the child keeps what it needs to run, and
        // then adds the ones that steer it.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(CHILD_REPORT, scratch("report.txt"));
        environment.insert(CHILD_FFMPEG, scratch("elsewhere"));
        // UPDATE_URL follows this variable when it is set, so the child's last line is expected to
        // be empty whatever the caller's environment held.
        environment.insert("VELMORA_UPDATE_URL", "");
        child.setProcessEnvironment(environment);
        // The argument names the one slot to run, so the child does not go through the whole test
        // class again.
        child.start(program, {"child_reports_locations"});
        // A child that cannot start, takes too long or fails a check gives a one-item list holding
        // its output. That never equals the four expected lines, so the caller's comparison fails
        // and shows the reason.
        if (!child.waitForFinished(testing::PATIENCE_MS) || child.exitCode() != 0)
            return {QString::fromUtf8(child.readAllStandardOutput() + child.readAllStandardError())};
        // The child joins four values with line breaks and adds none at the end. With an empty
        // fourth value the text ends in a break, and split still returns four items, the last one
        // empty.
        return QString::fromUtf8(testing::read_file(scratch("report.txt"))).split(u'\n');
    }
    // Built from _data and not from settings_path(), so the tests hold the program to a place
    // worked out independently of it.
    QString settings_file() const { return QDir(_data).filePath("Velmora/settings.json"); }

    // A folder under the scratch folder holding empty files (or, for names ending in '/', folders).
    QString tool_folder(const QString& name, const QStringList& entries) const {
        // The name may have several levels, such as "installed/bin/ffmpeg". An empty list of
        // entries still makes the folder, which is how the "empty" folder of
        // finds_the_ffmpeg_folder comes about.
        const QDir folder(scratch(name));
        if (!QDir().mkpath(folder.path()))
            return {};
        for (const QString& entry : entries) {
            if (entry.endsWith(u'/'))
                QDir().mkpath(folder.filePath(entry));
            else
                testing::write_file(folder.filePath(entry));
        }
        return folder.path();
    }

private slots:
    // Qt Test calls this before each test and again before each row of a table, but after the
    // _data slot has run. A table therefore cannot hold scratch paths and uses relative names or
    // placeholders instead.
    void init() {
        // Replacing the pointer deletes the previous scratch folder with all that the last test
        // left in it. The paths below must be taken after this line.
        _scratch = std::make_unique<QTemporaryDir>();
        QVERIFY(_scratch->isValid());
        _home = scratch("home");
        _data = scratch("local");
        QVERIFY(QDir().mkpath(_home));
        testing::use_scratch_user_folders(_home, _data);
        // A value from the desktop session would otherwise lead tests that remove LOCALAPPDATA to
        // a folder outside the scratch one.
        qunsetenv("XDG_DATA_HOME");
    }

    void identity_constants() {
        QCOMPARE(APP_NAME, QStringLiteral("Velmora"));
        QCOMPARE(APP_VERSION, QStringLiteral("1.0.0"));
        QCOMPARE(COMPANY, QStringLiteral("Tobrisk Apps"));
        QVERIFY(PUBLISHER_URL.startsWith("https://"));
        QVERIFY(PUBLISHER_URL.endsWith(u'/'));
        // The space in the folder name has to stand as %20, since this is a URL and not a path.
        QCOMPARE(DOWNLOAD_BASE, PUBLISHER_URL + "Pc%20apps/Velmora/");
        // A variable that is set but empty counts as set here, so UPDATE_URL is then expected to
        // be empty too and not the default address.
        if (qEnvironmentVariableIsSet("VELMORA_UPDATE_URL"))
            QCOMPARE(UPDATE_URL, qEnvironmentVariable("VELMORA_UPDATE_URL"));
        else
            QCOMPARE(UPDATE_URL, DOWNLOAD_BASE + "version.json");
    }

    void data_folder_follows_the_environment_data() {
        QTest::addColumn<QByteArrayList>("unset");
        QTest::addColumn<QByteArray>("xdg");
        QTest::addColumn<QString>("expected_under_scratch");
#ifdef Q_OS_WIN
        // Windows has no XDG folders: without LOCALAPPDATA the data folder is in the user profile.
        const QString home_data = "home/AppData/Local/Velmora";
        const QString xdg_data = home_data;
#else
        const QString home_data = "home/.local/share/Velmora";
        const QString xdg_data = "xdg/Velmora";
#endif
        // init has already pointed LOCALAPPDATA at "local", so this row has both variables set and
        // shows which one is preferred.
        QTest::newRow("LOCALAPPDATA wins") << QByteArrayList{} << QByteArray("xdg") << "local/Velmora";
        QTest::newRow("XDG_DATA_HOME") << QByteArrayList{"LOCALAPPDATA"} << QByteArray("xdg") << xdg_data;
        // An XDG_DATA_HOME that is set but empty is treated like a missing one and leads to the
        // default below the home folder.
        QTest::newRow("XDG_DATA_HOME empty") << QByteArrayList{"LOCALAPPDATA"} << QByteArray("") << home_data;
        QTest::newRow("neither") << QByteArrayList{"LOCALAPPDATA", "XDG_DATA_HOME"} << QByteArray() << home_data;
    }
    void data_folder_follows_the_environment() {
        QFETCH(QByteArrayList, unset);
        QFETCH(QByteArray, xdg);
        QFETCH(QString, expected_under_scratch);
        // Must come before the loop that unsets. The "neither" row sets an empty XDG_DATA_HOME
        // here and has it removed just after. In the other order the empty variable would remain
        // and the row would repeat the one before it.
        qputenv("XDG_DATA_HOME", xdg.isEmpty() ? xdg : scratch(xdg).toUtf8());
        for (const QByteArray& name : unset)
            qunsetenv(name.constData());
        const QString expected = QDir::toNativeSeparators(scratch(expected_under_scratch));
        QCOMPARE(user_data_dir(), expected);
        // Asking for the path is enough to create the folder, and the callers rely on that.
        QVERIFY(QFileInfo(expected).isDir());
        QCOMPARE(settings_path(), QDir::toNativeSeparators(QDir(expected).filePath("settings.json")));
    }

    void empty_data_variable_means_the_working_folder() {
#ifdef Q_OS_WIN
        QSKIP("Setting a variable to the empty text removes it on Windows, so the case cannot be made.");
#endif
        // An empty LOCALAPPDATA is not passed over as an empty XDG_DATA_HOME is. The data folder
        // becomes the relative path "Velmora", so the settings land below whatever folder the
        // process is working in.
        const QString working = scratch("cwd");
        QVERIFY(QDir().mkpath(working));
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(working));
        qputenv("LOCALAPPDATA", "");
        save_settings(Settings{{"check_updates", false}});
        // Has to be read while the working folder is still the scratch one, because the relative
        // path would otherwise lead to another file.
        const Settings loaded = load_settings();
        // Goes back before the comparisons. A failed QCOMPARE leaves the function at once, and the
        // following tests would then run in a folder that init is about to delete.
        QVERIFY(QDir::setCurrent(before));
        QCOMPARE(testing::read_file(QDir(working).filePath("Velmora/settings.json")),
                 native_lines("{\n  \"check_updates\": false\n}"));
        QCOMPARE(compact(loaded), QByteArray(R"({"check_updates":false})"));
    }

    void folders_are_made_again_on_every_call() {
        const QString output = QDir::toNativeSeparators(QDir(_home).filePath("Videos/Velmora"));
        QCOMPARE(default_output_dir(), output);
        QVERIFY(QFileInfo(output).isDir());
        // Removes the parent as well, so the next call has two levels to make again. A path
        // remembered from the first call, without a new check on disk, would fail here.
        QVERIFY(QDir(QDir(_home).filePath("Videos")).removeRecursively());
        QCOMPARE(default_output_dir(), output);
        QVERIFY(QFileInfo(output).isDir());

        const QString data = user_data_dir();
        QVERIFY(QDir(data).removeRecursively());
        QCOMPARE(user_data_dir(), data);
        QVERIFY(QFileInfo(data).isDir());
    }

    void home_is_read_on_every_call() {
        // Called for its effect alone: if the home folder were remembered from a first call, the
        // check below would now see the old one.
        default_output_dir();
        const QString other_home = scratch("other home");
        QVERIFY(QDir().mkpath(other_home));
        qputenv(testing::home_variable(), other_home.toUtf8());
        QCOMPARE(default_output_dir(), QDir::toNativeSeparators(QDir(other_home).filePath("Videos/Velmora")));
    }

    void a_folder_that_cannot_be_made_is_an_error() {
        // A plain file where a parent folder belongs makes the creation fail for any user, root
        // included, which permission bits would not do.
        QVERIFY(testing::write_file(QDir(_home).filePath("Videos"), "a file where a folder belongs"));
        QVERIFY(testing::write_file(_data, "a file where a folder belongs"));
        // A failed check inside the lambda is recorded and returns from the lambda alone, so the
        // remaining calls are still tried. The error must name the whole folder that was wanted,
        // not just the blocked parent.
        const auto names_the_folder = [](const std::function<void()>& call, const QString& folder) {
            try {
                call();
                QFAIL("no error");
            } catch (const Error& error) {
                QVERIFY2(error.message().contains(QDir::toNativeSeparators(folder)), qPrintable(error.message()));
            }
        };
        names_the_folder([] { default_output_dir(); }, QDir(_home).filePath("Videos/Velmora"));
        names_the_folder([] { user_data_dir(); }, QDir(_data).filePath("Velmora"));
        // Every settings read, the tool lookup's too, goes through the data folder.
        names_the_folder([] { load_settings(); }, QDir(_data).filePath("Velmora"));
        names_the_folder([] { ffmpeg_exe(); }, QDir(_data).filePath("Velmora"));
    }

    void writes_the_settings_format_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QByteArray>("expected");
        // Two spaces per level, keys in the order given and no line break after the last brace.
        QTest::newRow("output folder and flag")
            << QByteArray("{\"output_dir\": \"D:\\\\Clips\", \"check_updates\": false}")
            << QByteArray("{\n  \"output_dir\": \"D:\\\\Clips\",\n  \"check_updates\": false\n}");
        // Empty objects and lists stay on one line, at the top as well as inside the nested values
        // of the next row.
        QTest::newRow("empty object") << QByteArray("{}") << QByteArray("{}");
        QTest::newRow("nested values")
            << QByteArray(R"({"a": {"b": [1, -2, 2.5, 1e-05, null, true], "c": {}, "d": []}})")
            << QByteArray("{\n  \"a\": {\n    \"b\": [\n      1,\n      -2,\n      2.5,\n      1e-05,\n      null,\n"
                          "      true\n    ],\n    \"c\": {},\n    \"d\": []\n  }\n}");
        // Written as 100, the value would come back as a whole number and so change its type.
        QTest::newRow("whole float keeps its point")
            << QByteArray(R"({"x": 100.0})") << QByteArray("{\n  \"x\": 100.0\n}");
        // This is 2^64 - 1, the largest unsigned 64-bit number. Kept as a signed number or as a
        // double it would not come back with the same digits.
        QTest::newRow("large unsigned") << QByteArray(R"({"x": 18446744073709551615})")
                                        << QByteArray("{\n  \"x\": 18446744073709551615\n}");
        QTest::newRow("short escapes") << QByteArray("{\"q\\\"\": \"\\\\ \\n \\r \\t \\b \\f\"}")
                                       << QByteArray("{\n  \"q\\\"\": \"\\\\ \\n \\r \\t \\b \\f\"\n}");
        // The delete character is escaped like the control characters, although JSON does not
        // demand it, while the slash, the space and the tilde just below delete stay as they are.
        QTest::newRow("control, delete and slash") << QByteArray("{\"x\": \"\\u0001\\u001f\\u007f/ ~\"}")
                                                   << QByteArray("{\n  \"x\": \"\\u0001\\u001f\\u007f/ ~\"\n}");
        QTest::newRow("non-ASCII in lower-case hex") << QByteArray("{\"caf\xC3\xA9\": \"\xE2\x82\xAC\xEF\xBF\xBF\"}")
                                                     << QByteArray("{\n  \"caf\\u00e9\": \"\\u20ac\\uffff\"\n}");
        // F0 9F 98 80 is U+1F600. Less 0x10000 that leaves 0xF600, whose upper ten bits 0x3D give
        // d83d and whose lower ten bits 0x200 give de00.
        QTest::newRow("astral as surrogate pair")
            << QByteArray("{\"x\": \"\xF0\x9F\x98\x80\"}") << QByteArray("{\n  \"x\": \"\\ud83d\\ude00\"\n}");
    }
    void writes_the_settings_format() {
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, expected);
        save_settings(Settings::parse(json.toStdString()));
        QCOMPARE(testing::read_file(settings_file()), native_lines(expected));
        // Reading the file back must give the same values as the source text, so an escape or
        // number that is written correctly but read differently shows up as well.
        QCOMPARE(compact(load_settings()), compact(Settings::parse(json.toStdString())));
    }

    void unknown_keys_keep_their_place_through_a_change() {
        QVERIFY(
            testing::write_file(settings_file(), R"({"zeta": [1, {"k": "v"}], "output_dir": "/old", "alpha": "x"})"));
        Settings settings = load_settings();
        // Assigning to a key that exists keeps its place between "zeta" and "alpha". The new key
        // "check_updates" goes to the end.
        settings["output_dir"] = "/new";
        settings["check_updates"] = false;
        save_settings(settings);
        QCOMPARE(testing::read_file(settings_file()),
                 native_lines("{\n  \"zeta\": [\n    1,\n    {\n      \"k\": \"v\"\n    }\n  ],\n"
                              "  \"output_dir\": \"/new\",\n  \"alpha\": \"x\",\n  \"check_updates\": false\n}"));
    }

    void unusable_files_read_as_empty_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"check_updates\": false}");
        QTest::newRow("array") << QByteArray(R"([{"check_updates": false}])");
        QTest::newRow("number") << QByteArray("42");
        QTest::newRow("string") << QByteArray(R"("text")");
        QTest::newRow("broken") << QByteArray(R"({"check_updates": fal)");
        // The object itself is complete. The stray character after it is enough to make the whole
        // file count as unusable.
        QTest::newRow("trailing text") << QByteArray(R"({"check_updates": false} x)");
        QTest::newRow("empty") << QByteArray();
        // C3 opens a two-byte character, but 28 is a plain bracket and cannot continue it.
        QTest::newRow("invalid UTF-8") << QByteArray("{\"output_dir\": \"\xC3\x28\"}");
        QTest::newRow("lone surrogate") << QByteArray("{\"output_dir\": \"\\ud800\"}");
        // 100000 nested lists make about 200 kB, well under the size limit, so it is the depth
        // that counts here. A reader that called itself once per level could run out of stack.
        QTest::newRow("absurdly deep") << QByteArray("{\"x\": ") + QByteArray(100000, '[') + QByteArray(100000, ']') +
                                              "}";
    }
    void unusable_files_read_as_empty() {
        QFETCH(QByteArray, content);
        QVERIFY(testing::write_file(settings_file(), content));
        QCOMPARE(compact(load_settings()), QByteArray("{}"));
        // The next change writes a fresh file holding only that key.
        Settings settings = load_settings();
        settings["check_updates"] = true;
        save_settings(settings);
        QCOMPARE(testing::read_file(settings_file()), native_lines("{\n  \"check_updates\": true\n}"));
    }

    void missing_or_unreadable_file_reads_as_empty() {
        QCOMPARE(compact(load_settings()), QByteArray("{}"));
        // A folder at the file's own path cannot be opened for reading, not even by root. The
        // result is the same as for a missing file, with no error.
        QVERIFY(QDir().mkpath(settings_file()));
        QCOMPARE(compact(load_settings()), QByteArray("{}"));
    }

    void a_failed_save_reports_and_keeps_the_old_file_data() {
        QTest::addColumn<bool>("folder_in_the_way");
        QTest::addColumn<QString>("reason");
        // The reason column holds a piece of text that the error message must contain. Here it is
        // one word of the system's own message.
        QTest::newRow("settings path is a folder") << true << "directory";
        // Windows sets no limit on the size of a file a process writes, so only a full disk cuts a
        // write short there, and that is the window tests' case.
#ifdef Q_OS_UNIX
        QTest::newRow("write cut short") << false
                                         << QString::fromStdString(
                                                std::make_error_code(std::errc::file_too_large).message());
#endif
    }
    void a_failed_save_reports_and_keeps_the_old_file() {
        QFETCH(bool, folder_in_the_way);
        QFETCH(QString, reason);
        const QByteArray old_text = "{\n  \"check_updates\": false\n}";
        if (folder_in_the_way)
            QVERIFY(QDir().mkpath(settings_file()));
        else
            QVERIFY(testing::write_file(settings_file(), old_text));
        // The value alone has 4096 characters, so the text cannot fit under the 1024-byte limit
        // set below and the write breaks off part-way.
        const Settings large{{"output_dir", std::string(4096, 'x')}};
        try {
#ifdef Q_OS_UNIX
            // An optional, so that the folder row runs without a limit. It lives inside the try
            // block: when save_settings throws, the limit is lifted before the catch block runs,
            // and the checks there can write their output freely.
            std::optional<FileSizeLimit> limit;
            if (!folder_in_the_way)
                limit.emplace(1024);
#endif
            save_settings(large);
            QFAIL("the failed save was reported as success");
        } catch (const Error& error) {
            QVERIFY2(error.message().contains(QDir::toNativeSeparators(settings_file())), qPrintable(error.message()));
            QVERIFY2(error.message().contains(reason), qPrintable(error.message()));
        }
        if (folder_in_the_way) {
            // The folder in the way must not be moved or replaced by the save.
            QVERIFY(QFileInfo(settings_file()).isDir());
        } else {
            // The old text must survive byte for byte, so the new text cannot have been written
            // over it in place. The next check makes sure that no half-written file is left beside
            // it.
            QCOMPARE(testing::read_file(settings_file()), old_text);
            QCOMPARE(QDir(QFileInfo(settings_file()).path()).entryList(QDir::Files), QStringList{"settings.json"});
        }
    }

    // Each field the program knows is read from its key and written back to it alone.
    void reads_typed_settings_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<UserSettings>("expected");
        // 32767 characters is the longest path accepted. With one more "p" it has 32768, and the
        // last row expects the field to be treated as absent, not cut short.
        const QString longest(32767, u'p');
        QTest::newRow("empty") << QByteArray("{}") << UserSettings{};
        // The values follow the order of the fields in UserSettings: output folder, update check,
        // FFmpeg folder, last input folder.
        QTest::newRow("every field")
            << QByteArray(R"({"output_dir": "D:\\Clips", "check_updates": false, "ffmpeg_path": "/opt/ff",)"
                          R"( "last_input_dir": "caf\u00e9"})")
            << UserSettings{"D:\\Clips", false, "/opt/ff", QStringLiteral("caf\u00e9")};
        // A text field holding another type counts as not set and is not turned into text, so 5
        // does not become "5". The flag is read more loosely: the number 0 means false.
        QTest::newRow("texts of another type") << QByteArray(R"({"output_dir": 5, "ffmpeg_path": null, )"
                                                             R"("last_input_dir": ["/media"], "check_updates": 0})")
                                               << UserSettings{std::nullopt, false, std::nullopt, std::nullopt};
        // check_updates is missing from this file and expected as true, which is its default.
        QTest::newRow("the longest path") << "{\"output_dir\": \"" + longest.toUtf8() + "\"}"
                                          << UserSettings{longest, true, std::nullopt, std::nullopt};
        QTest::newRow("longer than any path") << "{\"output_dir\": \"" + longest.toUtf8() + "p\"}" << UserSettings{};
    }
    void reads_typed_settings() {
        QFETCH(QByteArray, json);
        QFETCH(UserSettings, expected);
        QVERIFY(testing::write_file(settings_file(), json));
        QVERIFY(load_user_settings() == expected);
    }

    void changes_one_field_data() {
        // Chooses the field to change: 0 to 2 index the texts array in changes_one_field, and 3
        // stands for the update check, for which the text column is ignored.
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("output folder") << 0 << "D:\\Clips" << QByteArray(R"("output_dir": "D:\\Clips")");
        QTest::newRow("FFmpeg folder") << 1 << "/opt/ffmpeg 5.1" << QByteArray(R"("ffmpeg_path": "/opt/ffmpeg 5.1")");
        QTest::newRow("last input folder") << 2 << QStringLiteral("/media/caf\u00e9 \U0001F600")
                                           << QByteArray(R"("last_input_dir": "/media/caf\u00e9 \ud83d\ude00")");
        QTest::newRow("update check off") << 3 << "" << QByteArray(R"("check_updates": false)");
    }
    void changes_one_field() {
        QFETCH(int, field);
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        // A file with one foreign key. The expected result is that key followed by the changed
        // one, so the three untouched fields must not be written out with their defaults.
        QVERIFY(testing::write_file(settings_file(), R"({"theme": "night"})"));
        UserSettings wanted;
        const Result<> changed = change_settings([&](UserSettings& settings) {
            // The order must match the field numbers in the data table.
            std::optional<QString>* texts[] = {&settings.output_dir, &settings.ffmpeg_path, &settings.last_input_dir};
            if (field < 3)
                *texts[field] = text;
            else
                settings.check_updates = false;
            // Taken inside the callback, where all four fields are known after the change, and
            // compared below with what a new read of the file gives.
            wanted = settings;
        });
        QVERIFY2(changed, qPrintable(changed.error()));
        QCOMPARE(testing::read_file(settings_file()),
                 native_lines("{\n  \"theme\": \"night\",\n  " + expected + "\n}"));
        QVERIFY(load_user_settings() == wanted);
    }

    // A value that nobody changed stays as it was written, whatever its type, and so does every
    // key the program does not know, in its place.
    void untouched_values_keep_their_json() {
        // The number 0 reads as an unticked box and the 5 as no output folder, so writing the
        // typed values back would alter both.
        const QByteArray written =
            R"({"zeta": [1, {"k": "v"}], "check_updates": 0, "output_dir": 5, "ffmpeg_path": "/opt/ff", "a": "x"})";
        QVERIFY(testing::write_file(settings_file(), written));
        // Unticking a box that shows unticked changes nothing, so nothing is written.
        QVERIFY(change_settings([](UserSettings& settings) { settings.check_updates = false; }));
        // The original is a single line and a save would indent it, so equal bytes prove that the
        // file was not rewritten.
        QCOMPARE(testing::read_file(settings_file()), written);
        // Two separate changes: the second must start from the file the first one wrote, or
        // "last_input_dir" would be lost. That key is new and goes to the end, while "output_dir"
        // replaces the 5 in its old place and "check_updates" stays 0.
        QVERIFY(change_settings([](UserSettings& settings) { settings.last_input_dir = "/media"; }));
        QVERIFY(change_settings([](UserSettings& settings) { settings.output_dir = "/clips"; }));
        QCOMPARE(
            testing::read_file(settings_file()),
            native_lines("{\n  \"zeta\": [\n    1,\n    {\n      \"k\": \"v\"\n    }\n  ],\n  \"check_updates\": 0,\n"
                         "  \"output_dir\": \"/clips\",\n  \"ffmpeg_path\": \"/opt/ff\",\n  \"a\": \"x\",\n"
                         "  \"last_input_dir\": \"/media\"\n}"));
    }

    void a_failed_change_names_the_file_and_the_reason_data() {
        QTest::addColumn<bool>("data_folder_blocked");
        QTest::addColumn<QString>("reason");
        QTest::newRow("settings path is a folder") << false << "directory";
        QTest::newRow("data folder below a file") << true << "Cannot create the folder";
    }
    void a_failed_change_names_the_file_and_the_reason() {
        QFETCH(bool, data_folder_blocked);
        QFETCH(QString, reason);
        if (data_folder_blocked)
            QVERIFY(testing::write_file(_data, "a file where a folder belongs"));
        else
            QVERIFY(QDir().mkpath(settings_file()));
        // change_settings hands the failure back as a result, whereas save_settings and
        // load_settings throw an Error. An exception escaping here would break the test.
        const Result<> changed = change_settings([](UserSettings& settings) { settings.output_dir = "/clips"; });
        QVERIFY(!changed);
        QVERIFY2(changed.error().contains(reason), qPrintable(changed.error()));
        // With the data folder blocked the failure comes earlier, while making that folder, so the
        // settings file need not be named.
        if (!data_folder_blocked)
            QVERIFY2(changed.error().contains(QDir::toNativeSeparators(settings_file())), qPrintable(changed.error()));
    }

    // A file that is too large, not JSON or not a settings object is never read into the program
    // and never lost: the window's start moves it aside, and the next save writes a new file.
    void damaged_files_are_kept_aside_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("long_json"); // the size of a file of valid JSON instead, when above 0
        QTest::addColumn<QString>("reason");
        const QString larger = QStringLiteral("is larger than 1 MiB");
        // The rows with a size use valid JSON, so the size alone can be the reason for turning the
        // file away.
        QTest::newRow("20 MB") << QByteArray() << qint64(20'000'000) << larger;
        QTest::newRow("200 MB") << QByteArray() << qint64(200'000'000) << larger;
        // The smallest size that is refused. a_file_of_1_MiB_is_read covers the largest that is
        // accepted, one byte less.
        QTest::newRow("1 MiB and a byte") << QByteArray() << MAX_SETTINGS_BYTES + 1 << larger;
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"check_updates\": false}") << qint64(0)
                                         << "starts with a byte-order mark";
        QTest::newRow("not JSON") << QByteArray("check_updates = false\n") << qint64(0) << "is not valid JSON";
        QTest::newRow("JSON array") << QByteArray(R"([{"check_updates": false}])") << qint64(0)
                                    << "holds no JSON object";
        QTest::newRow("nested too deeply") << QByteArray("{\"x\": ") + QByteArray(300, '[') + QByteArray(300, ']') + "}"
                                           << qint64(0) << "is nested too deeply";
    }
    void damaged_files_are_kept_aside() {
        QFETCH(QByteArray, content);
        QFETCH(qint64, long_json);
        QFETCH(QString, reason);
        // A size above 0 asks for a generated file, otherwise the content column is written as it
        // stands.
        QVERIFY(long_json > 0 ? testing::write_long_settings(settings_file(), long_json)
                              : testing::write_file(settings_file(), content));
        const qint64 size = QFileInfo(settings_file()).size();

        // The command line's read takes nothing from it and leaves it where it is.
        QCOMPARE(compact(load_settings()), QByteArray("{}"));
        QCOMPARE(QFileInfo(settings_file()).size(), size);

        // Unlike load_settings, this call moves the damaged file aside and still succeeds, with
        // default values and a notice for the user.
        const Result<StartSettings> opened = open_settings();
        QVERIFY2(opened, qPrintable(opened.error()));
        QVERIFY(opened->values == UserSettings{});
        // The end of the kept file's name is not fixed, so it is looked up by its beginning. There
        // must be exactly one.
        const QStringList kept = QDir(QFileInfo(settings_file()).path()).entryList({"settings.json.damaged-*"});
        QCOMPARE(kept.size(), 1);
        const QString kept_path = QDir::toNativeSeparators(QDir(QFileInfo(settings_file()).path()).filePath(kept[0]));
        QVERIFY(!QFileInfo::exists(settings_file()));
        QCOMPARE(QFileInfo(kept_path).size(), size);
        // For the generated files the size check above has to do, which avoids holding up to 200
        // MB in memory.
        if (long_json == 0)
            QCOMPARE(testing::read_file(kept_path), content);
        QVERIFY(opened->notice);
        // The reason completes the sentence, as in "The settings file ... is nested too deeply, so
        // ...". Passing the three texts in one call to arg keeps a percent sign in a path from
        // being taken for a placeholder.
        QCOMPARE(*opened->notice,
                 QStringLiteral("The settings file %1 %2, so Velmora starts with its default settings. "
                                "The file was kept as %3.")
                     .arg(QDir::toNativeSeparators(settings_file()), reason, kept_path));

        // The settings path is free again, so the change writes a new file with that one key and
        // must leave the kept copy alone.
        QVERIFY(change_settings([](UserSettings& settings) { settings.check_updates = false; }));
        QCOMPARE(testing::read_file(settings_file()), native_lines("{\n  \"check_updates\": false\n}"));
        QCOMPARE(QFileInfo(kept_path).size(), size);
        QVERIFY(QFile::remove(kept_path));
    }

    void a_file_of_1_MiB_is_read() {
        // Exactly at the limit, which is still allowed.
        QVERIFY(testing::write_long_settings(settings_file(), MAX_SETTINGS_BYTES));
        // The 18 bytes taken off are the characters around the value: {"output_dir": ""}. Of
        // 1048576 bytes that leaves 1048558 for the text, and all of them must be read.
        QCOMPARE(load_settings()["output_dir"].get_ref<const std::string&>().size(),
                 std::size_t(MAX_SETTINGS_BYTES - 18));
        const Result<StartSettings> opened = open_settings();
        // As a path the value is far too long, but that does not make the file damaged: there is
        // no notice and the file stays in its place.
        QVERIFY(opened && !opened->notice);
        QVERIFY(QFileInfo::exists(settings_file()));
    }

    // Whatever writes the settings, a file there that they could not be read from is kept.
    void saves_never_replace_a_damaged_file_data() {
        // True saves through change_settings, false through save_settings. Both must protect the
        // file in the same way.
        QTest::addColumn<bool>("typed");
        QTest::newRow("change_settings") << true;
        QTest::newRow("save_settings") << false;
    }
    void saves_never_replace_a_damaged_file() {
        QFETCH(bool, typed);
        // Cut off in the middle of "false". The first key looks readable, yet nothing is rescued
        // from it: the new file below holds no "output_dir".
        const QByteArray damaged = "{\"output_dir\": \"/clips\", \"check_updates\": fal";
        QVERIFY(testing::write_file(settings_file(), damaged));
        // No open_settings comes first, so the save itself has to notice the damage and set the
        // file aside before it writes.
        if (typed)
            QVERIFY(change_settings([](UserSettings& settings) { settings.check_updates = false; }));
        else
            save_settings(Settings{{"check_updates", false}});
        QCOMPARE(testing::read_file(settings_file()), native_lines("{\n  \"check_updates\": false\n}"));
        const QDir folder(QFileInfo(settings_file()).path());
        const QStringList kept = folder.entryList({"settings.json.damaged-*"});
        QCOMPARE(kept.size(), 1);
        QCOMPARE(testing::read_file(folder.filePath(kept[0])), damaged);
    }

    void finds_the_ffmpeg_folder_data() {
        // Placeholders: "@name" stands for the scratch folder of that name.
        QTest::addColumn<QByteArray>("chosen_json");
        // The value given to VELMORA_FFMPEG. Empty text must count as no folder, as the first row
        // shows.
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("expected_dir");
        // True when ffprobe is expected in the folder that was found, false when its bare name is
        // expected.
        QTest::addColumn<bool>("probe_beside");
        QTest::newRow("nothing anywhere") << QByteArray() << ""
                                          << "" << false;
        // Both places hold an ffmpeg, and the folder from the settings wins over the one from the
        // environment.
        QTest::newRow("chosen folder first") << QByteArray("\"@both\"") << "@ffmpeg_only"
                                             << "@both" << true;
        QTest::newRow("environment folder") << QByteArray() << "@both"
                                            << "@both" << true;
        QTest::newRow("chosen folder without ffmpeg is passed over") << QByteArray("\"@empty\"") << "@both"
                                                                     << "@both" << true;
        // ffmpeg decides whether a folder counts. As this one lacks it, the ffprobe lying there is
        // not used either.
        QTest::newRow("only ffprobe is never found") << QByteArray() << "@probe_only"
                                                     << "" << false;
        QTest::newRow("ffmpeg without ffprobe") << QByteArray("\"@ffmpeg_only\"") << ""
                                                << "@ffmpeg_only" << false;
        // The entry called ffmpeg is a folder here, and it is still accepted: the lookup goes by
        // the name alone.
        QTest::newRow("any entry of the name counts") << QByteArray() << "@ffmpeg_folder"
                                                      << "@ffmpeg_folder" << false;
        QTest::newRow("empty choice is none") << QByteArray("\"\"") << "@both"
                                              << "@both" << true;
        QTest::newRow("number is none") << QByteArray("5") << "@both"
                                        << "@both" << true;
        QTest::newRow("null is none") << QByteArray("null") << "@both"
                                      << "@both" << true;
        // The list holds a usable folder, so picking out its first item would give "@ffmpeg_only"
        // and not the expected "@both".
        QTest::newRow("list is none") << QByteArray("[\"@ffmpeg_only\"]") << "@both"
                                      << "@both" << true;
        QTest::newRow("missing chosen folder") << QByteArray("\"@nowhere\"") << ""
                                               << "" << false;
    }
    void finds_the_ffmpeg_folder() {
        QFETCH(QByteArray, chosen_json);
        QFETCH(QString, environment);
        QFETCH(QString, expected_dir);
        QFETCH(bool, probe_beside);
        const QString ffmpeg = program_file("ffmpeg");
        const QString ffprobe = program_file("ffprobe");
        tool_folder("both", {ffmpeg, ffprobe});
        tool_folder("ffmpeg_only", {ffmpeg});
        tool_folder("probe_only", {ffprobe});
        tool_folder("ffmpeg_folder", {ffmpeg + "/"});
        tool_folder("empty", {});
        // Takes the text by value, because replace changes the string it is called on. "@both"
        // becomes the scratch path followed by "/both". That path uses forward slashes, so it can
        // go into JSON without escaping.
        const auto placed = [this](QString text) { return text.replace("@", _scratch->path() + "/"); };
        // An empty column means there is no settings file at all, which differs from a file whose
        // "ffmpeg_path" is empty text.
        if (!chosen_json.isEmpty())
            QVERIFY(testing::write_file(settings_file(), "{\"ffmpeg_path\": " + placed(chosen_json).toUtf8() + "}"));
        qputenv("VELMORA_FFMPEG", placed(environment).toUtf8());

        if (expected_dir.isEmpty()) {
            QVERIFY(!ffmpeg_dir());
            // With no folder found the bare program name comes back, which leaves it to the system
            // to look for the program.
            QCOMPARE(ffmpeg_exe(), ffmpeg);
        } else {
            const QString folder = QDir::toNativeSeparators(placed(expected_dir));
            QCOMPARE(ffmpeg_dir().value_or("(none)"), folder);
            QCOMPARE(ffmpeg_exe(), QDir::toNativeSeparators(QDir(folder).filePath(ffmpeg)));
        }
        // Checked apart from ffmpeg: a folder can supply ffmpeg and still lack ffprobe, and then
        // just ffprobe falls back to its bare name.
        QCOMPARE(ffprobe_exe(),
                 probe_beside ? QDir::toNativeSeparators(QDir(placed(expected_dir)).filePath(ffprobe)) : ffprobe);
    }

    void a_relative_ffmpeg_folder_gives_relative_paths() {
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(_scratch->path()));
        tool_folder("tools", {program_file("ffmpeg"), program_file("ffprobe")});
        qputenv("VELMORA_FFMPEG", "tools");
        // Both lookups have to happen while the scratch folder is the working folder, since
        // "tools" is found relative to it. The results are compared after going back, so a failed
        // check cannot leave the process in the scratch folder.
        const QString exe = ffmpeg_exe();
        const QString probe = ffprobe_exe();
        QVERIFY(QDir::setCurrent(before));
        QCOMPARE(exe, QDir::toNativeSeparators("tools/" + program_file("ffmpeg")));
        QCOMPARE(probe, QDir::toNativeSeparators("tools/" + program_file("ffprobe")));
    }

    void runs_from_the_source_tree() {
        // Holds for a program run from its build folder, where the resources come from the source
        // tree. For that reason install_dir is expected to be the same folder as app_root.
        QVERIFY(QFileInfo(QDir(app_root()).filePath("assets/icon.png")).isFile());
        QVERIFY(QFileInfo(QDir(app_root()).filePath("src/engine/settings/config.h")).isFile());
        QCOMPARE(install_dir(), app_root());
    }

    // A copy of this program placed in an installed layout reports what it sees there.
    void finds_installed_resources_data() {
        QTest::addColumn<QString>("exe_folder");
        QTest::addColumn<QString>("resource_root");
        QTest::addColumn<QStringList>("ffmpeg_folders");
        QTest::addColumn<QString>("found_ffmpeg");
        // Both places hold an ffmpeg, and the one beside the program must win over the one among
        // the shared resources.
        QTest::newRow("shared resources")
            << "bin"
            << "share/velmora" << QStringList{"bin/ffmpeg", "share/velmora/ffmpeg"} << "bin/ffmpeg";
        QTest::newRow("ffmpeg among the shared resources")
            << "bin"
            << "share/velmora" << QStringList{"share/velmora/ffmpeg"} << "share/velmora/ffmpeg";
        // The program and its resources share one folder, so app_root and install_dir must come
        // out the same.
        QTest::newRow("resources beside the program") << "app"
                                                      << "app" << QStringList{"app/ffmpeg"} << "app/ffmpeg";
    }
    void finds_installed_resources() {
        QFETCH(QString, exe_folder);
        QFETCH(QString, resource_root);
        QFETCH(QStringList, ffmpeg_folders);
        QFETCH(QString, found_ffmpeg);
        const QString installed = scratch("installed");
        const QString program = QDir(installed).filePath(exe_folder + "/" + program_file("test_config"));
        QVERIFY(QDir().mkpath(QDir(installed).filePath(exe_folder)));
        // Apart from a possible ffmpeg folder, an empty assets folder is all that the resource
        // root holds, and the program must still report it as its root.
        QVERIFY(QDir().mkpath(QDir(installed).filePath(resource_root + "/assets")));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
        // Both installed folders outrank VELMORA_FFMPEG, the one beside the program first.
        for (const QString& folder : ffmpeg_folders)
            tool_folder("installed/" + folder, {program_file("ffmpeg")});
        // The child's VELMORA_FFMPEG points here. As a real ffmpeg entry exists, a wrong order of
        // the lookup would show up as this path in the report.
        tool_folder("elsewhere", {program_file("ffmpeg")});
#ifdef Q_OS_WIN
        // A link made by QFile::link is a shell shortcut on Windows, which only Explorer follows.
        const QString link = program;
#else
        // Reached through a link, the program still reports its real folder.
        const QString link = scratch("velmora-link");
        QVERIFY(QFile::link(program, link));
#endif

        // The scratch folder may itself lie behind a link, and the program reports its resolved
        // place. canonicalFilePath gives an empty text for a path that does not exist, so this
        // must come after the folders are made.
        const QDir root(QFileInfo(installed).canonicalFilePath());
        QCOMPARE(
            locations_seen_by(link),
            (QStringList{QDir::toNativeSeparators(root.filePath(resource_root)),
                         QDir::toNativeSeparators(root.filePath(exe_folder)),
                         QDir::toNativeSeparators(root.filePath(found_ffmpeg + "/" + program_file("ffmpeg"))), ""}));
    }

    // The program was built here, but a copy elsewhere has left the build folder: a program called
    // ffmpeg that somebody put into the source tree since must never be run.
    void a_copied_program_never_looks_in_the_source_tree() {
        const QString folder = QFileInfo(scratch("copied")).absoluteFilePath();
        QVERIFY(QDir().mkpath(folder));
        const QString program = QDir(folder).filePath(program_file("test_config"));
        // The copy stands alone, with neither an assets nor an ffmpeg folder near it. It must then
        // give its own folder as both the resource root and the install folder.
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
        tool_folder("elsewhere", {program_file("ffmpeg")});
        const QString canonical = QDir::toNativeSeparators(QFileInfo(folder).canonicalFilePath());
        // The first two lines are resolved paths because they come from the program's own place.
        // The third is expected just as VELMORA_FFMPEG spelled it, without resolving links.
        QCOMPARE(
            locations_seen_by(program),
            (QStringList{canonical, canonical,
                         QDir::toNativeSeparators(QDir(scratch("elsewhere")).filePath(program_file("ffmpeg"))), ""}));
    }

    // Two copies of the program that start at once create the same folders at the same moment.
    void folders_made_by_many_at_once() {
        // Each child waits for this file, so the time a process needs to start does not spread
        // them out and they begin almost together.
        const QString go = scratch("go");
        std::vector<std::unique_ptr<QProcess>> children;
        for (int copy = 0; copy < 8; ++copy) {
            children.push_back(std::make_unique<QProcess>());
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(CHILD_FOLDERS, scratch("race"));
            environment.insert(CHILD_GO, go);
            children.back()->setProcessEnvironment(environment);
            children.back()->start(QCoreApplication::applicationFilePath(), {"child_makes_folders"});
            QVERIFY(children.back()->waitForStarted());
        }
        // Written after all eight have started. Written earlier, the first child could finish its
        // rounds before the last one began.
        QVERIFY(testing::write_file(go));
        for (const auto& child : children) {
            QVERIFY(child->waitForFinished(testing::PATIENCE_MS));
            // The exit status is looked at as well, because the exit code of a crashed process
            // means nothing.
            QVERIFY2(child->exitStatus() == QProcess::NormalExit && child->exitCode() == 0,
                     child->readAllStandardOutput() + child->readAllStandardError());
        }
    }

    // Runs only in the copies started by folders_made_by_many_at_once.
    void child_makes_folders() {
        const QString base = qEnvironmentVariable(CHILD_FOLDERS);
        // In an ordinary run the variable is missing and the slot ends as skipped, not failed. The
        // race folder itself is left for the children to make.
        if (base.isEmpty())
            QSKIP("runs only as a child of folders_made_by_many_at_once");
        // Looks for the file again and again, and gives up after a set time if the parent never
        // writes it.
        QVERIFY(QTest::qWaitFor([] { return QFile::exists(qEnvironmentVariable(CHILD_GO)); }, testing::PATIENCE_MS));
        // Each round uses a path of its own, such as "17/Videos/Velmora", so there are three new
        // levels to race for, 200 times over.
        for (int round = 0; round < 200; ++round) {
            const QString folder = QDir(base).filePath(QStringLiteral("%1/Videos/Velmora").arg(round));
            const Result<QString> made = make_folder(folder);
            // A level that another process makes between the check and the creation must count as
            // success. Reported as an error, it would fail here in one child or another.
            QVERIFY2(made.ok(), qPrintable(made.error()));
            QCOMPARE(made.value(), QDir::toNativeSeparators(folder));
        }
    }

    // Runs only in the copy started by finds_installed_resources.
    void child_reports_locations() {
        const QString report = qEnvironmentVariable(CHILD_REPORT);
        // The parent always sets the variable, so a missing one means an ordinary run of the whole
        // class.
        if (report.isEmpty())
            QSKIP("runs only as the child of finds_installed_resources");
        // Must come after init, which runs in the child too, and before the first question about
        // ffmpeg below.
        qputenv("VELMORA_FFMPEG", qgetenv(CHILD_FFMPEG));
        // The order is fixed by the expected lists in finds_installed_resources and
        // a_copied_program_never_looks_in_the_source_tree, which compare line by line.
        const QStringList locations{app_root(), install_dir(), ffmpeg_exe(), UPDATE_URL};
        QVERIFY(testing::write_file(report, locations.join(u'\n').toUtf8()));
    }
};

// Supplies the program's main function. The generated moc file is included after it because a
// class with Q_OBJECT declared in a .cpp file needs its moc code in that same file.
VELMORA_GUILESS_TEST_MAIN(TestConfig)
#include "test_config.moc"
