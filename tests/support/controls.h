#pragma once

// Reaching a page's controls from a test by object name, as Qt's own tests do.

#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QList>
#include <QObject>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace kvs::test {

// The child of `parent` of type T named `name`. A missing one ends the test program with
// its name, so a renamed control fails loudly instead of crashing somewhere later.
template <typename T>
T* child(const QObject* parent, const QString& name)
{
    T* found = parent ? parent->findChild<T*>(name) : nullptr;
    if (!found) {
        std::fprintf(stderr, "FAIL: no %s named \"%s\"\n", T::staticMetaObject.className(), name.toUtf8().constData());
        std::abort();
    }
    return found;
}

// Replaces a field's text by typing, as a user does: focus, select all, delete, keys.
void type_into(QLineEdit* edit, const QString& text);

// A mouse event sent straight to `widget`, holding `button` except on its release (Qt::NoButton
// for a bare move): QTest's own mouseMove holds no button, so it cannot drag.
void send_mouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton);

// Drags local paths onto `widget` and drops them there, as a file manager does: the enter
// event, then the drop when the enter was accepted. Whether the drop was taken.
bool drop_paths(QWidget* widget, const QStringList& paths);

// The texts of a list's items, in order.
QStringList item_texts(const QComboBox* list);

// The window's tab buttons in table order.
inline QList<QPushButton*> tab_buttons(const QWidget* window)
{
    return window->findChildren<QPushButton*>(QStringLiteral("TopTabButton"));
}

} // namespace kvs::test
