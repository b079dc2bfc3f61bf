#pragma once

// The window's lock while a job runs, as a page sees it. The main window implements it; a
// page finds it through its window, so ui/ and tabs/ never include the window's header.

class QWidget;

namespace kvs {

class BusyLock
{
public:
    // Disables the tab bar and every enabled interactive control of the visible page, except
    // `stop_button`; false enables again what the lock disabled.
    virtual void set_app_busy(bool busy, QWidget* stop_button = nullptr) = 0;

protected:
    ~BusyLock() = default;
};

// The lock of the window that holds `widget`, or nullptr (a page built outside a window).
BusyLock* busy_lock_of(QWidget* widget);

} // namespace kvs
