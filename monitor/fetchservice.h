// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "monitor/internettransfer.h"

#include <QByteArray>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

namespace Snowvane {

// What the last good page carried for asking whether it has changed.
struct PageValidators
{
    QUrl url; // where the page was read, after any redirects
    QByteArray etag;
    QByteArray lastModified;

    bool isEmpty() const { return etag.isEmpty() && lastModified.isEmpty(); }
};

struct FetchJob
{
    quint64 id = 0;
    QUrl url;
    PageValidators validators;
    std::chrono::milliseconds silenceLimit{0};
    std::chrono::milliseconds transferLimit{0};
    bool askProxy = true; // read the proxy settings afresh, rather than those the last checks read
};

struct FetchOutcome
{
    quint64 id = 0;
    FetchResult result;
    bool notModified = false;        // a 304 to a conditional request: the kept page stands
    bool validatorsRefused = false;  // an error answer to a conditional request: ask plainly next time
    PageValidators validators;       // of a fresh page
    std::chrono::seconds retryDelay{0}; // how long a busy server asked to be left alone
};

// What InternetTransfer hands the network side and hears back from it. The
// network side (the fetch thread, libcurl and the decoders) is a module of its
// own, loaded at the first check, so that a program that has not checked yet
// has not loaded the HTTP library and all it brings.
class FetchService
{
public:
    // Called on the fetch thread with each fetch's outcome.
    using Deliver = std::function<void(FetchOutcome)>;

    virtual ~FetchService() = default; // stops the fetch thread and waits for it

    // Starts job, dropping whatever fetch is under way.
    virtual void submit(FetchJob job) = 0;
    // Drops the fetch with this id, if it is still under way; nothing is delivered for it.
    virtual void cancel(quint64 id) = 0;
};

// The module's one entry point, by this name.
inline constexpr char kMakeFetchService[] = "snowvane_make_fetch_service";
using MakeFetchService = FetchService* (*)(const FetchService::Deliver& deliver);

} // namespace Snowvane
