// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/httpfixture.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

// The length is left out of the headers here because answer() adds it from the body.
HttpFixture::Reply HttpFixture::page(const QByteArray& body, const QByteArray& contentType)
{
    Reply reply;
    reply.headers = {{"Content-Type", contentType}};
    reply.body = body;
    return reply;
}

// The head goes out at once and the body one byte per tick: 20 bytes at 50 ms take about a second.
HttpFixture::Reply HttpFixture::slowPage(const QByteArray& body, int dripEveryMs)
{
    Reply reply = page(body);
    reply.behaviour = Behaviour::Drip;
    reply.dripEveryMs = dripEveryMs;
    return reply;
}

// The body holds the complete answer, status line and headers included; nothing is added to it.
HttpFixture::Reply HttpFixture::raw(const QByteArray& answer)
{
    Reply reply;
    reply.body = answer;
    reply.behaviour = Behaviour::Raw;
    return reply;
}

HttpFixture::Reply HttpFixture::endless(const QByteArray& head, const QByteArray& filler)
{
    Reply reply = raw(head);
    reply.behaviour = Behaviour::Endless;
    reply.filler = filler;
    return reply;
}

HttpFixture::Reply HttpFixture::trickle(const QByteArray& head, const QByteArray& filler, int everyMs)
{
    Reply reply = endless(head, filler);
    reply.behaviour = Behaviour::Trickle;
    reply.dripEveryMs = everyMs;
    return reply;
}

// Answer and Raw then leave the connection open, so the client can send its next request on it.
HttpFixture::Reply HttpFixture::keptAlive(Reply reply)
{
    reply.keepAlive = true;
    return reply;
}

HttpFixture::HttpFixture(QObject* parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &HttpFixture::onNewConnection);
}

bool HttpFixture::listen()
{
    // Port 0 lets the system pick a free port. url() reads it back, so it is useful only after
    // this has succeeded.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl HttpFixture::url(const QString& path) const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_server.serverPort());
    url.setPath(path);
    return url;
}

void HttpFixture::onNewConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        ++m_connections;
        m_open.append(socket);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // One buffer per connection, kept alive by the lambda, since a request may arrive in
        // pieces.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // The blank line that ends the headers completes a request; a body after it is not
            // waited for.
            if (buffer->contains("\r\n\r\n")) {
                const QByteArray request = *buffer;
                buffer->clear();
                answer(socket, request);
            }
        });
    }
}

void HttpFixture::answer(QTcpSocket* socket, const QByteArray& request)
{
    // Recorded before the signal, so whoever it wakes finds the request already in the list.
    m_requests.append(request);
    Q_EMIT requestReceived();

    const QList<QByteArray> requestLine = request.left(request.indexOf("\r\n")).split(' ');
    const QString path = requestLine.size() > 1 ? QString::fromLatin1(requestLine.at(1)) : QString();
    // A responder takes the place of the routes and gets the request's index, 0 for the first.
    // Without one, an unknown path gets the default reply.
    const Reply reply = m_responder ? m_responder(int(m_requests.size()) - 1, request) : m_routes.value(path, m_default);
    // The request is recorded, but the client gets no byte and the connection stays open.
    if (reply.behaviour == Behaviour::Silent)
        return;
    if (reply.behaviour == Behaviour::Raw || reply.behaviour == Behaviour::Endless
        || reply.behaviour == Behaviour::Trickle) {
        answerRaw(socket, reply);
        return;
    }

    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reply.reason + "\r\n";
    for (const auto& [name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    // The full length is announced even where less is sent or it comes slowly, so the client can
    // tell that a body was cut short.
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    head += reply.keepAlive ? "\r\n" : "Connection: close\r\n\r\n";
    socket->write(head);

    switch (reply.behaviour) {
    case Behaviour::Answer:
        socket->write(reply.body);
        if (!reply.keepAlive)
            socket->disconnectFromHost();
        break;
    case Behaviour::CloseMidBody:
        // Of a 10-byte body 5 bytes go out. The flush has to come before abort(), which throws
        // away whatever is still queued.
        socket->write(reply.body.left(reply.body.size() / 2));
        socket->flush();
        socket->abort();
        break;
    case Behaviour::Drip: {
        // A child of the socket, so it stops when the socket is deleted.
        auto* timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        const QPointer<QTcpSocket> guard(socket);
        connect(timer, &QTimer::timeout, socket, [guard, timer, sent, body = reply.body] {
            if (!guard)
                return;
            // Checked before writing: a 3-byte body takes three ticks, and the fourth closes the
            // connection.
            if (*sent >= body.size()) {
                timer->stop();
                guard->disconnectFromHost();
                return;
            }
            guard->write(body.mid(*sent, 1));
            ++*sent;
        });
        timer->start(reply.dripEveryMs);
        break;
    }
    // These have returned above; naming them in place of a default lets the compiler point out a
    // behaviour that is not handled.
    case Behaviour::Silent:
    case Behaviour::Raw:
    case Behaviour::Endless:
    case Behaviour::Trickle:
        break;
    }
}

void HttpFixture::answerRaw(QTcpSocket* socket, const Reply& reply)
{
    socket->write(reply.body);
    if (reply.behaviour == Behaviour::Raw) {
        if (!reply.keepAlive)
            socket->disconnectFromHost();
        return;
    }
    const QPointer<QTcpSocket> guard(socket);
    if (reply.behaviour == Behaviour::Endless) {
        // Keeps a little queued, so the writes go as fast as the client reads.
        const auto more = [guard, filler = reply.filler] {
            // Stops at 1 MiB queued, so a client that reads slowly doesn't make memory grow
            // without end. The filler must hold at least one byte, or the queue never reaches the
            // limit.
            while (guard && guard->state() == QAbstractSocket::ConnectedState && guard->bytesToWrite() < 1 << 20)
                guard->write(filler);
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, more);
        // The first call starts the flow; from then on bytesWritten refills the queue as it
        // drains.
        more();
        return;
    }
    auto* timer = new QTimer(socket);
    connect(timer, &QTimer::timeout, socket, [guard, filler = reply.filler] {
        if (guard)
            guard->write(filler);
    });
    // Runs until the socket is deleted; this reply never closes the connection itself.
    timer->start(reply.dripEveryMs);
}

void HttpFixture::writeToOpenConnections(const QByteArray& bytes, bool thenClose)
{
    // Closed sockets stay in the list as null pointers or unconnected ones and are passed over.
    for (const QPointer<QTcpSocket>& socket : std::as_const(m_open)) {
        if (!socket || socket->state() != QAbstractSocket::ConnectedState)
            continue;
        // Written before returning: on loopback they are then waiting at the other end.
        socket->write(bytes);
        socket->flush();
        if (thenClose)
            socket->disconnectFromHost();
    }
}
