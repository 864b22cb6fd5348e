#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpServer>
#include <QUrl>

// A real HTTP/1.1 server on loopback, answering each request with a canned
// reply (per path, or a default one), in one of a few ways a real station
// server can behave.
class HttpFixture : public QObject
{
    Q_OBJECT

public:
    enum class Behaviour {
        Answer,       // the whole reply at once
        Silent,       // accepts the connection and never answers
        Drip,         // headers, then the body a byte at a time
        CloseMidBody, // headers and half the body, then the connection drops
    };

    struct Reply
    {
        int status = 200;
        QByteArray reason = "OK";
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        Behaviour behaviour = Behaviour::Answer;
        int dripEveryMs = 20;
    };

    static Reply page(const QByteArray& body, const QByteArray& contentType = "text/html");
    // The page a byte at a time, one every dripEveryMs.
    static Reply slowPage(const QByteArray& body, int dripEveryMs = 20);

    explicit HttpFixture(QObject* parent = nullptr);

    bool listen();
    QUrl url(const QString& path = QStringLiteral("/closings/index.asp")) const;

    void setDefaultReply(const Reply& reply) { m_default = reply; }
    void setReply(const QString& path, const Reply& reply) { m_routes.insert(path, reply); }

    int requestCount() const { return m_requests.size(); }
    const QList<QByteArray>& requests() const { return m_requests; }

signals:
    void requestReceived();

private:
    void onNewConnection();
    void answer(QTcpSocket* socket, const QByteArray& request);

    QTcpServer m_server;
    Reply m_default;
    QHash<QString, Reply> m_routes;
    QList<QByteArray> m_requests;
};
