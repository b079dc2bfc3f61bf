#pragma once

// One main window over a settings file of its own, with a logger whose lines the test reads.

#include "app/main_window.h"
#include "core/config.h"

#include <QByteArray>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QStackedWidget>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <sstream>
#include <vector>

namespace kvs::test {

class WindowFixture
{
public:
    // Nothing is built yet: a test may first write the settings file.
    explicit WindowFixture(std::vector<TabSpec> tab_specs);
    virtual ~WindowFixture();

    // Writes the settings file byte for byte.
    void write_settings(const QByteArray& text) const;
    // Builds the store from the file and the window over it (the splash still showing).
    MainWindow* open();
    // open() as a user meets it: the splash gone, the window shown (a test needing it exposed waits).
    MainWindow* open_shown();
    // Shows the window and waits until it is exposed.
    void show();

    QString settings_path() const;
    QString file_text() const;    // the settings file as it is now
    SettingsStore reread() const; // a fresh store over the file
    QString log() const;          // every logged line so far, "[level] message"
    int log_count(const QString& line) const;

    QList<QPushButton*> buttons() const; // the tab buttons in table order
    QStackedWidget* stack() const;
    QLabel* tooltip_bar() const;

    QTemporaryDir dir;
    std::ostringstream stream;
    std::shared_ptr<spdlog::logger> logger;
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<MainWindow> window;

private:
    std::vector<TabSpec> m_tab_specs;
};

} // namespace kvs::test
