#include "platform/platform.h"

#include <QStringList>

// The system headers after windows.h take their types from it.
#include <windows.h>

#include <dbghelp.h>

#include <algorithm>
#include <iterator>
#include <mutex>

namespace kvs::platform {

namespace {

QString _hex(unsigned long long value)
{
    return QStringLiteral("0x") + QString::number(value, 16);
}

QString _file_name(const QString& path)
{
    // lastIndexOf gives -1 when a separator is absent, so a bare name passes whole: mid(0).
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    return path.mid(slash + 1);
}

QString _module_of(DWORD64 address)
{
    HMODULE module = nullptr;
    // The flags make the second argument an address inside the module, and leave its reference
    // count alone, so the handle must not be freed.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(address), &module)) {
        return QStringLiteral("??");
    }
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    return _file_name(QString::fromWCharArray(path, int(length)));
}

// DbgHelp is single-threaded: every call goes through `mutex`.
QString _frame(HANDLE process, void* frame)
{
    const auto at = reinterpret_cast<DWORD64>(frame);
    const DWORD64 lookup = at > 0 ? at - 1 : at; // the call, not the instruction after it

    // The name runs past the end of the struct into the 512 extra characters.
    alignas(SYMBOL_INFOW) char buffer[sizeof(SYMBOL_INFOW) + 512 * sizeof(wchar_t)] = {};
    auto* symbol = reinterpret_cast<SYMBOL_INFOW*>(buffer);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFOW);
    symbol->MaxNameLen = 512;
    DWORD64 displacement = 0;
    const bool named = SymFromAddrW(process, lookup, &displacement, symbol);
    const QString function = named ? QString::fromWCharArray(symbol->Name, int(symbol->NameLen)) : QStringLiteral("??");

    IMAGEHLP_LINEW64 line{};
    line.SizeOfStruct = sizeof line;
    DWORD line_displacement = 0;
    if (named && SymGetLineFromAddrW64(process, lookup, &line_displacement, &line) && line.FileName) {
        return QStringLiteral("  at %1 (%2:%3)")
            .arg(function, _file_name(QString::fromWCharArray(line.FileName)), QString::number(line.LineNumber));
    }
    // The displacement counts from `lookup`, so the byte taken off is added back: a function at
    // 0x1000 returning to 0x1010 gives 0xf + 1, shown as +0x10.
    return QStringLiteral("  at %1+%2 (%3)").arg(function, _hex(displacement + (at - lookup)), _module_of(at));
}

} // namespace

std::vector<void*> capture_stack(int skip)
{
    // Deeper stacks are cut to the 62 innermost frames.
    void* frames[62];
    // Frame 0 is this function.
    const USHORT count =
        RtlCaptureStackBackTrace(DWORD(1 + std::max(0, skip)), USHORT(std::size(frames)), frames, nullptr);
    return std::vector<void*>(frames, frames + count);
}

QString describe_stack(const std::vector<void*>& frames)
{
    static std::mutex mutex;
    static bool initialised = false;
    const std::lock_guard lock(mutex);
    const HANDLE process = GetCurrentProcess();
    if (!initialised) {
        SymSetOptions(SymGetOptions() | SYMOPT_UNDNAME | SYMOPT_LOAD_LINES | SYMOPT_DEFERRED_LOADS);
        // After a failure the flag stays false, so the next call tries again.
        initialised = SymInitializeW(process, nullptr, TRUE);
    } else {
        // Modules loaded since the first report.
        SymRefreshModuleList(process);
    }
    QStringList lines;
    lines.reserve(qsizetype(frames.size()));
    for (void* frame : frames) {
        lines << _frame(process, frame);
    }
    return lines.join(QLatin1Char('\n'));
}

QString demangled_type_name(const char* name)
{
    // MSVC's names are readable already, only led by the kind of type.
    QString text = QString::fromUtf8(name);
    // Only the leading word goes: "class Foo<struct Bar>" becomes "Foo<struct Bar>".
    for (const QLatin1String kind : {QLatin1String("class "), QLatin1String("struct ")}) {
        if (text.startsWith(kind)) {
            return text.mid(kind.size());
        }
    }
    return text;
}

} // namespace kvs::platform
