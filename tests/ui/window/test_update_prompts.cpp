// The update prompts of the real window against a real loopback server: the silent check after
// start-up, the "Check updates" button, and what an answer to the offer opens.
//
// The window reads its update address once, when the program starts, so main() names a loopback
// port in the environment and starts this program again before anything else happens; each test
// then listens on that port with a server of its own.
#include "gui_fixture.h"

#include "config.h"
#include "fetch_limits.h"
#include "http_server.h"
#include "media_fixtures.h"
#include "processes.h"
#include "qtest_main.h"
#include "theme.h"

#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QTest>
#include <QUrl>

#include <chrono>
#include <exception>
#include <memory>

#if defined(Q_OS_LINUX) || defined(Q_OS_WIN)
#include <cstdio>
#include <cstdlib>
#endif
#ifdef Q_OS_LINUX
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <process.h>
#include <qt_windows.h>
#endif

using namespace velmora;
using namespace velmora::testing;

namespace {

// Its presence tells the two runs of this program apart: main() finds it unset in the first run,
// and the restart sets it for the second.
const char* const UPDATE_URL_VARIABLE = "VELMORA_UPDATE_URL";
const QString MANIFEST_PATH = QStringLiteral("/version.json");
// The status label reads this before a check as well as after one, so waiting for it proves
// something only once another text, a request or a box has been seen.
const QString READY = QStringLiteral("Ready");
const QString CHECKING = QStringLiteral("Checking for updates…");
const QString OFFER_TITLE = QStringLiteral("Update available");
const QString FAILURE_TITLE = QStringLiteral("Update check");
const QString UP_TO_DATE_TITLE = QStringLiteral("Up to date");
const QString DOWNLOAD_PAGE = QStringLiteral("https://example.com/velmora/download");
// Schemes that must never be opened; handlers for them show it when one is.
const QStringList FOREIGN_SCHEMES{"javascript", "httpx"};
// Least time from opening the window to the start-up check's request. QUIET_MS is three times as
// long, so a check that starts after this delay falls well inside the quiet watch.
constexpr int SILENT_CHECK_DELAY_MS = 500;
// How long a test watches for a request that must not come.
constexpr int QUIET_MS = 1500;

// For replies that are well-formed JSON objects. Tests that need exact escapes or broken JSON pass
// their own text to HttpReply::json() instead.
HttpReply manifest(const nlohmann::json& members) {
    return HttpReply::json(QByteArray::fromStdString(members.dump()));
}

// 1.2.0 is newer than 1.0.0, the version the window reports as its own, so this reply leads to the
// offer box. Only the address varies between tests.
HttpReply offer(const QString& download_url = DOWNLOAD_PAGE) {
    return manifest(
        {{"version", "1.2.0"}, {"downloadUrl", download_url.toStdString()}, {"changelog", "Faster cuts.\nNew icon."}});
}

HttpReply same_version() {
    return manifest({{"version", "1.0.0"}});
}

// The body is not JSON either, yet the failure test expects "404" in the message, so the status
// has to be judged before the body is parsed.
HttpReply not_found() {
    return HttpReply::answer(404, "no manifest here");
}

// Read as numbers it would be newer than any release; shown, it made a box taller than the screen.
HttpReply unreadable_version() {
    // "1." and 10,000 nines make 10,002 characters, the count that the failure test looks for in
    // the message.
    return manifest({{"version", "1." + std::string(10000, '9')}});
}

Settings checking_at_start() {
    return Settings{{"check_updates", true}};
}

// The settings file's contents as JSON text; an empty text stands for no settings file at all.
std::optional<Settings> settings_file_holding(const QByteArray& json) {
    // Empty text is not a JSON document, so it must not reach parse(). The row for a first start
    // passes it on purpose, to open the window with no settings at all.
    if (json.isEmpty())
        return std::nullopt;
    return Settings::parse(json.toStdString());
}

#if defined(Q_OS_LINUX) || defined(Q_OS_WIN)
// Names a free loopback port as the update address and runs the same program afresh, which reads
// that address when it starts: in place of this process on Linux, as a child that this process
// waits for on Windows, which has no exec.
int run_again_with_loopback_update_address(char** argv) {
    const quint16 port = HttpServer::closed_port();
    const QString address = QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(MANIFEST_PATH);
    // Must come before the restart, because the new program inherits the environment as it is at
    // that moment. Finding the variable set also keeps main() from restarting a second time.
    qputenv(UPDATE_URL_VARIABLE, address.toUtf8());
#ifdef Q_OS_WIN
    char program[MAX_PATH];
    // A result of 0 means the path could not be read, and control then drops to the error message
    // below.
    if (GetModuleFileNameA(nullptr, program, MAX_PATH) > 0) {
        // _P_WAIT blocks until the child ends, so the child's exit status can be handed on as this
        // program's own and a failed test still shows to the caller.
        const intptr_t status = _spawnv(_P_WAIT, program, argv);
        if (status != -1)
            return static_cast<int>(status);
    }
#else
    // The link names the running binary whatever argv[0] or the working directory is. execv()
    // returns only when it fails, so the lines after it are the failure path. The unchanged argv
    // keeps test names and options given on the command line.
    execv("/proc/self/exe", argv);
#endif
    std::perror("test_update_prompts: cannot start again with the loopback update address");
    return EXIT_FAILURE;
}
#endif

} // namespace

// Each test sets the server's reply first, opens the window, lets the start-up check run or
// presses the button, and then reads the boxes, status text and opened addresses that the fixture
// has recorded. QtTest calls init() and cleanup() around every data row too, so each row gets a
// new server on the same port.
class TestUpdatePrompts : public GuiFixture {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void silent_check_is_skipped_when_the_setting_is_off_data();
    void silent_check_is_skipped_when_the_setting_is_off();
    void silent_check_runs_when_the_setting_allows_data();
    void silent_check_runs_when_the_setting_allows();
    void silent_check_offers_a_newer_version();
    void silent_check_stays_quiet_without_an_update_data();
    void silent_check_stays_quiet_without_an_update();

    void manual_check_reports_a_failure_data();
    void manual_check_reports_a_failure();
    void manual_check_says_up_to_date_data();
    void manual_check_says_up_to_date();
    void offer_shows_version_and_changelog_data();
    void offer_shows_version_and_changelog();
    void a_long_changelog_is_cut();
    void answer_to_the_offer_decides_what_opens_data();
    void answer_to_the_offer_decides_what_opens();
    void address_that_cannot_be_opened_is_named();
    void a_check_asked_for_while_one_runs_joins_it_data();
    void a_check_asked_for_while_one_runs_joins_it();
    void a_server_that_never_finishes_answering_is_given_up_on();
    void request_names_the_updater_data();
    void request_names_the_updater();

private:
    void serve_manifest(const HttpReply& reply) { _server->serve(MANIFEST_PATH, reply); }
    // Answers the oldest held request; later requests get the same answer, so that a client
    // which asks again after a closed connection is not left waiting.
    void answer_now(const HttpReply& reply) {
        // The standing reply is set before the held request is released, so a client that asks
        // again at once already meets the new answer.
        serve_manifest(reply);
        QVERIFY2(_server->answer_waiting(reply), "no request was waiting for an answer");
    }
    bool any_request_within(int ms) const {
        // qWaitFor() keeps the event loop running, which the window's timers and network client
        // need. It returns as soon as a request is there; a false result takes the full time.
        return QTest::qWaitFor([this] { return !_server->requests().isEmpty(); }, ms);
    }
    QString status() const { return text_of("status_label"); }
    // A failed QCOMPARE returns from this helper only, and the calling test runs on, marked as
    // failed. value(0) yields an empty record when there is no box, where an index would be out of
    // range.
    void expect_single_box(QMessageBox::Icon icon, const QString& title) const {
        QCOMPARE(boxes().size(), 1);
        QCOMPARE(boxes().value(0).icon, icon);
        QCOMPARE(boxes().value(0).title, title);
    }

    // Held by pointer because it is replaced for every test and can be dropped early: the "nothing
    // listens" row resets it to close the port.
    std::unique_ptr<HttpServer> _server;
};

void TestUpdatePrompts::initTestCase() {
    const QUrl address(UPDATE_URL);
    if (address.host() != QLatin1String("127.0.0.1") || address.port() <= 0)
        QSKIP(qPrintable(QStringLiteral("the update address is \"%1\", not a loopback address with a "
                                        "port (set on Linux and Windows by the test itself when %2 is unset)")
                             .arg(UPDATE_URL, UPDATE_URL_VARIABLE)));
    // Qt calls the named slot for an address of these schemes instead of passing it to the
    // desktop, so a wrongly opened one turns up in opened_urls().
    for (const QString& scheme : FOREIGN_SCHEMES)
        QDesktopServices::setUrlHandler(scheme, this, "record_opened_url");
}

void TestUpdatePrompts::cleanupTestCase() {
    // Qt keeps these handlers for the whole process and they point at this object, so they are
    // removed before it is destroyed.
    for (const QString& scheme : FOREIGN_SCHEMES)
        QDesktopServices::unsetUrlHandler(scheme);
}

void TestUpdatePrompts::init() {
    try {
        // The port comes from the same address the window asks, so the two cannot differ. An
        // exception from the constructor, such as for a port in use, becomes a failure of this
        // test with its message.
        _server = std::make_unique<HttpServer>(QUrl(UPDATE_URL).port());
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }
}

// Every test waits for the outcome of each check it starts: the network client asks once more
// when a connection closes early, and such a late request would reach the next test's server,
// which listens on the same port.
void TestUpdatePrompts::cleanup() {
    // The window closes while its server still listens; dropping the server then frees the port
    // for the next init(). Resetting is harmless where the test has already dropped the server.
    close_window();
    _server.reset();
}

// Not only false switches the check off: null, zero and empty values count as off too. The table
// of the next test holds the other side, such as a list that is not empty.
void TestUpdatePrompts::silent_check_is_skipped_when_the_setting_is_off_data() {
    QTest::addColumn<QByteArray>("setting");
    QTest::newRow("false") << QByteArray("false");
    QTest::newRow("null") << QByteArray("null");
    QTest::newRow("zero") << QByteArray("0");
    QTest::newRow("zero as a fraction") << QByteArray("0.0");
    QTest::newRow("empty text") << QByteArray(R"("")");
    QTest::newRow("empty list") << QByteArray("[]");
    QTest::newRow("empty object") << QByteArray("{}");
}

void TestUpdatePrompts::silent_check_is_skipped_when_the_setting_is_off() {
    QFETCH(QByteArray, setting);
    serve_manifest(offer());
    Settings settings;
    // Parsing the row as JSON keeps its type, so 0 arrives as an integer, 0.0 as a fraction and []
    // as a list.
    settings["check_updates"] = Settings::parse(setting.toStdString());
    open_window(settings);
    QVERIFY2(!any_request_within(QUIET_MS), "the start-up check ran although it is switched off");
    QVERIFY(boxes().isEmpty());
    QCOMPARE(status(), READY);

    // The press shows that window and server do reach each other, so the silence before it came
    // from the setting. It also shows that the setting stops the start-up check alone, and the
    // single request belongs to the press.
    press("Check updates");
    QTRY_COMPARE(boxes().size(), 1);
    QCOMPARE(boxes().value(0).title, OFFER_TITLE);
    QCOMPARE(_server->requests().size(), 1);
}

// A missing key or a missing file leaves the check on. Text and lists are judged by whether they
// are empty, not by what they hold: the text "false" has five characters and so counts as on.
void TestUpdatePrompts::silent_check_runs_when_the_setting_allows_data() {
    QTest::addColumn<QByteArray>("settings_file");
    QTest::newRow("true") << QByteArray(R"({"check_updates": true})");
    QTest::newRow("no such key") << QByteArray("{}");
    QTest::newRow("first start, no settings file") << QByteArray();
    QTest::newRow("the text false") << QByteArray(R"({"check_updates": "false"})");
    QTest::newRow("one") << QByteArray(R"({"check_updates": 1})");
    QTest::newRow("list holding false") << QByteArray(R"({"check_updates": [false]})");
}

void TestUpdatePrompts::silent_check_runs_when_the_setting_allows() {
    QFETCH(QByteArray, settings_file);
    serve_manifest(offer());
    open_window(settings_file_holding(settings_file));
    // The box is awaited first because the status reads "Ready" from the start; waiting for the
    // status alone would succeed before the check had begun.
    QTRY_COMPARE(boxes().size(), 1);
    expect_single_box(QMessageBox::Question, OFFER_TITLE);
    QTRY_COMPARE(status(), READY);
    QVERIFY(opened_urls().isEmpty());
}

void TestUpdatePrompts::silent_check_offers_a_newer_version() {
    // The request is held unanswered, so its arrival can be timed before any box opens.
    serve_manifest(HttpReply::silent());
    QElapsedTimer since_start;
    // Started before the window opens, so slow start-up can only lengthen the measured time. The
    // comparison below fails only if the request really came too early.
    since_start.start();
    open_window(checking_at_start());
    // The answer is arranged ahead, because the box opens only after answer_now() lets the check
    // finish and then waits for a button.
    answer_next_box(QMessageBox::Yes);
    QTRY_VERIFY(!_server->requests().isEmpty());
    QVERIFY2(since_start.elapsed() >= SILENT_CHECK_DELAY_MS, "the start-up check did not wait");
    answer_now(offer());
    QTRY_COMPARE(boxes().size(), 1);
    QTRY_COMPARE(status(), READY);
    expect_single_box(QMessageBox::Question, OFFER_TITLE);
    QCOMPARE(boxes().value(0).text,
             QStringLiteral("Version 1.2.0 is available.\n\nFaster cuts.\nNew icon.\n\nOpen download page?"));
    QCOMPARE(opened_urls(), QList<QUrl>{QUrl(DOWNLOAD_PAGE)});
}

// Each row holds the raw bytes of a whole reply, so one column can carry a 404, a bad body and, as
// no bytes at all, a connection closed without an answer.
void TestUpdatePrompts::silent_check_stays_quiet_without_an_update_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("same version") << same_version().bytes;
    QTest::newRow("server answers 404") << not_found().bytes;
    QTest::newRow("answer is not JSON") << HttpReply::json("<html>busy</html>").bytes;
    QTest::newRow("connection closed unanswered") << QByteArray();
    QTest::newRow("version that cannot be read") << unreadable_version().bytes;
}

// The server holds the start-up check's request until a file is loaded, so the outcome always
// lands on the "Loaded …" status.
void TestUpdatePrompts::silent_check_stays_quiet_without_an_update() {
    QFETCH(QByteArray, answer);
    serve_manifest(HttpReply::silent());
    open_window(checking_at_start());
    // Loading a file replaces "Ready" with another text. A quiet outcome opens no box, so the
    // return to "Ready" is the one visible sign that the check has ended.
    drop_files({make_mp4(media_dir())});
    QCOMPARE(status(), QStringLiteral("Loaded clip.mp4"));
    QTRY_VERIFY(!_server->requests().isEmpty());
    answer_now(HttpReply::raw(answer));
    QTRY_COMPARE(status(), READY);
    // The muted colour shows that even a failed start-up check is not marked as an error, and the
    // file name below that the loaded file is left alone.
    QCOMPARE(text_color_of("status_label"), TEXT_MUTED);
    QVERIFY(boxes().isEmpty());
    QCOMPARE(text_of("file_name_label"), QStringLiteral("clip.mp4"));
}

void TestUpdatePrompts::manual_check_reports_a_failure_data() {
    QTest::addColumn<bool>("listening");
    QTest::addColumn<QByteArray>("answer");
    // A fragment to find in the message without regard to case, so the rest of the wording may
    // change freely.
    QTest::addColumn<QString>("named_in_description");
    QTest::newRow("server answers 404") << true << not_found().bytes << "404";
    QTest::newRow("answer is not JSON") << true << HttpReply::json("<html>busy</html>").bytes << "JSON";
    QTest::newRow("nothing listens") << false << QByteArray() << "refused";
    QTest::newRow("a version of 10,000 digits") << true << unreadable_version().bytes << "version of 10002 characters";
}

void TestUpdatePrompts::manual_check_reports_a_failure() {
    QFETCH(bool, listening);
    QFETCH(QByteArray, answer);
    QFETCH(QString, named_in_description);
    open_window();
    // Dropping the server closes the port, so the connection is refused. The window is already
    // open by then, but nothing is asked before the press.
    if (listening)
        serve_manifest(HttpReply::raw(answer));
    else
        _server.reset();

    press("Check updates");
    // Compared without waiting: the press itself must change the status. Having seen this text,
    // the wait for "Ready" below cannot succeed too early.
    QCOMPARE(status(), CHECKING);
    QCOMPARE(text_color_of("status_label"), TEXT_MUTED);
    QTRY_COMPARE(status(), READY);
    QCOMPARE(text_color_of("status_label"), TEXT_MUTED);
    expect_single_box(QMessageBox::Information, FAILURE_TITLE);
    const QString text = boxes().value(0).text;
    QCOMPARE(text.section(u'\n', 0, 0), QStringLiteral("Could not check for updates."));
    // Everything after the first line break. Of "Could not check for updates.\nreason", the line
    // above compares the first part and this one keeps "reason".
    const QString description = text.section(u'\n', 1);
    QVERIFY2(description.contains(named_in_description, Qt::CaseInsensitive), qPrintable(text));
}

// "v1.0" equals 1.0.0, so a leading v is ignored and a missing part counts as zero. An older
// version is not offered even with a download address, and a manifest without a version counts as
// nothing new, not as a failure.
void TestUpdatePrompts::manual_check_says_up_to_date_data() {
    QTest::addColumn<QByteArray>("manifest");
    QTest::newRow("same version") << QByteArray(R"({"version": "1.0.0"})");
    QTest::newRow("same version, shorter") << QByteArray(R"({"version": "v1.0"})");
    QTest::newRow("older version") << QByteArray(R"({"version": "0.9.9", "downloadUrl": "https://example.com/"})");
    QTest::newRow("no version") << QByteArray(R"({"changelog": "nothing new"})");
}

void TestUpdatePrompts::manual_check_says_up_to_date() {
    QFETCH(QByteArray, manifest);
    serve_manifest(HttpReply::json(manifest));
    open_window();
    press("Check updates");
    QCOMPARE(status(), CHECKING);
    QTRY_COMPARE(status(), READY);
    expect_single_box(QMessageBox::Information, UP_TO_DATE_TITLE);
    // The box names the program's own version in full, also when the server wrote "v1.0" or
    // "0.9.9".
    QCOMPARE(boxes().value(0).text, QStringLiteral("You have the latest version (1.0.0)."));
    QVERIFY(opened_urls().isEmpty());
}

void TestUpdatePrompts::offer_shows_version_and_changelog_data() {
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QString>("text");
    QTest::newRow("changelog of two lines")
        << QByteArray(R"({"version": "1.2.0", "changelog": "Faster cuts.\nNew icon."})")
        << "Version 1.2.0 is available.\n\nFaster cuts.\nNew icon.\n\nOpen download page?";
    // The blank lines around the changelog stay when it is empty or missing: two line breaks
    // before it and two after it make four in a row.
    QTest::newRow("empty changelog") << QByteArray(R"({"version": "1.2.0", "changelog": ""})")
                                     << "Version 1.2.0 is available.\n\n\n\nOpen download page?";
    QTest::newRow("no changelog") << QByteArray(R"({"version": "1.2.0"})")
                                  << "Version 1.2.0 is available.\n\n\n\nOpen download page?";
    // The version is shown letter for letter, prefix and suffix included, although it has been
    // read as numbers to find that it is newer.
    QTest::newRow("version as received") << QByteArray(R"({"version": "v2.0-beta", "changelog": "Try it."})")
                                         << "Version v2.0-beta is available.\n\nTry it.\n\nOpen download page?";
    // Percent signs and markers in the server's text must come through unchanged and not be taken
    // for places to fill in.
    QTest::newRow("changelog with placeholders")
        << QByteArray(R"({"version": "1.2.0", "changelog": "50% faster, %1 and %2 stay"})")
        << "Version 1.2.0 is available.\n\n50% faster, %1 and %2 stay\n\nOpen download page?";
    // Shown as rich text, the version would be a link that opens without the web-address check.
    QTest::newRow("markup in the version")
        << QByteArray(R"({"version": "9.<a href=\"file:///etc/passwd\">x</a>"})")
        << "Version 9.<a href=\"file:///etc/passwd\">x</a> is available.\n\n\n\nOpen download page?";
    // Shown in order, an override makes the file read "Setup-exe.txt".
    QTest::newRow("characters that reorder text")
        << QByteArray(R"({"version": "1.2.0\u202e", "changelog": "Get Setup-\u202etxt.exe\u2066!"})")
        << "Version 1.2.0⟨U+202E⟩ is available.\n\nGet Setup-⟨U+202E⟩txt.exe⟨U+2066⟩!\n\nOpen download page?";
}

// A changelog of 900 KB (under the 1 MiB the check reads) once made a box 148,358 pixels tall.
void TestUpdatePrompts::a_long_changelog_is_cut() {
    QStringList lines;
    // Stops at the first text of at least 921,600 characters. They are plain ASCII, one byte each,
    // and a line break takes two bytes in JSON; at some 13,000 lines the manifest still stays
    // below 1,048,576 bytes.
    for (int line = 1; lines.join(u'\n').size() < 900 * 1024; ++line)
        lines << QStringLiteral("Line %1: cuts on keyframes are faster, and the timeline shows them.").arg(line);
    const QString changelog = lines.join(u'\n');
    serve_manifest(manifest({{"version", "1.2.0"}, {"changelog", changelog.toStdString()}}));
    open_window();
    press("Check updates");
    QTRY_COMPARE_WITH_TIMEOUT(status(), READY, PATIENCE_MS);
    expect_single_box(QMessageBox::Question, OFFER_TITLE);
    const SeenBox offer = boxes().value(0);
    QVERIFY(offer.text.startsWith("Version 1.2.0 is available.\n\n" + lines.mid(0, 3).join(u'\n')));
    QVERIFY(offer.text.endsWith("\u2026\n\nOpen download page?"));
    // The fixed text around the changelog has four line breaks, which leaves at most 20 for the
    // shown part, or 21 lines.
    QVERIFY2(offer.text.count(u'\n') <= 24, qPrintable(offer.text));
    QVERIFY(offer.details.startsWith(lines.mid(0, 100).join(u'\n')));
    // At most 65,538 characters of the 921,600 or more that were sent; the full text is cut here
    // too, only much later than in the box.
    QVERIFY(offer.details.size() <= 64 * 1024 + 2);
    QVERIFY(offer.size.width() <= offer.screen.width() && offer.frame.height() <= offer.screen.height());
}

void TestUpdatePrompts::offer_shows_version_and_changelog() {
    QFETCH(QByteArray, manifest);
    QFETCH(QString, text);
    serve_manifest(HttpReply::json(manifest));
    open_window();
    press("Check updates");
    QTRY_COMPARE(status(), READY);
    expect_single_box(QMessageBox::Question, OFFER_TITLE);
    QCOMPARE(boxes().value(0).text, text);
    // Needed besides the text comparison: a box returns the same text whether it shows markup as
    // letters or turns it into a link.
    QCOMPARE(boxes().value(0).text_format, Qt::PlainText);
}

// A page opens only after Yes, and only for http or https in any letter case. The httpx row shows
// that the scheme is compared as a whole and not by its first letters.
void TestUpdatePrompts::answer_to_the_offer_decides_what_opens_data() {
    QTest::addColumn<QString>("download_url");
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<bool>("opened");
    QTest::newRow("Yes, https") << DOWNLOAD_PAGE << QMessageBox::Yes << true;
    QTest::newRow("Yes, http") << "http://example.com/velmora" << QMessageBox::Yes << true;
    QTest::newRow("Yes, scheme in capitals") << "HTTPS://example.com/Velmora" << QMessageBox::Yes << true;
    QTest::newRow("No") << DOWNLOAD_PAGE << QMessageBox::No << false;
    QTest::newRow("Yes, empty address") << "" << QMessageBox::Yes << false;
    QTest::newRow("Yes, local file") << "file:///etc/passwd" << QMessageBox::Yes << false;
    QTest::newRow("Yes, script") << "javascript:alert(1)" << QMessageBox::Yes << false;
    QTest::newRow("Yes, scheme that begins with http") << "httpx://example.com/" << QMessageBox::Yes << false;
}

void TestUpdatePrompts::answer_to_the_offer_decides_what_opens() {
    QFETCH(QString, download_url);
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(bool, opened);
    serve_manifest(offer(download_url));
    open_window();
    answer_next_box(answer);
    press("Check updates");
    QTRY_COMPARE(status(), READY);
    expect_single_box(QMessageBox::Question, OFFER_TITLE);
    // QUrl lower-cases the scheme on both sides, so the row with HTTPS in capitals compares equal.
    QCOMPARE(opened_urls(), opened ? QList<QUrl>{QUrl(download_url)} : QList<QUrl>{});
}

// With no web browser to open it, the download page's address is shown where it can be copied.
void TestUpdatePrompts::address_that_cannot_be_opened_is_named() {
    serve_manifest(offer());
    open_window();
    remove_url_handlers();
    // Answers the first box, the offer. The second is the warning that follows because the page
    // could not be opened, hence the count of two below.
    answer_next_box(QMessageBox::Yes);
    press("Check updates");
    QTRY_COMPARE(status(), READY);
    QCOMPARE(boxes().size(), 2);
    QCOMPARE(boxes().value(1).icon, QMessageBox::Warning);
    QCOMPARE(boxes().value(1).title, QStringLiteral("Cannot open page"));
    QCOMPARE(boxes().value(1).text,
             "No web browser could open the download page. Its address, to copy:\n\n" + DOWNLOAD_PAGE);
    QVERIFY(boxes().value(1).selectable);
    QVERIFY(opened_urls().isEmpty());
}

void TestUpdatePrompts::a_check_asked_for_while_one_runs_joins_it_data() {
    QTest::addColumn<bool>("check_at_start");
    QTest::addColumn<int>("presses");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("title");
    QTest::newRow("two presses in a row") << false << 2 << offer().bytes << OFFER_TITLE;
    QTest::newRow("a hundred presses in a row") << false << 100 << not_found().bytes << FAILURE_TITLE;
    // The start-up check would say nothing of these answers; joined by a press, it is the press's.
    QTest::newRow("press while the start-up check waits, which fails")
        << true << 1 << not_found().bytes << FAILURE_TITLE;
    QTest::newRow("press while the start-up check waits, up to date")
        << true << 1 << same_version().bytes << UP_TO_DATE_TITLE;
}

// The server holds the first request; every check asked for meanwhile joins it and starts nothing
// of its own: one request, one answer, one box, and no thread or open file more.
void TestUpdatePrompts::a_check_asked_for_while_one_runs_joins_it() {
    QFETCH(bool, check_at_start);
    QFETCH(int, presses);
    QFETCH(QByteArray, answer);
    QFETCH(QString, title);
    serve_manifest(HttpReply::silent());
    if (check_at_start) {
        open_window(checking_at_start());
    } else {
        open_window();
        press("Check updates");
        // The press above already counts as one: for 100 presses, 99 are left for the loop. With
        // the start-up check running first, every press is left.
        --presses;
    }
    QTRY_COMPARE(_server->requests().size(), 1);
    // Measured after the request has arrived, so the running check's own thread and connection are
    // included. own_use() may have no figures, and the comparison below is then left out.
    const std::optional<ProcessUse> before = own_use();
    for (int i = 0; i < presses; ++i)
        press("Check updates");
    QCOMPARE(status(), CHECKING);
    // Here the wait has to run out: a second request within QUIET_MS ends it early and fails the
    // test.
    QVERIFY2(!QTest::qWaitFor([this] { return _server->requests().size() > 1; }, QUIET_MS),
             "a check asked for while one ran made a request of its own");
    if (before) {
        QVERIFY(own_use()->threads <= before->threads);
        QVERIFY(own_use()->open_files <= before->open_files);
    }

    answer_now(HttpReply::raw(answer));
    QTRY_COMPARE(boxes().size(), 1);
    QCOMPARE(boxes().value(0).title, title);
    QTRY_COMPARE(status(), READY);
    // Counted again after the answer, to show that no press was queued and sent once the first
    // check had ended.
    QCOMPARE(_server->requests().size(), 1);
}

// A byte every 20 ms keeps the check from ever falling silent; the whole limit, shortened here
// from half a minute, ends it.
void TestUpdatePrompts::a_server_that_never_finishes_answering_is_given_up_on() {
    // Has to exist before the press and stays until the test ends, so the whole check runs under
    // it. Its 500 ms appear in the expected message as 0.5 seconds.
    const ShortWholeLimit limit(std::chrono::milliseconds(500));
    serve_manifest(HttpReply::drip(20));
    open_window();
    press("Check updates");
    QTRY_COMPARE(status(), READY);
    expect_single_box(QMessageBox::Information, FAILURE_TITLE);
    QCOMPARE(boxes().value(0).text, QStringLiteral("Could not check for updates.\n"
                                                   "The update server did not finish answering within 0.5 seconds."));
}

void TestUpdatePrompts::request_names_the_updater_data() {
    QTest::addColumn<bool>("silent");
    QTest::newRow("start-up check") << true;
    QTest::newRow("Check updates button") << false;
}

void TestUpdatePrompts::request_names_the_updater() {
    QFETCH(bool, silent);
    serve_manifest(offer());
    if (silent) {
        open_window(checking_at_start());
    } else {
        open_window();
        press("Check updates");
    }
    QTRY_COMPARE(_server->requests().size(), 1);
    const HttpRequest& request = _server->requests().first();
    QCOMPARE(request.method, QByteArray("GET"));
    // The request target is parsed as an address, so only its path is compared.
    QCOMPARE(QUrl(QString::fromLatin1(request.target)).path(), MANIFEST_PATH);
    QCOMPARE(request.header("User-Agent"), QByteArray("Velmora-Updater"));
    // The request alone would settle this test, but it stays until the check is over, as cleanup()
    // requires.
    QTRY_COMPARE(boxes().size(), 1);
    QTRY_COMPARE(status(), READY);
}

int main(int argc, char* argv[]) {
#if defined(Q_OS_LINUX) || defined(Q_OS_WIN)
    // A variable that is already set marks the second run or an address chosen by the caller; both
    // go straight to the tests. Other platforms never restart, and initTestCase() then decides
    // whether the address will do.
    if (!qEnvironmentVariableIsSet(UPDATE_URL_VARIABLE))
        return run_again_with_loopback_update_address(argv);
#endif
    int status = 0;
    {
        // The inner block destroys the test object and then the application before end_tests() is
        // called.
        QApplication app(argc, argv);
        // Fixes the resolution at 96 dpi, so text and box sizes do not depend on the screen's own
        // setting.
        app.setAttribute(Qt::AA_Use96Dpi, true);
        TestUpdatePrompts test;
        QTEST_SET_MAIN_SOURCE_PATH
        status = QTest::qExec(&test, argc, argv);
    }
    return end_tests(status);
}

#include "test_update_prompts.moc"
