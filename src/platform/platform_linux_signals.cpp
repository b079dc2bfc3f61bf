#include "platform/platform.h"

// The ending signals through a self-pipe: the handler only writes a byte; the GUI thread's
// notifier reads it and makes the request.

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

namespace kvs::platform {

namespace {

constexpr int CLOSE_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

int g_pipe[2] = {-1, -1};
// Set by the handler, cleared once the GUI thread has taken the request.
std::atomic<bool> g_unanswered = false;

extern "C" void _on_close_signal(int signal_number)
{
    const int saved_errno = errno;
    if (g_unanswered.exchange(true)) {
        // The GUI thread never took the first one: end as the signal's default does.
        ::signal(signal_number, SIG_DFL);
        ::raise(signal_number);
        errno = saved_errno;
        return;
    }
    const char byte = char(signal_number);
    while (::write(g_pipe[1], &byte, 1) < 0 && errno == EINTR) {
    }
    errno = saved_errno;
}

} // namespace

void install_close_request_handler(std::function<void()> request)
{
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [request = std::move(request)] {
        char bytes[16];
        while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
        }
        g_unanswered.store(false);
        request();
    });

    struct sigaction action = {};
    action.sa_handler = &_on_close_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal_number : CLOSE_SIGNALS) {
        struct sigaction previous = {};
        if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
            continue; // started under nohup or in the background: the starter's choice stands
        }
        ::sigaction(signal_number, &action, nullptr);
    }
}

} // namespace kvs::platform
