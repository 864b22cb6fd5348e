// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/endsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace Snowvane {

namespace {

// Turns three ending signals into a Qt signal by way of a pipe: the handler writes the signal's
// number as one byte, the notifier wakes the event loop, and onReadable emits received for each
// byte.
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end, for the handler: all it may do is write a byte.
volatile sig_atomic_t g_writeEnd = -1;

void onSignal(int signalNumber)
{
    // write may change errno, which the interrupted code could be about to read.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (g_writeEnd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(g_writeEnd, &byte, 1);
    }
    errno = savedErrno;
}

void setHandler(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : kSignals)
        sigaction(signalNumber, &action, nullptr);
}

} // namespace

EndSignals::EndSignals(QObject* parent)
    : QObject(parent)
{
    // Non-blocking at both ends: a full pipe can't stall the handler, and onReadable's loop ends
    // with -1 on an empty pipe instead of hanging the event loop.
    if (g_writeEnd >= 0 || ::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // another is installed, or no pipe: the default actions stay
    g_writeEnd = m_pipe[1];
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &EndSignals::onReadable);
    setHandler(onSignal);
}

EndSignals::~EndSignals()
{
    if (!m_notifier)
        return;
    // Default actions come back before the pipe closes, so no later signal writes to a closed
    // descriptor.
    setHandler(SIG_DFL);
    g_writeEnd = -1;
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void EndSignals::onReadable()
{
    unsigned char bytes[16];
    ssize_t count;
    while ((count = ::read(m_pipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            Q_EMIT received(bytes[i]);
    }
}

} // namespace Snowvane
