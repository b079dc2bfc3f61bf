#pragma once

// The generic page that stands in for a tab whose real page is not built yet.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

namespace kvs {

class PlaceholderTab : public QWidget
{
    Q_OBJECT
public:
    PlaceholderTab(const QString& id, const QString& title, const QString& summary, const QStringList& steps,
                   QWidget* parent = nullptr);

    const QString tab_id;

Q_SIGNALS:
    // Same shape as the real pages' change signal; a placeholder has nothing to change.
    void changed(const QString& section, const QString& key, const QVariant& value);
};

} // namespace kvs
