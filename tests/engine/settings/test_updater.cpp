/*
 * Tests the reading and comparing of version numbers directly, and whole update checks against a
 * local HTTP server whose answers each test chooses. A network test puts a reply on the server,
 * starts a check and waits until the worker thread has reported and gone, then compares the calls
 * gathered in a CheckRun. The server is made once in initTestCase and used by nearly all tests, so
 * requests are counted from a number taken beforehand, not from zero. It answers from the main
 * thread's event loop, so waiting for a check must keep that loop running.
 */
#include "fetch_limits.h"
#include "http_server.h"
#include "processes.h"
#include "qtest_main.h"
#include "updater.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <chrono>
#include <limits>
#include <memory>
#include <thread>

using namespace velmora;
using velmora::testing::HttpReply;
using velmora::testing::HttpServer;
using velmora::testing::ShortWholeLimit;

// Lets a reply travel through the data tables, which keep their cells as QVariant. The macro has
// to stand outside every namespace, hence the full name.
Q_DECLARE_METATYPE(velmora::testing::HttpReply)

namespace {

// The largest manifest that is accepted: the rows below send a body of exactly this size and one a
// single byte longer.
constexpr qsizetype MIB = 1024 * 1024;
// The two ends of the 64-bit range. A version number beyond either end is expected to be held at
// that end, not to wrap around or to read as 0.
constexpr qlonglong LONGEST = std::numeric_limits<qlonglong>::max();
constexpr qlonglong MOST_NEGATIVE = std::numeric_limits<qlonglong>::min();

// One call of the callback. A success is looked for in info and a failure in error, and the tests
// of refusals also require info to be empty.
struct Call {
    std::optional<UpdateInfo> info;
    std::optional<QString> error;
    bool on_caller_thread = false;
};

// What one check reported, filled in by its worker thread.
struct CheckRun {
    // Guards calls and worker, which the worker thread writes while the test thread reads them.
    // The caller member needs no lock, as it is set before the check starts and only read
    // afterwards.
    QMutex mutex;
    QList<Call> calls;
    // Becomes null by itself when the thread object is destroyed, which is how the end of the
    // worker is noticed. It is also null before the first report, so null alone does not mean that
    // the check is over.
    QPointer<QThread> worker;
    // Set where the run is created, so it is the thread that called start_check, which need not be
    // the main thread.
    QThread* caller = QThread::currentThread();
};

// Returns without waiting for the result. The callback holds its own share of the run, so the run
// stays alive even if the caller drops its pointer before the report comes.
std::shared_ptr<CheckRun> start_check(const QString& url) {
    auto run = std::make_shared<CheckRun>();
    check_for_updates(
        [run](std::optional<UpdateInfo> info, std::optional<QString> error) {
            QMutexLocker lock(&run->mutex);
            // The threads are compared here because only inside the callback is the current thread
            // the one that reports.
            run->calls.append({std::move(info), std::move(error), QThread::currentThread() == run->caller});
            run->worker = QThread::currentThread();
        },
        url);
    return run;
}

// Waits until the check has reported and its thread object is gone: after that no further call
// can come, so the list returned holds every call the check made.
QList<Call> wait_for_end(const std::shared_ptr<CheckRun>& run, int limit_ms = 30000) {
    // qWaitFor runs this thread's event loop between two looks at the condition, which lets the
    // server answer; a blocking wait would starve it. The lock is held only for each look, so the
    // callback can get in between. Both halves of the condition are needed, because worker is null
    // before the first report as well as after the end.
    const bool ended = QTest::qWaitFor(
        [&] {
            QMutexLocker lock(&run->mutex);
            return !run->calls.isEmpty() && run->worker.isNull();
        },
        limit_ms);
    // Running out of time does not fail the test here. The calls that have come so far are
    // returned, so a check that never reported gives an empty list and fails at the caller's
    // count.
    if (!ended)
        qWarning("The check did not end within %d ms.", limit_ms);
    QMutexLocker lock(&run->mutex);
    return run->calls;
}

QList<Call> run_check(const QString& url) {
    return wait_for_end(start_check(url));
}

// Spaces after a JSON value do not change its meaning, so only the size of the body differs. The
// size must not be below that of the text itself. For example, {"version": "99"} has 17 bytes and
// gets 1,048,559 spaces to reach 1 MiB.
QByteArray padded_to(QByteArray json, qsizetype size) {
    return json + QByteArray(size - json.size(), ' ');
}

// A depth of 3 gives [[[]]]. The depth of 200,000 used below makes 400,000 bytes, well under 1
// MiB, so the size limit is not what refuses that row.
QByteArray deeply_nested(int depth) {
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// The version goes between the quotes as it is, so it must hold no quote or backslash that would
// need escaping.
QByteArray with_version(const QByteArray& version) {
    return R"({"version": ")" + version + R"("})";
}

} // namespace

// Qt Test runs the private slots as tests in the order they are declared. A slot whose name ends
// in _data runs first and fills the rows for the test of the same name, and initTestCase comes
// before them all.
class TestUpdater : public QObject {
    Q_OBJECT

    std::unique_ptr<HttpServer> _server;

    // Fetches `reply` from a fresh path, so rows never see each other's answers.
    QList<Call> fetch(const HttpReply& reply) {
        // The row's name becomes part of the path, so this helper is only for tests with data
        // rows; elsewhere there is no tag to use.
        const QString path = QStringLiteral("/%1/version.json").arg(QTest::currentDataTag());
        _server->serve(path, reply);
        return run_check(_server->url(path));
    }

private slots:
    void initTestCase() {
        // The checks here must reach the loopback server directly, whatever proxy this machine has.
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
        _server = std::make_unique<HttpServer>();
    }

    // The rows fix these rules: outer white space goes, then every leading v, then the text is
    // split at the dots and each piece is read as a signed number. A piece that is not wholly a
    // number counts as 0, so the list has one entry per piece. For example, " \tv1 . 2 \n" becomes
    // "1 . 2", whose pieces "1 " and " 2" give 1 and 2.
    void parse_version_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::vector<qlonglong>>("numbers");
        QTest::newRow("plain") << "1.0.1" << std::vector<qlonglong>{1, 0, 1};
        QTest::newRow("every leading v goes") << "vv1.2" << std::vector<qlonglong>{1, 2};
        QTest::newRow("capital V stays") << "V2.0" << std::vector<qlonglong>{0, 0};
        QTest::newRow("empty") << "" << std::vector<qlonglong>{0};
        QTest::newRow("only v") << "v" << std::vector<qlonglong>{0};
        QTest::newRow("white space around") << " \tv1 . 2 \n" << std::vector<qlonglong>{1, 2};
        QTest::newRow("signs") << "+3.-1" << std::vector<qlonglong>{3, -1};
        QTest::newRow("space after sign") << "- 1.2" << std::vector<qlonglong>{0, 2};
        QTest::newRow("lone sign") << "+.-" << std::vector<qlonglong>{0, 0};
        // The second piece is "5-beta", which is not wholly a number, so it gives 0 and not 5.
        QTest::newRow("suffix") << "2.5-beta" << std::vector<qlonglong>{2, 0};
        // Two dots in a row and a dot at the end each leave an empty piece: "1", "", "2", "" gives
        // 1, 0, 2, 0.
        QTest::newRow("empty pieces") << "1..2." << std::vector<qlonglong>{1, 0, 2, 0};
        QTest::newRow("underscore") << "1_000.1" << std::vector<qlonglong>{0, 1};
        // Only ASCII digits count as digits, although Unicode also classes these as decimal
        // digits.
        QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("\u0661.\u0662") << std::vector<qlonglong>{0, 0};
        QTest::newRow("full-width digits") << QString::fromUtf8("\uFF11.2") << std::vector<qlonglong>{0, 2};
        QTest::newRow("largest") << "9223372036854775807" << std::vector<qlonglong>{LONGEST};
        QTest::newRow("too large saturates") << "99999999999999999999999.1" << std::vector<qlonglong>{LONGEST, 1};
        QTest::newRow("most negative") << "-9223372036854775808" << std::vector<qlonglong>{MOST_NEGATIVE};
        QTest::newRow("too negative saturates") << "-99999999999999999999999" << std::vector<qlonglong>{MOST_NEGATIVE};
    }

    void parse_version() {
        QFETCH(QString, text);
        QFETCH(std::vector<qlonglong>, numbers);
        QCOMPARE(_parse_version(text), numbers);
    }

    // Versions are compared number by number from the left, and the first difference decides. If
    // one list runs out first, the longer one is newer, even when its extra numbers are zeros. So
    // 1.10.0 beats 1.9.0 because 10 is above 9, while as text "1.10" would sort before "1.9".
    void is_newer_data() {
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("newer");
        QTest::newRow("patch") << "1.0.1"
                               << "1.0.0" << true;
        QTest::newRow("leading v") << "v1.1"
                                   << "1.0.0" << true;
        // The suffix turns the second piece into 0, so this compares 2, 0 with 1, 0, 0 and is
        // settled by the first number.
        QTest::newRow("pre-release suffix") << "2.0-beta"
                                            << "1.0.0" << true;
        QTest::newRow("numbers, not text") << "1.10.0"
                                           << "1.9.0" << true;
        QTest::newRow("ten over one") << "1.10.0"
                                      << "1.0.0" << true;
        QTest::newRow("longer on equal prefix") << "1.0.0.0"
                                                << "1.0.0" << true;
        QTest::newRow("same") << "1.0.0"
                              << "1.0.0" << false;
        QTest::newRow("shorter on equal prefix") << "1.0"
                                                 << "1.0.0" << false;
        QTest::newRow("older") << "0.9.9"
                               << "1.0.0" << false;
        QTest::newRow("capital V reads as zeros") << "V2.0"
                                                  << "1.0.0" << false;
        QTest::newRow("empty") << ""
                               << "1.0.0" << false;
        // Both numbers are held at the largest 64-bit value and so count as equal, although the
        // texts differ.
        QTest::newRow("huge against huge") << "99999999999999999999"
                                           << "99999999999999999998" << false;
        QTest::newRow("huge against normal") << "99999999999999999999"
                                             << "1.0.0" << true;
    }

    void is_newer() {
        QFETCH(QString, latest);
        QFETCH(QString, current);
        QFETCH(bool, newer);
        // The qualified name is needed, as inside the class the plain name means this test slot.
        QCOMPARE(velmora::is_newer(latest, current), newer);
    }

    void is_newer_compares_with_this_version_by_default() {
        QVERIFY(!velmora::is_newer(APP_VERSION));
        // Adding a piece makes the list longer on an equal prefix, so this holds whatever the
        // current version is.
        QVERIFY(velmora::is_newer(APP_VERSION + ".1"));
    }

    // Manifests that are accepted. A missing version, or an address or changelog that is absent or
    // not text, is reported as empty text. A version that is present but not text is refused
    // instead, as the rows of refused_answer_data show.
    void accepted_manifest_data() {
        QTest::addColumn<HttpReply>("reply");
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("download");
        QTest::addColumn<QString>("changelog");

        QTest::newRow("newer, every member")
            << HttpReply::json("{\"version\": \"99.1.0\", \"downloadUrl\": \"https://example.com/get\", "
                               "\"changelog\": \"Faster export.\\nNew icon.\", \"other\": [1, {\"a\": 2}]}")
            << true << "99.1.0"
            << "https://example.com/get"
            << "Faster export.\nNew icon.";
        QTest::newRow("this version") << HttpReply::json("{\"version\": \"" + APP_VERSION.toUtf8() + "\"}") << false
                                      << APP_VERSION << ""
                                      << "";
        QTest::newRow("no version") << HttpReply::json("{\"downloadUrl\": \"https://example.com/get\"}") << false << ""
                                    << "https://example.com/get"
                                    << "";
        // The version is reported exactly as it came, with its spaces and its v; these are dropped
        // only for the comparison.
        QTest::newRow("version as received") << HttpReply::json(R"({"version": " v99.1 "})") << true << " v99.1 "
                                             << ""
                                             << "";
        // Inside a string U+FEFF is ordinary text and must be kept. The same three bytes in front
        // of the whole body are refused as a byte-order mark.
        QTest::newRow("changelog starting with U+FEFF")
            << HttpReply::json("{\"version\": \"99\", \"changelog\": \"\xEF\xBB\xBFNew.\"}") << true << "99"
            << "" << QChar(0xFEFF) + QStringLiteral("New.");
        QTest::newRow("address and changelog not text")
            << HttpReply::json(R"({"version": "99", "downloadUrl": null, "changelog": ["a"]})") << true << "99"
            << ""
            << "";
        // Read as ISO 8859-1, the bytes C3 A9 would become two characters. The single letter
        // expected here shows that the declared charset is ignored.
        QTest::newRow("UTF-8 whatever the declared charset")
            << HttpReply::json("{\"version\": \"99\", \"changelog\": \"caf\xC3\xA9 \\u00e9\"}",
                               "application/json; charset=iso-8859-1")
            << true << "99"
            << "" << QString::fromUtf8("caf\u00e9 \u00e9");
        QTest::newRow("exactly 1 MiB") << HttpReply::json(padded_to(R"({"version": "99"})", MIB)) << true << "99"
                                       << ""
                                       << "";
        // Three characters and 61 nines make 64, the longest version accepted; the refused row
        // with "1." and 63 nines has 65. The second number is far beyond 64 bits, and the first
        // alone makes the version newer.
        const QByteArray longest_version = "99." + QByteArray(61, '9');
        QTest::newRow("version of 64 characters")
            << HttpReply::json(with_version(longest_version)) << true << QString::fromLatin1(longest_version) << ""
            << "";
    }

    void accepted_manifest() {
        QFETCH(HttpReply, reply);
        QFETCH(bool, available);
        QFETCH(QString, latest);
        QFETCH(QString, download);
        QFETCH(QString, changelog);

        const QList<Call> calls = fetch(reply);
        // A failed QCOMPARE or QVERIFY leaves the test at once, so the order matters: the count
        // protects calls[0], and the check of info protects the reads through it below.
        QCOMPARE(calls.size(), 1);
        QVERIFY2(calls[0].info, qPrintable(calls[0].error.value_or(QString())));
        QCOMPARE(calls[0].info->available, available);
        QCOMPARE(calls[0].info->latest_version, latest);
        QCOMPARE(calls[0].info->download_url, download);
        QCOMPARE(calls[0].info->changelog, changelog);
    }

    void request_is_a_plain_get_with_the_updater_agent() {
        _server->serve("/version.json", HttpReply::json(R"({"version": "1"})"));
        const qsizetype before = _server->requests().size();
        QCOMPARE(run_check(_server->url("/version.json")).size(), 1);
        QCOMPARE(_server->requests().size(), before + 1);
        const testing::HttpRequest& request = _server->requests().last();
        QCOMPARE(request.method, "GET");
        QCOMPARE(request.target, "/version.json");
        QCOMPARE(request.header("User-Agent"), "Velmora-Updater");
    }

    // The message column holds only a part of the expected error, which refused_answer looks for
    // anywhere in the text.
    void refused_answer_data() {
        QTest::addColumn<HttpReply>("reply");
        QTest::addColumn<QString>("message");

        // Valid and newer than this version, so in the rows that send it unchanged with an error
        // status, the status alone is the reason for the refusal.
        const QByteArray manifest = R"({"version": "99.0"})";
        QTest::newRow("404") << HttpReply::answer(404, manifest) << "answered 404 Not Found";
        QTest::newRow("500 with a manifest") << HttpReply::answer(500, manifest) << "answered 500";
        QTest::newRow("redirect without target") << HttpReply::answer(302, {}) << "answered 302";
        // The target is this row's own path, which fetch builds from the row's name, with the
        // space written as %20. Each answer therefore leads back to itself until the updater gives
        // up. Renaming the row means changing the target too.
        QTest::newRow("redirect loop") << HttpReply::redirect("/redirect%20loop/version.json")
                                       << "redirected more than";
        QTest::newRow("byte-order mark") << HttpReply::json("\xEF\xBB\xBF" + manifest) << "byte-order mark";
        // This row and the next four break UTF-8 in different ways: FF never occurs in it, C0 AF
        // is a slash stretched to two bytes, ED A0 80 stands for U+D800, F4 90 80 80 for U+110000,
        // and E2 82 lacks its third byte.
        QTest::newRow("invalid byte") << HttpReply::json("{\"changelog\": \"\xFF\"}") << "UTF-8";
        QTest::newRow("overlong form") << HttpReply::json("{\"changelog\": \"\xC0\xAF\"}") << "UTF-8";
        QTest::newRow("encoded surrogate") << HttpReply::json("{\"changelog\": \"\xED\xA0\x80\"}") << "UTF-8";
        QTest::newRow("beyond U+10FFFF") << HttpReply::json("{\"changelog\": \"\xF4\x90\x80\x80\"}") << "UTF-8";
        QTest::newRow("sequence cut short") << HttpReply::json("{\"changelog\": \"\xE2\x82") << "UTF-8";
        QTest::newRow("empty body") << HttpReply::json({}) << "not valid JSON";
        QTest::newRow("HTML page") << HttpReply::json("<html>moved</html>") << "not valid JSON";
        QTest::newRow("text after the object") << HttpReply::json(manifest + " x") << "not valid JSON";
        // The escape is plain ASCII, so the body passes as UTF-8 and is refused only when it is
        // read as JSON.
        QTest::newRow("lone surrogate escape") << HttpReply::json(R"({"changelog": "\ud800"})") << "not valid JSON";
        QTest::newRow("array") << HttpReply::json(R"(["99.0"])") << "not a JSON object";
        QTest::newRow("string") << HttpReply::json("\"99.0\"") << "not a JSON object";
        QTest::newRow("null") << HttpReply::json("null") << "not a JSON object";
        QTest::newRow("deep nesting") << HttpReply::json(deeply_nested(200000)) << "not a JSON object";
        QTest::newRow("version a number") << HttpReply::json(R"({"version": 99})") << "version that is not text";
        QTest::newRow("version null") << HttpReply::json(R"({"version": null})") << "version that is not text";
        QTest::newRow("version of 65 characters") << HttpReply::json(with_version("1." + QByteArray(63, '9')))
                                                  << "version of 65 characters, which cannot be read";
        // Read as numbers it would be newer than any other; it was taken for no version at all.
        QTest::newRow("version of 10,000 digits")
            << HttpReply::json(with_version("1." + QByteArray(10000, '9'))) << "version of 10002 characters";
        QTest::newRow("1 MiB and a byte") << HttpReply::json(padded_to(manifest, MIB + 1)) << "larger than 1 MiB";
        // A body without an end can be refused only while it is still arriving, so the size has to
        // be checked during the download and not after it.
        QTest::newRow("endless body") << HttpReply::endless() << "larger than 1 MiB";
        QTest::newRow("not HTTP") << HttpReply::raw("SSH-2.0-OpenSSH_9.2\r\n\r\n") << "without a valid HTTP answer";
        QTest::newRow("status not a number")
            << HttpReply::raw("HTTP/1.1 abc\r\nContent-Length: 2\r\n\r\n{}") << "without a valid HTTP answer";
        QTest::newRow("dropped before answering") << HttpReply::drop() << "without a valid HTTP answer";
        QTest::newRow("dropped inside the body")
            << HttpReply::cut_off(HttpReply::json(padded_to(manifest, 4000)), 200) << "before it finished answering";
    }

    void refused_answer() {
        QFETCH(HttpReply, reply);
        QFETCH(QString, message);

        const QList<Call> calls = fetch(reply);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].info.has_value(), false);
        QVERIFY(calls[0].error);
        QVERIFY2(calls[0].error->contains(message), qPrintable(*calls[0].error));
    }

    void follows_redirect_data() {
        QTest::addColumn<int>("status");
        for (const int status : {301, 302, 303, 307, 308})
            QTest::addRow("%d", status) << status;
    }

    void follows_redirect() {
        QFETCH(int, status);
        // Each status has a target of its own, so an answer left from the row before cannot pass
        // for this one.
        const QString target = QStringLiteral("/moved-%1/version.json").arg(status);
        _server->serve(target, HttpReply::json(R"({"version": "99.2"})"));
        _server->serve("/old.json", HttpReply::redirect(_server->url(target), status));
        const qsizetype before = _server->requests().size();

        const QList<Call> calls = run_check(_server->url("/old.json"));
        QCOMPARE(calls.size(), 1);
        QVERIFY(calls[0].info);
        QCOMPARE(calls[0].info->latest_version, "99.2");
        // While it follows a redirect that closes its connection, Qt now and then asks the old
        // address once more on a connection of its own and drops that answer (seen under wine,
        // under load). What counts is the order of the addresses, that no other is asked, and the
        // updater's name on the new one.
        QByteArrayList targets;
        // Keeps each address once, in the order of its first request, so a repeated request for
        // the old address does no harm: /old.json, the target, /old.json gives the same two
        // entries. The full list in targets serves for the failure message.
        QByteArrayList addresses;
        for (const testing::HttpRequest& request : _server->requests().mid(before)) {
            targets << request.target;
            if (!addresses.contains(request.target))
                addresses << request.target;
            if (request.target == target.toUtf8())
                QCOMPARE(request.header("User-Agent"), "Velmora-Updater");
        }
        // The parentheses around the list keep the macro from taking the comma inside the braces
        // as the end of its argument.
        QVERIFY2(addresses == (QByteArrayList{"/old.json", target.toUtf8()}), targets.join(", ").constData());
    }

    // Addresses refused for their form or scheme alone. Such a refusal must still come through the
    // callback, exactly once, like any other failure.
    void refused_address_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << ""
                               << "No update address";
        QTest::newRow("no scheme") << "127.0.0.1/version.json"
                                   << "Invalid update address";
        QTest::newRow("port not a number") << "http://127.0.0.1:8o/version.json"
                                           << "Invalid update address";
        QTest::newRow("port too large") << "http://127.0.0.1:70000/version.json"
                                        << "Invalid update address";
        QTest::newRow("no host") << "http:///version.json"
                                 << "Invalid update address";
        QTest::newRow("control character") << "http://127.0.0.1/ver\x01sion.json"
                                           << "Invalid update address";
        QTest::newRow("space") << "http://127.0.0.1/ver sion.json"
                               << "Invalid update address";
        // This address has no host either, yet the expected message is about the scheme, so the
        // scheme has to be judged before the missing host.
        QTest::newRow("file") << "file:///tmp/version.json"
                              << "Unsupported address";
        QTest::newRow("ftp") << "ftp://127.0.0.1/version.json"
                             << "Unsupported address";
    }

    void refused_address() {
        QFETCH(QString, url);
        QFETCH(QString, message);
        const QList<Call> calls = run_check(url);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].info.has_value(), false);
        QVERIFY(calls[0].error);
        QVERIFY2(calls[0].error->contains(message), qPrintable(*calls[0].error));
    }

    void refused_connection() {
        const QList<Call> calls =
            run_check(QStringLiteral("http://127.0.0.1:%1/version.json").arg(HttpServer::closed_port()));
        QCOMPARE(calls.size(), 1);
        QVERIFY(calls[0].error);
        QVERIFY2(calls[0].error->contains("refused"), qPrintable(*calls[0].error));
    }

    void untrusted_certificate_is_refused() {
        QTemporaryDir dir;
        const std::optional<QSslConfiguration> tls = testing::self_signed_tls(dir.path());
        if (!tls)
            QSKIP("The openssl program cannot make a certificate here.");
        // A server of its own, as this test needs TLS with the certificate just made.
        HttpServer server(*tls);
        server.serve("/version.json", HttpReply::json(R"({"version": "99"})"));
        const QList<Call> calls = run_check(server.url("/version.json"));
        QCOMPARE(calls.size(), 1);
        QVERIFY(calls[0].error);
        QVERIFY2(calls[0].error->contains("certificate"), qPrintable(*calls[0].error));
        // The connection must fail during the TLS handshake, before any request is sent.
        QVERIFY(server.requests().isEmpty());
    }

    void silent_server_times_out() {
        _server->serve("/silent.json", HttpReply::silent());
        QElapsedTimer clock;
        clock.start();
        const QList<Call> calls = run_check(_server->url("/silent.json"));
        QCOMPARE(calls.size(), 1);
        QVERIFY(calls[0].error);
        QCOMPARE(*calls[0].error, "The update server did not answer within 8 seconds.");
        // Loose on purpose: this only shows the wait was the idle limit and not some other failure.
        QVERIFY2(clock.elapsed() >= 7000, qPrintable(QString::number(clock.elapsed())));
    }

    void slow_but_steady_server_is_waited_for() {
        // Longer in all than the idle limit, but never silent for long: the limit is per wait.
        _server->serve("/slow.json",
                       HttpReply::trickled(HttpReply::json(R"({"version": "99.3", "changelog": "Slow."})"), 6, 2000));
        const QList<Call> calls = run_check(_server->url("/slow.json"));
        QCOMPARE(calls.size(), 1);
        QVERIFY2(calls[0].info, qPrintable(calls[0].error.value_or(QString())));
        QCOMPARE(calls[0].info->latest_version, "99.3");
    }

    // A byte every 20 ms keeps the idle limit from ever running out.
    void dripping_server_is_given_up_on_within_the_whole_limit() {
        // Has to be in place before the check starts. The 500 ms come back in the message below as
        // 0.5 seconds, which shows that this limit ended the check.
        const ShortWholeLimit limit(std::chrono::milliseconds(500));
        _server->serve("/drip.json", HttpReply::drip(20));
        const QList<Call> calls = run_check(_server->url("/drip.json"));
        QCOMPARE(calls.size(), 1);
        QVERIFY(calls[0].error);
        QCOMPARE(*calls[0].error, "The update server did not finish answering within 0.5 seconds.");
    }

    void checks_of_one_address_share_its_fetch() {
        // A silent reply keeps the first fetch open, so the other four checks start while it is
        // still under way.
        _server->serve("/shared.json", HttpReply::silent());
        const qsizetype before = _server->requests().size();
        std::vector<std::shared_ptr<CheckRun>> runs;
        for (int i = 0; i < 5; ++i)
            runs.push_back(start_check(_server->url("/shared.json")));
        // This passes as soon as the first request arrives and would miss a second one coming
        // later, so the count is compared again after all five checks have ended.
        QTRY_COMPARE(_server->requests().size(), before + 1);
        QVERIFY(_server->answer_waiting(HttpReply::json(R"({"version": "99.4"})")));
        for (const auto& run : runs) {
            const QList<Call> calls = wait_for_end(run);
            QCOMPARE(calls.size(), 1);
            QVERIFY2(calls[0].info, qPrintable(calls[0].error.value_or(QString())));
            QCOMPARE(calls[0].info->latest_version, "99.4");
        }
        QCOMPARE(_server->requests().size(), before + 1);

        // Once the fetch has answered, a check fetches afresh.
        _server->serve("/shared.json", HttpReply::json(R"({"version": "99.5"})"));
        const QList<Call> later = run_check(_server->url("/shared.json"));
        QCOMPARE(later.size(), 1);
        QVERIFY(later[0].info);
        QCOMPARE(later[0].info->latest_version, "99.5");
        // Two requests in all: one shared by the five checks and one for the later check.
        QCOMPARE(_server->requests().size(), before + 2);
    }

    void checks_of_a_dripping_server_leave_no_threads_or_files_behind() {
        if (!testing::own_use())
            QSKIP("This system does not tell a process's threads and open files.");
        // Each check of the dripping server lasts until this limit runs out, so a short one keeps
        // the hundred checks below to a matter of seconds.
        const ShortWholeLimit limit(std::chrono::milliseconds(50));
        _server->serve("/drip.json", HttpReply::drip(10));
        // The first check sets up what the network client keeps for the whole run.
        QCOMPARE(run_check(_server->url("/drip.json")).size(), 1);
        const testing::ProcessUse before = *testing::own_use();
        // One thread or file left behind by each check would put the count about a hundred above
        // the one taken before the loop.
        for (int i = 0; i < 100; ++i) {
            const QList<Call> calls = run_check(_server->url("/drip.json"));
            QCOMPARE(calls.size(), 1);
            QVERIFY2(calls[0].error && calls[0].error->contains("did not finish answering"),
                     qPrintable(calls[0].error.value_or("an answer")));
        }
        // Fewer is fine: a connection of the check before may still have been closing at the start.
        QTRY_VERIFY2(testing::own_use()->threads <= before.threads,
                     qPrintable(QString::number(testing::own_use()->threads)));
        // Tried again for a while, as sockets may close a little after a check has reported.
        QTRY_VERIFY2(testing::own_use()->open_files <= before.open_files,
                     qPrintable(QString::number(testing::own_use()->open_files)));
    }

    void reports_on_its_own_thread_after_returning() {
        _server->serve("/version.json", HttpReply::json(R"({"version": "1"})"));
        const auto run = start_check(_server->url("/version.json"));
        {
            // The server answers only while this thread waits, so nothing can have come yet.
            QMutexLocker lock(&run->mutex);
            QVERIFY(run->calls.isEmpty());
        }
        const QList<Call> calls = wait_for_end(run);
        QCOMPARE(calls.size(), 1);
        QVERIFY(!calls[0].on_caller_thread);
    }

    void overlapping_checks_report_each_their_own() {
        // Every check has its own address, so no fetch is shared, and each version equals the
        // index of its run, so results handed to the wrong callback would show.
        std::vector<std::shared_ptr<CheckRun>> runs;
        for (int i = 0; i < 6; ++i) {
            const QString path = QStringLiteral("/overlap-%1.json").arg(i);
            _server->serve(path, HttpReply::json(QStringLiteral(R"({"version": "%1"})").arg(i).toUtf8()));
            runs.push_back(start_check(_server->url(path)));
        }
        // Nothing is served at this path, so the seventh check must fail without disturbing the
        // six that succeed.
        runs.push_back(start_check(_server->url("/missing.json")));
        for (int i = 0; i < 6; ++i) {
            const QList<Call> calls = wait_for_end(runs[i]);
            QCOMPARE(calls.size(), 1);
            QVERIFY(calls[0].info);
            QCOMPARE(calls[0].info->latest_version, QString::number(i));
        }
        const QList<Call> missing = wait_for_end(runs.back());
        QCOMPARE(missing.size(), 1);
        QVERIFY(missing[0].error);
    }

    void works_from_a_thread_without_event_loop() {
        _server->serve("/version.json", HttpReply::json(R"({"version": "99"})"));
        std::shared_ptr<CheckRun> run;
        // A std::thread has no Qt event loop, and this one has ended before the waiting begins, so
        // the check must not need its caller to live on. The join also makes it valid to read run
        // here without a lock.
        std::thread caller([&] { run = start_check(_server->url("/version.json")); });
        caller.join();
        const QList<Call> calls = wait_for_end(run);
        QCOMPARE(calls.size(), 1);
        QVERIFY(calls[0].info);
        QVERIFY(calls[0].info->available);
    }

    void goes_through_the_configured_proxy_data() {
        QTest::addColumn<QByteArray>("no_proxy");
        QTest::addColumn<bool>("through_proxy");
        QTest::newRow("proxy for every host") << QByteArray() << true;
        QTest::newRow("other hosts go direct") << QByteArray("localhost, .example.org") << true;
        QTest::newRow("this host goes direct") << QByteArray("example.org, updates.velmora.invalid") << false;
    }
    void goes_through_the_configured_proxy() {
        QFETCH(QByteArray, no_proxy);
        QFETCH(bool, through_proxy);
        _server->serve("/version.json", HttpReply::json(R"({"version": "99"})"));
        // The test server itself plays the proxy.
        qputenv("http_proxy", _server->url({}).toUtf8());
        qputenv("no_proxy", no_proxy);
        const qsizetype before = _server->requests().size();
        // Names under .invalid never resolve, so an answer can come only through the proxy. When
        // the host is exempt, the check must fail and the server must see no request.
        const QList<Call> calls = run_check("http://updates.velmora.invalid/version.json");
        // Cleared before the first comparison, as a failed one leaves the test at once and the
        // tests after it would inherit the proxy.
        qunsetenv("http_proxy");
        qunsetenv("no_proxy");
        QCOMPARE(calls.size(), 1);
        if (!through_proxy) {
            QVERIFY(calls[0].error);
            QCOMPARE(_server->requests().size(), before);
            return;
        }
        QVERIFY2(calls[0].info, qPrintable(calls[0].error.value_or(QString())));
        QCOMPARE(_server->requests().size(), before + 1);
        // A proxy is sent the full address as the request target, while a direct request carries
        // only the path, so this shows how the request travelled.
        QCOMPARE(_server->requests().last().target, "http://updates.velmora.invalid/version.json");
    }
};

// The class is declared in a .cpp file, so the code moc generates for it has to be included here
// too, after the class.
VELMORA_GUILESS_TEST_MAIN(TestUpdater)
#include "test_updater.moc"
