#include "internettransfer.h"

#include "fetchthread.h"

#include <QLocale>

namespace Snowvane {

// The last good page and what it needs for a conditional request.
struct InternetTransfer::KeptPage
{
    PageValidators validators;
    QString page;
    qint64 bytes = 0;
};

InternetTransfer::InternetTransfer(QObject* parent)
    : QObject(parent)
    , m_kept(std::make_unique<KeptPage>())
{
}

InternetTransfer::~InternetTransfer() = default;

void InternetTransfer::setTimeLimits(std::chrono::milliseconds silence, std::chrono::milliseconds transfer)
{
    m_silenceLimit = silence;
    m_transferLimit = transfer;
}

void InternetTransfer::forgetValidators()
{
    m_kept->validators = {};
}

bool InternetTransfer::OpenURL(const QUrl& url)
{
    if (isBusy() || (m_retryAfter && m_clocks.monotonic() < m_retryAfter->at))
        return false;
    m_retryAfter.reset();

    FetchJob job;
    job.id = m_current = ++m_lastId;
    job.url = url;
    job.validators = m_kept->validators;
    job.silenceLimit = m_silenceLimit;
    job.transferLimit = m_transferLimit;
    fetchThread().submit(std::move(job));
    return true;
}

// The network side starts with the first fetch: a program that is not
// checking keeps no thread and has not set up the HTTP library.
FetchThread& InternetTransfer::fetchThread()
{
    if (!m_thread) {
        // Outcomes come from the fetch thread and are handled on this
        // object's; the thread is stopped before this object goes.
        m_thread = std::make_unique<FetchThread>([this](FetchOutcome outcome) {
            QMetaObject::invokeMethod(
                this, [this, outcome = std::move(outcome)]() mutable { onOutcome(std::move(outcome)); },
                Qt::QueuedConnection);
        });
    }
    return *m_thread;
}

void InternetTransfer::abandon()
{
    if (m_current == 0)
        return;
    m_thread->cancel(m_current);
    m_current = 0; // an outcome still on its way is dropped on arrival
}

void InternetTransfer::onOutcome(FetchOutcome outcome)
{
    if (outcome.id != m_current)
        return;
    m_current = 0;

    FetchResult& result = outcome.result;
    result.finishedAt = m_clocks.wall();
    if (outcome.notModified) {
        result.page = m_kept->page;
        result.bytes = m_kept->bytes;
    } else if (result.ok) {
        *m_kept = {outcome.validators, result.page, result.bytes};
    } else if (outcome.validatorsRefused) {
        forgetValidators();
    }
    if (outcome.retryDelay.count() > 0) {
        result.retryAfter = result.finishedAt.addSecs(outcome.retryDelay.count());
        m_retryAfter = RetryAfter{m_clocks.monotonic() + outcome.retryDelay, result.retryAfter};
    }
    Q_EMIT finished(result);
}

QString describeCheck(const FetchResult& result)
{
    const QLocale locale;
    const QString when = locale.toString(result.finishedAt.time(), QLocale::LongFormat);
    if (result.ok && result.unchanged)
        return InternetTransfer::tr("Last check at %1: page unchanged since it was last read (%2 bytes).")
            .arg(when, locale.toString(result.bytes));
    if (result.ok)
        return InternetTransfer::tr("Last check at %1: page of %2 bytes read.").arg(when, locale.toString(result.bytes));
    QString text = InternetTransfer::tr("Last check at %1 failed: %2.").arg(when, result.failure);
    if (result.retryAfter.isValid())
        text += QLatin1Char('\n') // a line of its own keeps the tip narrow
            + InternetTransfer::tr("The server asked to be left alone: next check after %1.")
                  .arg(locale.toString(result.retryAfter.time(), QLocale::LongFormat));
    return text;
}

} // namespace Snowvane
