/*
 * Looks for the lock on the widget's top-level window with a cast that yields nullptr when that
 * window does not implement it.
 */
#include "ui/busy_lock.h"

#include <QWidget>

namespace kvs {

BusyLock* busy_lock_of(QWidget* widget)
{
    return widget ? dynamic_cast<BusyLock*>(widget->window()) : nullptr;
}

} // namespace kvs
