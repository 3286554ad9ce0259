/*
 * Accepts loopback connections, reads one request head from each, records it and plays back the
 * reply registered for its path. Control runs from accept_pending through read_request and
 * reply_for to respond, where the reply's mode decides how the bytes go out and who closes the
 * connection. Everything is driven by signals on the event loop, and the timers and buffer of a
 * connection live as long as its socket. A silent reply parks the socket in _waiting until
 * answer_waiting() gives it another one.
 */
#include "http_server.h"
#include "patience.h"

#include "setup_failure.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace velmora::testing {

namespace {

// Both the size of one write and the limit for topping up: a chunk is added only while less than
// this is still unsent, so the queue stays below 128 KiB.
constexpr qint64 ENDLESS_CHUNK = 64 * 1024;

QByteArray reason_phrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

QByteArray status_line(int status) {
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason_phrase(status) + "\r\n";
}

// Expects the head without its closing blank line. Lines are split at the line feed and trimming
// takes off the carriage return. A missing method or target becomes empty, and a line with no name
// before a colon is left out.
HttpRequest parse_head(const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> words = lines.first().trimmed().split(' ');
    HttpRequest request;
    request.method = words.value(0);
    request.target = words.value(1);
    for (const QByteArray& line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return request;
}

void send_in_pieces(QTcpSocket* socket, const HttpReply& reply) {
    // The bytes must hold the blank line that ends a head, as those from answer() do.
    const qsizetype head = reply.bytes.indexOf("\r\n\r\n") + 4;
    socket->write(reply.bytes.left(head));
    const QByteArray body = reply.bytes.mid(head);
    // Rounded up, so that no bytes are left over: 10 bytes in 3 pieces go as 4, 4 and 2. It can
    // take fewer writes than asked for: 5 bytes in 4 pieces go as 2, 2 and 1. The number of pieces
    // must not be zero.
    const qsizetype piece = (body.size() + reply.pieces - 1) / reply.pieces;
    auto* timer = new QTimer(socket);
    // The first piece follows one gap after the head. As a child of the socket the timer dies with
    // it when the client leaves early. An empty body closes the connection on the first tick.
    QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, body, piece, sent = qsizetype(0)]() mutable {
        socket->write(body.mid(sent, piece));
        sent += piece;
        if (sent >= body.size()) {
            timer->stop();
            socket->disconnectFromHost();
        }
    });
    timer->start(reply.gap_ms);
}

void drip(QTcpSocket* socket, int gap_ms) {
    auto* timer = new QTimer(socket); // ends with the connection
    QObject::connect(timer, &QTimer::timeout, socket, [socket] {
        // The socket is deleted some time after it disconnects, so a tick can still find it
        // closed.
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->write(" ");
    });
    timer->start(gap_ms);
}

void feed_endlessly(QTcpSocket* socket) {
    static const QByteArray chunk(ENDLESS_CHUNK, ' ');
    if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < ENDLESS_CHUNK)
        socket->write(chunk);
}

// The head of a 200 answer of unknown length and the start of a manifest that a body never ending
// goes on.
QByteArray endless_head() {
    // Without a Content-Length the body lasts until the connection closes. The string is left
    // open, so the spaces sent later are part of its text and the JSON is merely unfinished, not
    // malformed.
    return status_line(200) + "Content-Type: application/json\r\nConnection: close\r\n\r\n{\"changelog\": \"";
}

} // namespace

QByteArray HttpRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

HttpReply HttpReply::answer(int status, const QByteArray& body, const HttpHeaders& headers) {
    QByteArray bytes = status_line(status);
    for (const auto& [name, value] : headers)
        bytes += name + ": " + value + "\r\n";
    bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    return {Mode::Answer, bytes + body};
}

HttpReply HttpReply::json(const QByteArray& body, const QByteArray& content_type) {
    return answer(200, body, {{"Content-Type", content_type}});
}

HttpReply HttpReply::redirect(const QString& location, int status) {
    return answer(status, {}, {{"Location", location.toUtf8()}});
}

HttpReply HttpReply::silent() {
    return {Mode::Silent, {}};
}

HttpReply HttpReply::endless() {
    return {Mode::Endless, endless_head()};
}

HttpReply HttpReply::drip(int gap_ms) {
    // The 1 only fills the place of pieces, which this mode does not use.
    return {Mode::Drip, endless_head(), 1, gap_ms};
}

HttpReply HttpReply::raw(const QByteArray& bytes) {
    return {Mode::Send, bytes};
}

HttpReply HttpReply::drop() {
    // Sending nothing and then closing is what Mode::Send does with empty bytes.
    return raw({});
}

HttpReply HttpReply::cut_off(const HttpReply& whole, qsizetype length) {
    // The length counts from the start of the head, not of the body. A cut inside the body of an
    // answer() leaves a Content-Length that promises more than arrives.
    return raw(whole.bytes.left(length));
}

std::optional<QSslConfiguration> self_signed_tls(const QString& dir) {
    const QString key_path = QDir(dir).filePath("key.pem");
    const QString certificate_path = QDir(dir).filePath("certificate.pem");
    QProcess openssl;
    // The key is left unencrypted so that it loads without a passphrase, and the address is also
    // given as an alternative name, which is where clients look for it.
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                              "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key_path, "-out", certificate_path});
    // A program that cannot be started makes waitForFinished return false as well, so a missing
    // openssl ends here.
    if (!openssl.waitForFinished(PATIENCE_MS) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0)
        return std::nullopt;
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(certificate_path);
    QFile key_file(key_path);
    if (certificates.isEmpty() || !key_file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificates.first());
    tls.setPrivateKey(QSslKey(key_file.readAll(), QSsl::Rsa));
    // Clients are not asked for a certificate of their own.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return tls;
}

HttpReply HttpReply::trickled(const HttpReply& whole, int pieces, int gap_ms) {
    return {Mode::Trickle, whole.bytes, pieces, gap_ms};
}

HttpServer::HttpServer() : _server(std::make_unique<QTcpServer>()) {
    listen();
}

HttpServer::HttpServer(const QSslConfiguration& tls) {
    auto server = std::make_unique<QSslServer>();
    // Set while the pointer still has the TLS type, since the base class has no such setting, and
    // before listening, so that the first connection has it.
    server->setSslConfiguration(tls);
    _server = std::move(server);
    listen();
}

HttpServer::HttpServer(quint16 port) : _server(std::make_unique<QTcpServer>()) {
    listen(port);
}

void HttpServer::listen(quint16 port) {
    // Port 0 lets the system choose a free one, which port() then reports.
    if (!_server->listen(QHostAddress::LocalHost, port))
        fail_setup("the test HTTP server cannot listen: " + _server->errorString());
    // A TLS connection becomes pending only once its handshake is done.
    QObject::connect(_server.get(), &QTcpServer::pendingConnectionAvailable, _server.get(),
                     [this] { accept_pending(); });
}

void HttpServer::serve(const QString& path, const HttpReply& reply) {
    // A second reply for the same path replaces the first.
    _replies.insert(path, reply);
}

quint16 HttpServer::port() const {
    return _server->serverPort();
}

QString HttpServer::url(const QString& path) const {
    QUrl url;
    url.setScheme(qobject_cast<const QSslServer*>(_server.get()) ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port());
    url.setPath(path);
    return url.toString(QUrl::FullyEncoded);
}

quint16 HttpServer::closed_port() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        fail_setup("no free loopback port: " + probe.errorString());
    // The number is read before probe is destroyed, which closes the port.
    return probe.serverPort();
}

void HttpServer::accept_pending() {
    // One signal may stand for several connections, so the queue is emptied each time.
    while (QTcpSocket* socket = _server->nextPendingConnection()) {
        // Shared with the handler below, which holds the buffer until the socket is deleted.
        auto received = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket,
                         [this, socket, received] { read_request(socket, *received); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

// One request per connection: every answer ends it, and what follows the first head is ignored.
void HttpServer::read_request(QTcpSocket* socket, QByteArray& received) {
    if (received.contains("\r\n\r\n")) {
        socket->readAll();
        return;
    }
    received += socket->readAll();
    const qsizetype end = received.indexOf("\r\n\r\n");
    // A head may arrive in several reads; the buffer keeps the start until the blank line comes.
    if (end < 0)
        return;
    const HttpRequest request = parse_head(received.left(end));
    // Recorded before the answer goes out, so a client that has its answer can count on its
    // request being in the list.
    _requests.append(request);
    respond(socket, reply_for(request));
}

bool HttpServer::answer_waiting(const HttpReply& reply) {
    while (!_waiting.isEmpty()) {
        // Sockets whose client has left are skipped; the pointer turns null once they are deleted.
        // A silent reply puts the socket back at the end of the queue and still counts as
        // answered.
        const QPointer<QTcpSocket> socket = _waiting.takeFirst();
        if (socket && socket->state() == QAbstractSocket::ConnectedState) {
            respond(socket, reply);
            return true;
        }
    }
    return false;
}

HttpReply HttpServer::reply_for(const HttpRequest& request) const {
    // Only the decoded path is compared: "/a?x=1" and a full address ending in "/a" both find the
    // reply for "/a", and "%20" matches a space.
    const QString path = QUrl(QString::fromLatin1(request.target)).path();
    return _replies.value(path, HttpReply::answer(404, "no such path"));
}

void HttpServer::respond(QTcpSocket* socket, const HttpReply& reply) {
    switch (reply.mode) {
    case HttpReply::Mode::Answer: socket->write(reply.bytes); break;
    case HttpReply::Mode::Send:
        socket->write(reply.bytes);
        // Qt sends what is still queued before it closes the connection.
        socket->disconnectFromHost();
        break;
    case HttpReply::Mode::Silent: _waiting.append(socket); break;
    case HttpReply::Mode::Trickle: send_in_pieces(socket, reply); break;
    case HttpReply::Mode::Endless:
        socket->write(reply.bytes);
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket] { feed_endlessly(socket); });
        // Queues the first chunk at once; from then on each bytesWritten signal tops the queue up,
        // so the client's reading sets the pace.
        feed_endlessly(socket);
        break;
    case HttpReply::Mode::Drip:
        socket->write(reply.bytes);
        drip(socket, reply.gap_ms);
        break;
    }
}

} // namespace velmora::testing
