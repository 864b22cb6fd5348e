// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>

#include <functional>

// A real HTTP/1.1 server on loopback, answering each request with a canned
// reply (per path, or a default one), in one of the ways a real station
// server, or a broken one, can behave.
class HttpFixture : public QObject
{
    Q_OBJECT

public:
    enum class Behaviour {
        Answer,       // the whole reply at once
        Silent,       // accepts the connection and never answers
        Drip,         // headers, then the body a byte at a time
        CloseMidBody, // headers and half the body, then the connection drops
        Raw,          // body is the whole answer, status line and headers included
        Endless,      // body as in Raw, then filler again and again, as fast as it goes
        Trickle,      // body as in Raw, then filler once every dripEveryMs, for ever
    };

    struct Reply
    {
        int status = 200;
        QByteArray reason = "OK";
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        Behaviour behaviour = Behaviour::Answer;
        int dripEveryMs = 20;
        QByteArray filler;
        bool keepAlive = false; // Answer and Raw: the connection stays open for the next request
    };

    // A reply made for each request, given how many came before it.
    using Responder = std::function<Reply(int index, const QByteArray& request)>;

    static Reply page(const QByteArray& body, const QByteArray& contentType = "text/html");
    // The page a byte at a time, one every dripEveryMs.
    static Reply slowPage(const QByteArray& body, int dripEveryMs = 20);
    // An answer written exactly as given.
    static Reply raw(const QByteArray& answer);
    // head, then filler repeated without end (Endless), or one every dripEveryMs (Trickle).
    static Reply endless(const QByteArray& head, const QByteArray& filler);
    static Reply trickle(const QByteArray& head, const QByteArray& filler, int everyMs);
    // The reply with its connection kept open afterwards.
    static Reply keptAlive(Reply reply);

    explicit HttpFixture(QObject* parent = nullptr);

    bool listen();
    QUrl url(const QString& path = QStringLiteral("/closings/index.asp")) const;

    void setDefaultReply(const Reply& reply) { m_default = reply; }
    void setReply(const QString& path, const Reply& reply) { m_routes.insert(path, reply); }
    void setResponder(Responder responder) { m_responder = std::move(responder); }

    int requestCount() const { return m_requests.size(); }
    const QList<QByteArray>& requests() const { return m_requests; }
    int connectionCount() const { return m_connections; }

    // Writes bytes no request asked for on every open connection, at once,
    // and closes them after if asked: what a broken middlebox or a balancer
    // does to an idle kept-alive connection.
    void writeToOpenConnections(const QByteArray& bytes, bool thenClose);

signals:
    void requestReceived();

private:
    void onNewConnection();
    void answer(QTcpSocket* socket, const QByteArray& request);
    void answerRaw(QTcpSocket* socket, const Reply& reply);

    QTcpServer m_server;
    Reply m_default;
    QHash<QString, Reply> m_routes;
    Responder m_responder;
    QList<QByteArray> m_requests;
    QList<QPointer<QTcpSocket>> m_open;
    int m_connections = 0;
};
