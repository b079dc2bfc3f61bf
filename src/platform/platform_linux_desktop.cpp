/*
 * Talks to desktop services over D-Bus: notifications go through the session bus, and a wake lock
 * holds off the screen saver there and sleep through the system bus. Calls are sent without
 * blocking, and their replies arrive through the calling thread's event loop, so that thread must
 * run one. A wake lock can be destroyed before its replies come, so it shares its state with the
 * reply handlers, and whichever runs last gives the hold back. That state has no mutex, so the
 * lock must be destroyed on the thread that created it.
 */
#include "platform/platform.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QVariantMap>

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <utility>

namespace kvs::platform {

namespace {

const QString APP_NAME = QStringLiteral("Korvessa");
// The name of the installed desktop entry, so the desktop shows the program's own icon.
const QString DESKTOP_ENTRY = QStringLiteral("com.morrowdale.Korvessa");

const QString SCREEN_SAVER = QStringLiteral("org.freedesktop.ScreenSaver");
const QString SCREEN_SAVER_PATH = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString LOGIN = QStringLiteral("org.freedesktop.login1");

// Sends `call` without waiting; `answer` gets the reply (or the error) on the calling thread.
void _call(const QDBusConnection& bus, const QDBusMessage& call, std::function<void(const QDBusMessage& reply)> answer)
{
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [answer = std::move(answer)](QDBusPendingCallWatcher* done) {
                         // The watcher has no parent and must free itself, but not at once, as it
                         // is still emitting the signal.
                         done->deleteLater();
                         if (answer) {
                             answer(done->reply());
                         }
                     });
}

void _uninhibit(std::uint32_t cookie)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(SCREEN_SAVER, SCREEN_SAVER_PATH, SCREEN_SAVER, QStringLiteral("UnInhibit"));
    // QtDBus derives the argument's signature from the C++ type, so the cookie must stay a 32-bit
    // unsigned integer.
    call << cookie;
    QDBusConnection::sessionBus().send(call);
}

} // namespace

// `unavailable` runs before this returns when there is no bus, or later from the event loop on an
// error reply; after a successful call it never runs.
void show_notification(const QString& summary, const QString& body,
                       std::function<void(const QString& reason)> unavailable)
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (unavailable) {
            unavailable(QStringLiteral("no session bus"));
        }
        return;
    }
    const QString notifications = QStringLiteral("org.freedesktop.Notifications");
    QDBusMessage call = QDBusMessage::createMethodCall(notifications, QStringLiteral("/org/freedesktop/Notifications"),
                                                       notifications, QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), DESKTOP_ENTRY}};
    // Order and integer widths must match the Notify signature: 0 replaces no earlier
    // notification, the empty list offers no actions, and -1 leaves the display time to the
    // server.
    call << APP_NAME << std::uint32_t(0) << DESKTOP_ENTRY << summary << body << QStringList() << hints
         << std::int32_t(-1);
    _call(bus, call, [unavailable = std::move(unavailable)](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ErrorMessage && unavailable) {
            unavailable(reply.errorMessage());
        }
    });
}

struct WakeLockState
{
    bool released = false;
    // Empty until the screen saver answers, and for good if it answers with an error.
    std::optional<std::uint32_t> cookie;
    int sleep_fd = -1;
};

WakeLock::WakeLock(const QString& reason)
    : m_state(std::make_shared<WakeLockState>())
{
    const QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected()) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(SCREEN_SAVER, SCREEN_SAVER_PATH, SCREEN_SAVER, QStringLiteral("Inhibit"));
        call << APP_NAME << reason;
        // Captures the shared state, not `this`, which may be gone when the reply comes.
        _call(session, call, [state = m_state](const QDBusMessage& reply) {
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                return;
            }
            const std::uint32_t cookie = reply.arguments().constFirst().toUInt();
            // The destructor ran first and found no cookie, so the hold is given back here.
            if (state->released) {
                _uninhibit(cookie);
            } else {
                state->cookie = cookie;
            }
        });
    }
    const QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected()) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(LOGIN, QStringLiteral("/org/freedesktop/login1"),
                                           LOGIN + QStringLiteral(".Manager"), QStringLiteral("Inhibit"));
        call << QStringLiteral("sleep") << APP_NAME << reason << QStringLiteral("block");
        _call(system, call, [state = m_state](const QDBusMessage& reply) {
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                return;
            }
            // The inhibitor holds while this descriptor is open anywhere; the reply's own copy
            // closes with the message.
            const auto held = reply.arguments().constFirst().value<QDBusUnixFileDescriptor>();
            // After release nothing needs undoing: without a duplicate, the hold ends with the
            // reply's own descriptor.
            if (!state->released && held.isValid()) {
                // Close-on-exec keeps started programs from inheriting the descriptor and
                // prolonging the hold. A failed duplication gives -1, which the destructor skips.
                state->sleep_fd = ::fcntl(held.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
            }
        });
    }
}

WakeLock::~WakeLock()
{
    // Tells replies still on their way to keep nothing.
    m_state->released = true;
    if (m_state->cookie) {
        _uninhibit(*m_state->cookie);
    }
    if (m_state->sleep_fd >= 0) {
        ::close(m_state->sleep_fd);
    }
}

} // namespace kvs::platform
