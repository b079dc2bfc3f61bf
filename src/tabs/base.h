#pragma once

// The generic placeholder page, and the one pattern by which every job tab starts, stops and
// ends its job: a page states only its own texts and extras.

#include "ui/jobs.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <memory>

namespace kvs {

class LogPanel;
class SettingsStore;

class PlaceholderTab : public QWidget
{
    Q_OBJECT
public:
    PlaceholderTab(const QString& tab_id, const QString& title, const QString& summary,
                   const QStringList& steps, QWidget* parent = nullptr);

    const QString tab_id;

Q_SIGNALS:
    void changed(const QString& section, const QString& key, const QVariant& value);
};

} // namespace kvs
