#include "platform/platform.h"

#include <QStringList>

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace kvs::platform {

namespace {

QString _demangled(const char* name)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : name);
}

QString _file_name(const char* path)
{
    const QString text = QString::fromLocal8Bit(path);
    return text.mid(text.lastIndexOf(QLatin1Char('/')) + 1);
}

QString _hex(unsigned long long value)
{
    return QStringLiteral("0x") + QString::number(value, 16);
}

// The process's modules and their debug information, read once and kept: reading them is
// the slow part. Reported afresh when an address lies in a module loaded since.
class Symbolizer
{
public:
    Symbolizer()
    {
        m_callbacks.find_elf = dwfl_linux_proc_find_elf;
        m_callbacks.find_debuginfo = dwfl_standard_find_debuginfo;
        m_callbacks.debuginfo_path = &m_debuginfo_path;
        m_dwfl = dwfl_begin(&m_callbacks);
        _report();
    }

    Symbolizer(const Symbolizer&) = delete;
    Symbolizer& operator=(const Symbolizer&) = delete;

    // `address` is a return address: it points after the call, whose line is one byte before.
    QString frame(void* address)
    {
        const auto at = reinterpret_cast<Dwarf_Addr>(address);
        const Dwarf_Addr lookup = at > 0 ? at - 1 : at;
        Dwfl_Module* module = m_dwfl ? dwfl_addrmodule(m_dwfl, lookup) : nullptr;
        if (!module && m_dwfl) {
            _report();
            module = dwfl_addrmodule(m_dwfl, lookup);
        }
        if (!module) {
            return QStringLiteral("  at ?? (%1)").arg(_hex(at));
        }
        const char* module_path = nullptr;
        Dwarf_Addr start = 0;
        dwfl_module_info(module, nullptr, &start, nullptr, nullptr, nullptr, &module_path, nullptr);
        const QString module_name = module_path ? _file_name(module_path) : QStringLiteral("??");

        GElf_Off offset = 0;
        GElf_Sym symbol;
        const char* name = dwfl_module_addrinfo(module, lookup, &offset, &symbol, nullptr, nullptr, nullptr);
        const QString function = name ? _demangled(name) : QStringLiteral("??");

        if (Dwfl_Line* line = dwfl_module_getsrc(module, lookup)) {
            int line_number = 0;
            if (const char* source = dwfl_lineinfo(line, nullptr, &line_number, nullptr, nullptr, nullptr)) {
                return QStringLiteral("  at %1 (%2:%3)")
                    .arg(function, _file_name(source), QString::number(line_number));
            }
        }
        if (name) {
            return QStringLiteral("  at %1+%2 (%3)").arg(function, _hex(offset + (at - lookup)), module_name);
        }
        return QStringLiteral("  at ??+%1 (%2)").arg(_hex(at - start), module_name);
    }

private:
    void _report()
    {
        if (!m_dwfl) {
            return;
        }
        // Modules reported again keep what was read of them.
        dwfl_report_begin(m_dwfl);
        dwfl_linux_proc_report(m_dwfl, ::getpid());
        dwfl_report_end(m_dwfl, nullptr, nullptr);
    }

    Dwfl_Callbacks m_callbacks{};
    char* m_debuginfo_path = nullptr;
    Dwfl* m_dwfl = nullptr;
};

} // namespace

std::vector<void*> capture_stack(int skip)
{
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    // Frame 0 is this function.
    const int first = std::min(count, 1 + std::max(0, skip));
    return std::vector<void*>(frames + first, frames + count);
}

QString describe_stack(const std::vector<void*>& frames)
{
    static std::mutex mutex;
    // Never destroyed: a report may be formed while static destructors run.
    static Symbolizer* symbolizer = nullptr;
    const std::lock_guard lock(mutex);
    if (!symbolizer) {
        symbolizer = new Symbolizer;
    }
    QStringList lines;
    lines.reserve(qsizetype(frames.size()));
    for (void* frame : frames) {
        // Every frame captured is a return address, the innermost too (it is the caller's).
        lines << symbolizer->frame(frame);
    }
    return lines.join(QLatin1Char('\n'));
}

QString demangled_type_name(const char* name)
{
    return _demangled(name);
}

} // namespace kvs::platform
