// Linked into the test executables of the ThreadSanitizer build only.
//
// ThreadSanitizer sees what instrumented code does. The Qt libraries are not instrumented, so
// the ordering that a queued connection gives (Qt's own lock around each thread's event
// queue) is invisible to it, and every value a worker hands to the GUI thread by a signal
// would look like a race. This states that ordering: a worker's emit releases what the worker
// did before it, and delivering an event to an object of the main thread acquires it. What Qt
// allocates and copies inside a worker's emit (the queued call and its arguments) is not
// tracked at all: only Qt touches it, under that lock.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);

// QtCore's hook for signal spies (declared in its private headers, exported by the library).
struct QSignalSpyCallbackSet
{
    using BeginCallback = void (*)(QObject* caller, int signal_or_method_index, void** argv);
    using EndCallback = void (*)(QObject* caller, int signal_or_method_index);
    BeginCallback signal_begin_callback;
    BeginCallback slot_begin_callback;
    EndCallback signal_end_callback;
    EndCallback slot_end_callback;
};
Q_CORE_EXPORT void qt_register_signal_spy_callbacks(QSignalSpyCallbackSet* callback_set);

namespace {

char g_queue_order = 0;

bool _on_worker()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() != app->thread();
}

void _before_signal(QObject*, int, void**)
{
    if (_on_worker()) {
        __tsan_release(&g_queue_order);
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    }
}

void _after_signal(QObject*, int)
{
    if (_on_worker()) {
        AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
    }
}

class QueueOrder : public QObject
{
public:
    bool eventFilter(QObject*, QEvent*) override
    {
        __tsan_acquire(&g_queue_order);
        return false;
    }
};

void _install()
{
    static QSignalSpyCallbackSet callbacks{_before_signal, nullptr, _after_signal, nullptr};
    qt_register_signal_spy_callbacks(&callbacks);
    QCoreApplication::instance()->installEventFilter(new QueueOrder);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(_install)
