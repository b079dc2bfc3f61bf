#include "app/application.h"

#include "core/crash_capture.h"

#include <exception>

namespace kvs {

KvsApplication::KvsApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool KvsApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // The rest of the handler is skipped; the loop goes on with the next event.
        handle_uncaught(current_crash_source(), std::current_exception());
        return false;
    }
}

} // namespace kvs
