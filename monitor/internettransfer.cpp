#include "internettransfer.h"

#include "pagetext.h"

#include <QLocale>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace Snowvane {

namespace {

// Proxies as the desktop configures them, for this client only.
class SystemProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        return systemProxyForQuery(query);
    }
};

QString seconds(std::chrono::milliseconds limit)
{
    return QLocale().toString(double(limit.count()) / 1000.0, 'g', 6);
}

} // namespace

InternetTransfer::InternetTransfer(QObject* parent)
    : QObject(parent)
{
    m_manager.setProxyFactory(new SystemProxyFactory); // the manager owns it
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &InternetTransfer::onDeadline);
}

InternetTransfer::~InternetTransfer()
{
    abandon();
}

void InternetTransfer::setTimeLimits(std::chrono::milliseconds silence, std::chrono::milliseconds transfer)
{
    m_silenceLimit = silence;
    m_transferLimit = transfer;
}

bool InternetTransfer::OpenURL(const QUrl& url)
{
    if (isBusy())
        return false;

    QNetworkRequest request(url);
    request.setTransferTimeout(int(m_silenceLimit.count()));
    m_deadlinePassed = false;
    m_reply = m_manager.get(request);
    connect(m_reply.data(), &QNetworkReply::finished, this, &InternetTransfer::onReplyFinished);
    m_deadline.start(m_transferLimit);
    return true;
}

void InternetTransfer::abandon()
{
    m_deadline.stop();
    if (QNetworkReply* reply = m_reply.data()) {
        m_reply.clear();
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void InternetTransfer::onDeadline()
{
    if (m_reply) {
        m_deadlinePassed = true;
        m_reply->abort(); // finishes the reply, which reports the failure
    }
}

void InternetTransfer::onReplyFinished()
{
    m_deadline.stop();
    QNetworkReply* reply = m_reply.data();
    m_reply.clear();
    if (!reply)
        return;
    reply->deleteLater();

    FetchResult result;
    result.finishedAt = QDateTime::currentDateTime();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    if (m_deadlinePassed) {
        result.failure = tr("no complete answer within %1 s").arg(seconds(m_transferLimit));
    } else if (reply->error() == QNetworkReply::OperationCanceledError
               || reply->error() == QNetworkReply::TimeoutError) {
        result.failure = tr("the server was silent for %1 s").arg(seconds(m_silenceLimit));
    } else if (status != 0 && (status < 200 || status > 299)) {
        // An error page is not the closings page, whatever it names.
        const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        result.failure = tr("the server answered HTTP %1 %2").arg(status).arg(reason).trimmed();
    } else if (reply->error() != QNetworkReply::NoError) {
        result.failure = reply->errorString();
    } else if (status == 0) {
        result.failure = tr("the answer was not HTTP");
    } else {
        const QByteArray body = reply->readAll();
        result.ok = true;
        result.bytes = body.size();
        result.page = decodePage(body, reply->header(QNetworkRequest::ContentTypeHeader).toByteArray());
    }
    Q_EMIT finished(result);
}

QString describeCheck(const FetchResult& result)
{
    const QString when = QLocale().toString(result.finishedAt.time(), QLocale::LongFormat);
    if (result.ok)
        return InternetTransfer::tr("Last check at %1: page of %2 bytes read.")
            .arg(when, QLocale().toString(result.bytes));
    return InternetTransfer::tr("Last check at %1 failed: %2.").arg(when, result.failure);
}

} // namespace Snowvane
