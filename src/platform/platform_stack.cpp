/*
 * Turns the current call chain into readable text, one line per frame, and reads the current
 * thread's name. Outside Windows the chain comes from the C library's symbol strings, which are
 * taken apart, demangled and put together again.
 */
#include "platform/platform.h"

#include <QStringList>

#ifndef Q_OS_WIN
#include <cxxabi.h>
#include <execinfo.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#endif

namespace kvs::platform {

#ifndef Q_OS_WIN
namespace {

// "binary(mangled+0x1f) [0x...]" -> "binary: demangled+0x1f"
QString _readable_frame(const char* symbol)
{
    const char* open = std::strchr(symbol, '(');
    // For "/opt/kv(_Z3foov+0x1f) [0x5]" this gives binary "/opt/kv", name "foo()" and offset
    // "+0x1f", so the result is "  at foo()+0x1f (kv)".
    const char* plus = open ? std::strchr(open, '+') : nullptr;
    const char* close = open ? std::strchr(open, ')') : nullptr;
    if (!open || !close) {
        return QString::fromLocal8Bit(symbol);
    }
    const QString binary = QString::fromLocal8Bit(symbol, int(open - symbol));
    // Without a plus inside the parentheses, the name runs up to the closing one and the offset
    // stays empty.
    const char* nameEnd = plus && plus < close ? plus : close;
    const std::string mangled(open + 1, nameEnd);
    const QString offset = plus && plus < close ? QString::fromLatin1(plus, int(close - plus)) : QString();
    QString name;
    if (!mangled.empty()) {
        int status = 0;
        std::unique_ptr<char, void (*)(void*)> demangled(
            abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), std::free);
        name = QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled.c_str());
    } else {
        name = QStringLiteral("??");
    }
    // Without a slash this is -1, so the whole name is kept.
    const int slash = binary.lastIndexOf(QLatin1Char('/'));
    return QStringLiteral("  at %1%2 (%3)").arg(name, offset, binary.mid(slash + 1));
}

} // namespace
#endif

// A `skip` of 0 starts at the caller; one beyond the captured frames gives an empty string.
QString capture_stack_trace(int skip)
{
#ifdef Q_OS_WIN
    Q_UNUSED(skip);
    return QStringLiteral("  (no call chain available on this platform)");
#else
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    char** symbols = ::backtrace_symbols(frames, count);
    if (!symbols) {
        return QString();
    }
    QStringList lines;
    // Frame 0 is this function.
    for (int i = 1 + skip; i < count; ++i) {
        lines << _readable_frame(symbols[i]);
    }
    // One allocation holds the array and its strings, so the strings must not be freed singly.
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
#endif
}

QString current_thread_name()
{
#ifdef Q_OS_WIN
    return QString();
#else
    char name[64] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) {
        return QString();
    }
    return QString::fromUtf8(name);
#endif
}

} // namespace kvs::platform
