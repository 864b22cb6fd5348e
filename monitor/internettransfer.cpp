// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/internettransfer.h"

#include "monitor/fetchservice.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QLocale>

namespace Snowvane {

// The last good page and what it needs for a conditional request.
struct InternetTransfer::KeptPage
{
    PageValidators validators;
    PageText page;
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
    const auto now = m_clocks.monotonic();
    job.askProxy = !m_proxyAskedAt || now - *m_proxyAskedAt >= kProxyKept;
    if (job.askProxy)
        m_proxyAskedAt = now;
    job.silenceLimit = m_silenceLimit;
    job.transferLimit = m_transferLimit;
    if (FetchService* service = fetchService())
        service->submit(std::move(job));
    return true;
}

QString InternetTransfer::defaultNetworkModule()
{
    return QCoreApplication::applicationDirPath() + QLatin1String("/snowvane-network.so");
}

void InternetTransfer::setNetworkModule(const QString& path)
{
    m_modulePath = path;
}

namespace {

// The module's entry point, or nothing and why not. The module is loaded by
// its absolute path alone, and stays loaded for the rest of the run.
MakeFetchService loadNetworkModule(const QString& path, QString* failure)
{
    if (!QFileInfo::exists(path)) {
        *failure = InternetTransfer::tr("Snowvane's network module %1 is missing").arg(path);
        return nullptr;
    }
    QLibrary module(path);
    if (!module.load()) {
        *failure = InternetTransfer::tr("Snowvane's network module could not be loaded (%1)").arg(module.errorString());
        return nullptr;
    }
    const auto make = reinterpret_cast<MakeFetchService>(module.resolve(kMakeFetchService));
    if (!make)
        *failure = InternetTransfer::tr("Snowvane's network module %1 has no %2").arg(path, QLatin1String(kMakeFetchService));
    return make;
}

} // namespace

// The network side starts with the first fetch: a program that is not
// checking keeps no thread and has not loaded the HTTP library. A module
// that cannot be loaded fails the check, saying so, and is tried again at
// the next.
FetchService* InternetTransfer::fetchService()
{
    if (m_service)
        return m_service.get();
    QString failure;
    const MakeFetchService make = loadNetworkModule(m_modulePath.isEmpty() ? defaultNetworkModule() : m_modulePath, &failure);
    if (!make) {
        FetchOutcome failed;
        failed.id = m_current;
        failed.result.failure = failure;
        deliverLater(std::move(failed));
        return nullptr;
    }
    // Outcomes come from the fetch thread and are handled on this object's;
    // the thread is stopped before this object goes.
    m_service.reset(make([this](FetchOutcome outcome) { deliverLater(std::move(outcome)); }));
    return m_service.get();
}

void InternetTransfer::deliverLater(FetchOutcome outcome)
{
    QMetaObject::invokeMethod(
        this, [this, outcome = std::move(outcome)]() mutable { onOutcome(std::move(outcome)); }, Qt::QueuedConnection);
}

void InternetTransfer::abandon()
{
    if (m_current == 0)
        return;
    if (m_service)
        m_service->cancel(m_current);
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
    if (!result.ok)
        m_proxyAskedAt.reset(); // perhaps the proxy is why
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

const QString& CheckTip::text(const FetchResult& result, const QString& learned)
{
    const QTime at = result.finishedAt.time();
    Said said{result.ok,     result.unchanged, result.bytes, result.failure, result.retryAfter, result.finishedAt.date(),
              at.isValid() ? at.msecsSinceStartOfDay() / 1000 : -1, learned};
    if (m_said != said) {
        m_text = learned.isEmpty() ? describeCheck(result) : describeCheck(result) + QLatin1Char('\n') + learned;
        m_said = std::move(said);
    }
    return m_text;
}

} // namespace Snowvane
