/*
 * Drives widgets with key, mouse and drag events and reads a list's entries back. Mouse and drag
 * events go through sendEvent(), which returns after the widget has handled them, so a test can
 * check the result at once.
 */
#include "support/controls.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

namespace kvs::test {

void type_into(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    edit->selectAll();
    // With everything selected, one Backspace empties the field; that also covers an empty `text`,
    // for which keyClicks() types nothing.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

void send_mouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button)
{
    // A mouse event reports the buttons as they are after it: a left press has the left button
    // held, its release has none.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease || button == Qt::NoButton
        ? Qt::MouseButtons(Qt::NoButton)
        : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

QStringList item_texts(const QComboBox* list)
{
    QStringList items;
    for (int i = 0; i < list->count(); ++i) {
        items << list->itemText(i);
    }
    return items;
}

bool drop_paths(QWidget* widget, const QStringList& paths)
{
    // The drag events keep only a pointer to this data, so it must outlive both.
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& path : paths) {
        urls << QUrl::fromLocalFile(path);
    }
    mime.setUrls(urls);
    const QPoint at = widget->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &enter);
    if (!enter.isAccepted()) {
        return false;
    }
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &drop);
    return drop.isAccepted();
}

} // namespace kvs::test
