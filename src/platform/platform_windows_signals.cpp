#include "platform/platform.h"

// Console control events arrive on a thread the system makes for them; the end of the session
// arrives as a window message on the GUI thread. Both become the same request there.

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>

#include <windows.h>

#include <atomic>
#include <utility>

namespace kvs::platform {

namespace {

std::function<void()>* g_request = nullptr;
// Set when a request is posted, cleared once the GUI thread has taken it.
std::atomic<bool> g_unanswered = false;

void _take_request()
{
    g_unanswered.store(false);
    (*g_request)();
}

BOOL WINAPI _on_console_event(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    if (g_unanswered.exchange(true)) {
        // The GUI thread never took the first one: let the system end the process.
        return FALSE;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { _take_request(); }, Qt::QueuedConnection);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        return TRUE;
    }
    // For the other events the system ends the process as soon as this returns (or after its
    // own grace period): hold on while the close runs; the process ends from the GUI thread.
    Sleep(INFINITE);
    return TRUE;
}

// WM_ENDSESSION: the session ends once the message is handled, so the close runs here and now.
class SessionEndFilter : public QAbstractNativeEventFilter
{
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "windows_generic_MSG") {
            return false;
        }
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_ENDSESSION && msg->wParam == TRUE && !g_unanswered.exchange(true)) {
            _take_request();
        }
        return false;
    }
};

} // namespace

void install_close_request_handler(std::function<void()> request)
{
    if (g_request) {
        return;
    }
    g_request = new std::function<void()>(std::move(request));
    SetConsoleCtrlHandler(&_on_console_event, TRUE);
    QCoreApplication::instance()->installNativeEventFilter(new SessionEndFilter);
}

} // namespace kvs::platform
