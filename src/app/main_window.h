#pragma once

#include "core/resources.h"
#include "ui/busy_lock.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace spdlog {
class logger;
}

namespace kvs {

class SettingsStore;
class SplashOverlay;

// One row of the tab table. The factory builds the page from the settings store alone.
struct TabSpec
{
    const char* tab_id;
    const char* label;
    std::function<QWidget*(SettingsStore&)> make_page;
    const char* icon;
    const char* tooltip;
};

class MainWindow : public QMainWindow, public BusyLock
{
    Q_OBJECT
public:
    MainWindow(SettingsStore& settings, std::shared_ptr<spdlog::logger> logger, const std::vector<TabSpec>& tab_specs,
               QWidget* parent = nullptr);

    void activate_tab(const QString& tab_id, bool save = true);
    // Locks the window while a job runs: the tab bar and every enabled interactive control of
    // the visible page are disabled, except `stop_button`.
    void set_app_busy(bool busy, QWidget* stop_button = nullptr) override;
    void update_window_title();
    // The page of row `index` (the stack holds each page in a scroll area), or nullptr.
    QWidget* page(int index) const;
    QWidget* current_page() const;
    void hide_splash();

    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void _install_tooltip_filters();
    void _save_window_state();

    SettingsStore& m_settings; // shared, not owned
    const std::shared_ptr<spdlog::logger> m_logger;
    // The tab buttons ("TopTabButton") in table order; button i belongs to page i of the
    // stack ("PageStack").
    std::vector<std::pair<QString, QPushButton*>> m_buttons;
    QStackedWidget* const m_stack;
    QLabel* const m_tooltip_label; // "TooltipBar"
    const ResourceLocator m_resources{};
    // What the busy lock disabled and must enable again; guarded, since a page may delete a
    // control while its job runs.
    QList<QPointer<QWidget>> m_busy_disabled_widgets;
    QTimer* const m_resize_save_timer;
    SplashOverlay* m_splash = nullptr;
};

// The main window that holds `widget`, or nullptr (a page built outside a window).
MainWindow* main_window_of(QWidget* widget);

} // namespace kvs
