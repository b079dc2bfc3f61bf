/*
 * Builds a main window over a settings file in a temporary folder and collects its log in a string
 * stream. A test may write the settings first, then calls open() or open_shown(), and afterwards
 * reads the file, the log or the window's controls. Everything that touches the window needs one
 * of those two calls before it.
 */
#include "support/window_fixture.h"

#include "support/controls.h"
#include "support/files.h"

#include <QFile>
#include <QTest>

#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

namespace kvs::test {

WindowFixture::WindowFixture(std::vector<TabSpec> tab_specs)
    : m_tab_specs(std::move(tab_specs))
{
    // The sink keeps a reference to `stream`, so the stream has to outlive the logger.
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream);
    sink->set_pattern("[%l] %v");
    logger = std::make_shared<spdlog::logger>("window-test", sink);
    logger->set_level(spdlog::level::debug);
}

// Members go in reverse order of declaration: the window before its store, the folder after both.
WindowFixture::~WindowFixture() = default;

void WindowFixture::write_settings(const QByteArray& text) const
{
    QFile file(settings_path());
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
        // QFAIL marks the test as failed but returns from this function only; the caller runs on.
        QFAIL("could not write the settings file");
    }
}

MainWindow* WindowFixture::open()
{
    // Pointers from an earlier open() dangle from here on.
    window.reset(); // before the store it may still save to
    store = std::make_unique<SettingsStore>(settings_path());
    window = std::make_unique<MainWindow>(*store, logger, m_tab_specs);
    return window.get();
}

MainWindow* WindowFixture::open_shown()
{
    open()->hide_splash();
    window->show();
    return window.get();
}

void WindowFixture::show()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

QString WindowFixture::settings_path() const
{
    return dir.filePath(QStringLiteral("settings.json"));
}

QString WindowFixture::file_text() const
{
    return read_text(settings_path());
}

SettingsStore WindowFixture::reread() const
{
    return SettingsStore(settings_path());
}

QString WindowFixture::log() const
{
    return QString::fromStdString(stream.str());
}

int WindowFixture::log_count(const QString& line) const
{
    // Counts occurrences in the whole text, so part of a line matches too.
    return int(log().count(line));
}

QList<QPushButton*> WindowFixture::buttons() const
{
    return tab_buttons(window.get());
}

QStackedWidget* WindowFixture::stack() const
{
    return child<QStackedWidget>(window.get(), QStringLiteral("PageStack"));
}

QLabel* WindowFixture::tooltip_bar() const
{
    return child<QLabel>(window.get(), QStringLiteral("TooltipBar"));
}

} // namespace kvs::test
