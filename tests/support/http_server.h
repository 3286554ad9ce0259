#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QTcpServer>

#include <memory>
#include <optional>

// A real HTTP/1.1 server on 127.0.0.1 for tests that fetch over the network. Each path gets a
// canned reply; every request read is recorded. The server serves from the thread that made it,
// while that thread runs its event loop (the QTRY_* waits do), so the code under test must fetch
// from another thread or from an event loop of its own.
namespace velmora::testing {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method;
    QByteArray target;   // as written on the request line (a proxy gets the full address)
    HttpHeaders headers; // in the order and spelling received

    // The value of the first header with this name, compared without case; empty when absent.
    QByteArray header(const QByteArray& name) const;
};

// What the server does once it has read a request.
struct HttpReply {
    enum class Mode {
        Answer,  // write the complete answer in `bytes` and leave the close to the client, as the
                 // answer asks: a server that closes first races the client, which (Qt, under
                 // load) may send its request again when the close comes before it is done
        Send,    // write `bytes`, then close the connection
        Silent,  // write nothing and keep the connection open
        Endless, // a 200 answer whose body never ends, fed as fast as the client takes it
        Trickle, // write the head of `bytes` at once, then its body in `pieces` parts `gap_ms`
                 // apart, then close the connection
        Drip,    // write `bytes`, the head of a 200 answer, then one byte of a body that never
                 // ends every `gap_ms`
    };
    Mode mode = Mode::Send;
    QByteArray bytes;
    int pieces = 1;
    int gap_ms = 0;

    // A complete answer with Content-Length and "Connection: close", which the client closes.
    static HttpReply answer(int status, const QByteArray& body, const HttpHeaders& headers = {});
    static HttpReply json(const QByteArray& body, const QByteArray& content_type = "application/json");
    static HttpReply redirect(const QString& location, int status = 302);
    static HttpReply silent();
    static HttpReply endless();
    // A server that is never silent for long and never done: a byte every gap_ms.
    static HttpReply drip(int gap_ms);
    // Bytes written as they are, such as an answer that is not HTTP at all.
    static HttpReply raw(const QByteArray& bytes);
    // Closes the connection without sending a byte.
    static HttpReply drop();
    // The first `length` bytes of `whole`, then the connection closes.
    static HttpReply cut_off(const HttpReply& whole, qsizetype length);
    // The body of `whole` sent slowly, for a server that is slow but keeps answering.
    static HttpReply trickled(const HttpReply& whole, int pieces, int gap_ms);
};

// A server identity for 127.0.0.1 signed by nobody the system trusts, made with the openssl
// program in dir; none when that program is missing or fails.
std::optional<QSslConfiguration> self_signed_tls(const QString& dir);

class HttpServer {
public:
    // Listens on a free loopback port; throws std::runtime_error when it cannot.
    HttpServer();
    // The same over TLS with the given identity; url() then gives https addresses.
    explicit HttpServer(const QSslConfiguration& tls);
    // Listens on this loopback port, for a program whose server address was fixed in advance.
    explicit HttpServer(quint16 port);
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Paths without a reply are answered 404.
    void serve(const QString& path, const HttpReply& reply);

    quint16 port() const;
    // The address of a path given in plain (not percent-encoded) form.
    QString url(const QString& path) const;
    const QList<HttpRequest>& requests() const { return _requests; }

    // Answers the connection that has waited longest after a silent reply, so a test decides
    // when the client gets its answer; false when no connection is waiting.
    bool answer_waiting(const HttpReply& reply);

    // A loopback port that was free a moment ago and is closed now, so connecting is refused.
    static quint16 closed_port();

private:
    void listen(quint16 port = 0);
    void accept_pending();
    void read_request(QTcpSocket* socket, QByteArray& received);
    void respond(QTcpSocket* socket, const HttpReply& reply);
    HttpReply reply_for(const HttpRequest& request) const;

    std::unique_ptr<QTcpServer> _server;
    QHash<QString, HttpReply> _replies;
    QList<HttpRequest> _requests;
    QList<QPointer<QTcpSocket>> _waiting;
};

} // namespace velmora::testing
