#include "updater.h"

#include "error.h"
#include "json_text.h"
#include "result.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace velmora {

namespace {

constexpr int MAX_REDIRECTS = 10;
constexpr qsizetype BODY_LIMIT = 1024 * 1024;
// A real version is a few numbers; anything longer cannot be read as one and is never shown.
constexpr qsizetype VERSION_LIMIT = 64;

using Outcome = Result<UpdateInfo>;

qlonglong saturated(qulonglong magnitude, bool negative) {
    constexpr qulonglong most = std::numeric_limits<qlonglong>::max();
    if (!negative)
        return magnitude > most ? std::numeric_limits<qlonglong>::max() : qlonglong(magnitude);
    return magnitude > most ? std::numeric_limits<qlonglong>::min() : -qlonglong(magnitude);
}

// A piece that is not an optionally signed run of ASCII digits counts as 0. Numbers too large
// for 64 bits stick at the largest value, so a huge version stays huge instead of wrapping.
qlonglong version_piece(QStringView piece) {
    piece = piece.trimmed();
    const bool negative = piece.startsWith(u'-');
    if (negative || piece.startsWith(u'+'))
        piece = piece.sliced(1);
    if (piece.isEmpty())
        return 0;
    constexpr qulonglong cap = qulonglong(std::numeric_limits<qlonglong>::max()) + 1;
    qulonglong magnitude = 0;
    for (const QChar c : piece) {
        if (c < u'0' || c > u'9')
            return 0;
        const qulonglong digit = c.unicode() - u'0';
        magnitude = magnitude > (cap - digit) / 10 ? cap : magnitude * 10 + digit;
    }
    return saturated(magnitude, negative);
}

bool is_valid_utf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString decoded = decoder.decode(bytes);
    return !decoder.hasError();
}

nlohmann::json parse_json(const QByteArray& body) {
    if (detail::starts_with_byte_order_mark(body))
        throw Error(QStringLiteral("The update information starts with a byte-order mark, "
                                   "which is not valid JSON."));
    if (!is_valid_utf8(body))
        throw Error(QStringLiteral("The update information is not valid UTF-8 text."));
    try {
        return nlohmann::json::parse(body.cbegin(), body.cend());
    } catch (const nlohmann::json::parse_error& e) {
        throw Error(QStringLiteral("The update information is not valid JSON (at byte %1).").arg(e.byte));
    } catch (const nlohmann::json::out_of_range&) {
        // The reader refuses a number beyond the range of a double, such as 1e999.
        throw Error(QStringLiteral("The update information holds a number that is out of range."));
    }
}

// A missing member, or one that is not a string, reads as the empty text.
QString text_member(const nlohmann::json& manifest, const char* name) {
    return detail::string_member(manifest, name).value_or(QString());
}

QString version_member(const nlohmann::json& manifest) {
    const auto member = manifest.find("version");
    if (member == manifest.end())
        return {};
    if (!member->is_string())
        throw Error(QStringLiteral("The update information names a version that is not text."));
    QString version = text_member(manifest, "version");
    if (version.size() > VERSION_LIMIT)
        throw Error(QStringLiteral("The update information names a version of %1 characters, which cannot be read "
                                   "(a version has at most %2).")
                        .arg(version.size())
                        .arg(VERSION_LIMIT));
    return version;
}

// Refuses what the network client cannot fetch from, so every such address gets a clear answer.
Result<QUrl> manifest_address(const QString& text) {
    if (text.isEmpty())
        return Failure{QStringLiteral("No update address is set.")};
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return Failure{QStringLiteral("Invalid update address: %1").arg(text)};
    if (url.scheme() != u"http" && url.scheme() != u"https")
        return Failure{QStringLiteral("Unsupported address: %1 (only http and https are supported)").arg(text)};
    if (url.host().isEmpty())
        return Failure{QStringLiteral("Invalid update address: %1 (it names no server)").arg(text)};
    return url;
}

#ifdef Q_OS_WIN
// Qt reads a proxy from the environment on Unix only and, on Windows, the system's Internet
// settings alone. One named in the environment (http_proxy or https_proxy, with no_proxy for
// the hosts that go direct) is the user's choice there too, so it comes first.
class EnvironmentFirstProxyFactory : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        const QUrl url = query.url();
        const QString proxy_text = variable(url.scheme().toLatin1() + "_proxy");
        if (proxy_text.isEmpty() || goes_direct(url.host()))
            return systemProxyForQuery(query);
        const QUrl proxy = QUrl::fromUserInput(proxy_text);
        return {QNetworkProxy(QNetworkProxy::HttpProxy, proxy.host(), static_cast<quint16>(proxy.port(8080)),
                              proxy.userName(), proxy.password())};
    }

private:
    static QString variable(const QByteArray& name) {
        const QString value = qEnvironmentVariable(name.constData());
        return value.isEmpty() ? qEnvironmentVariable(name.toUpper().constData()) : value;
    }

    static bool goes_direct(const QString& host) {
        for (const QString& item : variable("no_proxy").split(u',', Qt::SkipEmptyParts)) {
            QString entry = item.trimmed();
            if (entry == u"*")
                return true;
            if (entry.startsWith(u'.'))
                entry.remove(0, 1);
            if (!entry.isEmpty() &&
                (host.compare(entry, Qt::CaseInsensitive) == 0 || host.endsWith(u'.' + entry, Qt::CaseInsensitive)))
                return true;
        }
        return false;
    }
};
#endif

void use_system_proxy_once() {
    [[maybe_unused]] static const bool done = [] {
#ifdef Q_OS_WIN
        QNetworkProxyFactory::setApplicationProxyFactory(new EnvironmentFirstProxyFactory); // owned by Qt
#else
        QNetworkProxyFactory::setUseSystemConfiguration(true);
#endif
        return true;
    }();
}

QNetworkRequest manifest_request(const QUrl& url) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Velmora-Updater"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(MAX_REDIRECTS);
    return request;
}

QString network_failure(const QNetworkReply& reply) {
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError: return QStringLiteral("The update server refused the connection.");
    case QNetworkReply::RemoteHostClosedError:
        // The client reports an answer that is not HTTP at all in the same way as a silent hang-up.
        if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            return QStringLiteral("The update server closed the connection without a valid HTTP answer.");
        return QStringLiteral("The update server closed the connection before it finished answering.");
    case QNetworkReply::ProtocolFailure:
        return QStringLiteral("The update server's answer is not a valid HTTP answer.");
    case QNetworkReply::TooManyRedirectsError:
        return QStringLiteral("The update server redirected more than %1 times.").arg(MAX_REDIRECTS);
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("The update server redirected to an address that is not secure.");
    default: return reply.errorString();
    }
}

std::optional<QString> status_failure(const QNetworkReply& reply) {
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    const int code = status.toInt();
    if (code >= 200 && code <= 299)
        return std::nullopt;
    const QString reason = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    return QStringLiteral("The update server answered %1.")
        .arg(reason.isEmpty() ? QString::number(code) : QStringLiteral("%1 %2").arg(code).arg(reason));
}

QString seconds_text(std::chrono::milliseconds limit) {
    return QString::number(double(limit.count()) / 1000.0);
}

// One GET of the manifest, driven by a local event loop on the calling thread. The idle timer
// restarts on every sign of progress, so a silent server is given up on after the idle limit;
// one that keeps sending a little at a time is given up on when the whole limit runs out.
class ManifestFetch {
public:
    ManifestFetch(const QUrl& url, const detail::FetchLimits& limits) : _reply(_manager.get(manifest_request(url))) {
        start_limit(_idle, limits.idle, QStringLiteral("The update server did not answer within %1 seconds."));
        start_limit(_whole, limits.whole,
                    QStringLiteral("The update server did not finish answering within %1 seconds."));
        watch_progress();
        QObject::connect(_reply.get(), &QNetworkReply::readyRead, &_loop, [this] { take_body(); });
        QObject::connect(_reply.get(), &QNetworkReply::finished, &_loop, [this] { finish(); });
    }

    Outcome run() {
        if (_reply->isFinished())
            finish();
        if (!_done)
            _loop.exec();
        return std::move(_outcome);
    }

private:
    void start_limit(QTimer& timer, std::chrono::milliseconds limit, const QString& failure) {
        timer.setSingleShot(true);
        timer.setInterval(limit);
        QObject::connect(&timer, &QTimer::timeout, &_loop,
                         [this, failure, limit] { give_up(failure.arg(seconds_text(limit))); });
        timer.start();
    }

    void watch_progress() {
        const auto restart = [this] { _idle.start(); };
        QNetworkReply* reply = _reply.get();
        QObject::connect(reply, &QNetworkReply::socketStartedConnecting, &_loop, restart);
        QObject::connect(reply, &QNetworkReply::requestSent, &_loop, restart);
        QObject::connect(reply, &QNetworkReply::encrypted, &_loop, restart);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &_loop, restart);
        QObject::connect(reply, &QNetworkReply::redirected, &_loop, restart);
        QObject::connect(reply, &QNetworkReply::downloadProgress, &_loop, restart);
    }

    // Reads at most one byte past the limit, so an endless body is refused without being stored.
    void take_body() {
        _idle.start();
        _body += _reply->read(BODY_LIMIT - _body.size() + 1);
        if (_body.size() > BODY_LIMIT)
            give_up(QStringLiteral("The update information is larger than 1 MiB."));
    }

    void give_up(const QString& why) {
        if (_failure)
            return;
        _failure = why;
        _reply->abort();
    }

    void finish() {
        if (_done)
            return;
        _done = true;
        if (!_failure && _reply->error() == QNetworkReply::NoError)
            take_body();
        _idle.stop();
        _whole.stop();
        _outcome = outcome();
        _loop.quit();
    }

    // A failure below HTTP (a dropped connection, a redirect chain given up on) outranks the
    // status of the last answer seen, which may be a redirect that was not followed.
    Outcome outcome() const {
        const QNetworkReply::NetworkError error = _reply->error();
        if (_failure)
            return Failure{*_failure};
        if (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
            return Failure{network_failure(*_reply)};
        if (const auto status = status_failure(*_reply))
            return Failure{*status};
        if (error != QNetworkReply::NoError)
            return Failure{network_failure(*_reply)};
        try {
            return parse_manifest(_body);
        } catch (const Error& e) {
            return Failure{e.message()};
        }
    }

    QNetworkAccessManager _manager;
    QEventLoop _loop;
    QTimer _idle;
    QTimer _whole;
    std::unique_ptr<QNetworkReply> _reply;
    QByteArray _body;
    std::optional<QString> _failure;
    Outcome _outcome = Failure{};
    bool _done = false;
};

Outcome check_once(const QString& url, const detail::FetchLimits& limits) {
    const Result<QUrl> address = manifest_address(url);
    if (!address)
        return Failure{address.error()};
    use_system_proxy_once();
    return ManifestFetch(address.value(), limits).run();
}

void report(const UpdateCallback& on_result, Outcome outcome) {
    if (outcome)
        on_result(std::move(outcome).value(), std::nullopt);
    else
        on_result(std::nullopt, outcome.error());
}

Outcome guarded_check(const QString& url, const detail::FetchLimits& limits) {
    try {
        return check_once(url, limits);
    } catch (const std::exception& e) {
        return Failure{QStringLiteral("The update check failed: %1").arg(QString::fromLocal8Bit(e.what()))};
    }
}

// The checks that wait for the fetch under way of each address.
class SharedFetches {
public:
    // Adds the check to its address's fetch; true when there was none, so the caller starts it.
    bool join(const QString& url, UpdateCallback on_result) {
        const std::lock_guard lock(_mutex);
        std::vector<UpdateCallback>& waiting = _waiting[url];
        waiting.push_back(std::move(on_result));
        return waiting.size() == 1;
    }

    // The checks that the ending fetch answers; a check asked for from now on starts another.
    std::vector<UpdateCallback> end(const QString& url) {
        const std::lock_guard lock(_mutex);
        return std::move(_waiting.extract(url).mapped());
    }

    detail::FetchLimits limits() const {
        const std::lock_guard lock(_mutex);
        return _limits;
    }

    void set_limits(const detail::FetchLimits& limits) {
        const std::lock_guard lock(_mutex);
        _limits = limits;
    }

private:
    mutable std::mutex _mutex;
    std::map<QString, std::vector<UpdateCallback>> _waiting;
    detail::FetchLimits _limits;
};

SharedFetches& shared_fetches() {
    // A fetch may end while the program exits, after static objects are gone.
    static auto* const fetches = new SharedFetches; // never destroyed
    return *fetches;
}

} // namespace

std::vector<qlonglong> _parse_version(const QString& version) {
    QStringView rest = QStringView(version).trimmed();
    while (rest.startsWith(u'v'))
        rest = rest.sliced(1);
    std::vector<qlonglong> numbers;
    for (const QStringView piece : rest.split(u'.'))
        numbers.push_back(version_piece(piece));
    return numbers;
}

bool is_newer(const QString& latest, const QString& current) {
    return _parse_version(current) < _parse_version(latest);
}

UpdateInfo parse_manifest(const QByteArray& body) {
    const nlohmann::json manifest = parse_json(body);
    if (!manifest.is_object())
        throw Error(QStringLiteral("The update information is not a JSON object."));
    UpdateInfo info;
    info.latest_version = version_member(manifest);
    info.available = is_newer(info.latest_version);
    info.download_url = text_member(manifest, "downloadUrl");
    info.changelog = text_member(manifest, "changelog");
    return info;
}

void check_for_updates(UpdateCallback on_result, const QString& url) {
    SharedFetches& fetches = shared_fetches();
    if (!fetches.join(url, std::move(on_result)))
        return;
    // The thread object deletes itself once finished; it is handed to the application's thread,
    // whose event loop always runs, so a caller without an event loop of its own leaks nothing.
    QThread* worker = QThread::create([url, limits = fetches.limits()] {
        const Outcome outcome = guarded_check(url, limits);
        for (const UpdateCallback& on_result : shared_fetches().end(url))
            report(on_result, outcome);
    });
    worker->moveToThread(QCoreApplication::instance()->thread());
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void detail::set_fetch_limits(FetchLimits limits) {
    shared_fetches().set_limits(limits);
}

} // namespace velmora
