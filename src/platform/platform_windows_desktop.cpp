#include "platform/platform.h"

// The system headers after windows.h take their types from it.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <string>

namespace kvs::platform {

namespace {

// The program's icon in the notification area, there from the first message until exit: a
// message shows only beside an icon of its own.
class TrayIcon
{
public:
    ~TrayIcon()
    {
        if (m_added) {
            NOTIFYICONDATAW data = _data();
            Shell_NotifyIconW(NIM_DELETE, &data);
        }
        if (m_window) {
            DestroyWindow(m_window);
        }
    }

    // False when the shell refuses (GetLastError says why).
    bool show(const QString& title, const QString& text)
    {
        if (!m_window) {
            m_window = CreateWindowExW(0, L"STATIC", L"Korvessa", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                       GetModuleHandleW(nullptr), nullptr);
            if (!m_window) {
                return false;
            }
        }
        NOTIFYICONDATAW data = _data();
        data.uFlags = NIF_ICON | NIF_TIP | NIF_INFO;
        // The executable's first icon resource, else the system's.
        data.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
        if (!data.hIcon) {
            data.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
        }
        _copy(QStringLiteral("Korvessa"), data.szTip);
        _copy(title, data.szInfoTitle);
        _copy(text, data.szInfo);
        data.dwInfoFlags = NIIF_INFO;
        if (!Shell_NotifyIconW(m_added ? NIM_MODIFY : NIM_ADD, &data)) {
            return false;
        }
        m_added = true;
        return true;
    }

private:
    NOTIFYICONDATAW _data() const
    {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof(data);
        data.hWnd = m_window;
        data.uID = 1;
        return data;
    }

    template <std::size_t N>
    static void _copy(const QString& text, wchar_t (&target)[N])
    {
        const std::wstring wide = text.left(int(N) - 1).toStdWString();
        std::fill(std::begin(target), std::end(target), L'\0');
        std::copy(wide.begin(), wide.end(), target);
    }

    HWND m_window = nullptr;
    bool m_added = false;
};

// Several locks on the one GUI thread share its execution state: the first sets it, the last
// clears it.
int held_locks = 0;

} // namespace

void show_notification(const QString& summary, const QString& body,
                       std::function<void(const QString& reason)> unavailable)
{
    static TrayIcon tray;
    // A tray message shows nothing without a text under its title.
    const bool shown = body.isEmpty() ? tray.show(QStringLiteral("Korvessa"), summary) : tray.show(summary, body);
    if (!shown && unavailable) {
        unavailable(system_error_text(std::error_code(int(GetLastError()), std::system_category())));
    }
}

struct WakeLockState
{ };

WakeLock::WakeLock(const QString&)
{
    if (held_locks++ == 0) {
        SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    }
}

WakeLock::~WakeLock()
{
    if (--held_locks == 0) {
        SetThreadExecutionState(ES_CONTINUOUS);
    }
}

} // namespace kvs::platform
