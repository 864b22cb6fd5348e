// SPDX-License-Identifier: GPL-3.0-or-later
// The network side as a module of its own: InternetTransfer loads it at the
// first check, and with it libcurl and everything libcurl needs.
#include "monitor/fetchthread.h"

extern "C" Q_DECL_EXPORT Snowvane::FetchService* snowvane_make_fetch_service(const Snowvane::FetchService::Deliver& deliver)
{
    return new Snowvane::FetchThread(deliver); // owned by the caller from here on
}
