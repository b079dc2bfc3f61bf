#include "app/main_window.h"

#include "ui/colors.h"

#include "app/splash.h"
#include "core/config.h"
#include "core/numbers.h"
#include "ui/widgets.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMargins>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <string>

namespace kvs {

namespace {

constexpr int MINIMUM_WIDTH = 1280;
constexpr int MINIMUM_HEIGHT = 900;
constexpr int TAB_BAR_HEIGHT = 45;
constexpr int TAB_BUTTON_HEIGHT = 32;
// The tab buttons inside their bar, a little lower than centred.
constexpr QMargins TAB_BAR_MARGINS{4, 7, 4, 4};
constexpr int TOOLTIP_BAR_HEIGHT = 34;
constexpr int RESIZE_SAVE_DELAY_MS = 250;
constexpr int SPLASH_DURATION_MS = 2000;

std::string _utf8(const QString& text)
{
    return text.toStdString();
}

// A stored size as a whole number the toolkit can take; only a hand-edited file holds
// values outside this range.
int _to_extent(std::int64_t value)
{
    return static_cast<int>(std::clamp<std::int64_t>(value, 0, QWIDGETSIZE_MAX));
}

// No larger than the desktop (all screens together), as the target platform itself keeps a
// window: a hand-edited size of millions of pixels gives a window that never paints, whose
// size is never saved again, so every later start would open it the same way.
QSize _within_desktop(QSize size)
{
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize desktop = screen->availableVirtualSize();
        if (!desktop.isEmpty()) {
            size = size.boundedTo(desktop.expandedTo(QSize(MINIMUM_WIDTH, MINIMUM_HEIGHT)));
        }
    }
    return size;
}

// A page taller or wider than the stack shows scrolls, so its minimum sizes stay as they are
// and every control can be reached at the smallest window; a page that fits shows no bar.
QScrollArea* _scrolling(QWidget* page, QWidget* parent)
{
    auto* area = new QScrollArea(parent);
    area->setObjectName(QStringLiteral("PageScrollArea"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    // The window's own background shows through, as it did without the area.
    area->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    area->setWidget(page);
    page->setAutoFillBackground(false);
    // The page's own bars only (a sheet on the area would reach every text field's bars too).
    static const QString bar_style =
        QStringLiteral("QScrollBar { background: %1; border: none; width: 12px; height: 12px; }"
                       "QScrollBar::handle { background: %2; border: 1px solid %3; border-radius: 4px; "
                       "min-width: 24px; min-height: 24px; }"
                       "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; }"
                       "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
            .arg(QString::fromLatin1(CANVAS_BACKGROUND), QString::fromLatin1(DARK_BLUE_2),
                 QString::fromLatin1(MEDIUM_PURPLE));
    area->verticalScrollBar()->setStyleSheet(bar_style);
    area->horizontalScrollBar()->setStyleSheet(bar_style);
    return area;
}

// The controls a running job must not let the user touch. Sliders only: the scroll bars of
// the log panels stay usable.
bool _is_lockable(const QWidget* widget)
{
    return qobject_cast<const QAbstractButton*>(widget) != nullptr || qobject_cast<const QLineEdit*>(widget) != nullptr
        || qobject_cast<const QComboBox*>(widget) != nullptr || qobject_cast<const QSlider*>(widget) != nullptr;
}

// A tab button keeps its fixed height through every polish. The style sheet's min-height
// counts the content only (padding and border come on top: 42 px), which would overflow the
// 45 px tab bar. Polishing by the toolkit ends in one of these two events; the explicit
// re-polish in activate_tab sends none and restores the height itself.
class TabButton : public QPushButton
{
public:
    using QPushButton::QPushButton;

protected:
    bool event(QEvent* event) override
    {
        const bool handled = QPushButton::event(event);
        if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange) {
            setFixedHeight(TAB_BUTTON_HEIGHT);
        }
        return handled;
    }
};

} // namespace

MainWindow::MainWindow(SettingsStore& settings, std::shared_ptr<spdlog::logger> logger,
                       const std::vector<TabSpec>& tab_specs, QWidget* parent)
    : QMainWindow(parent)
    , m_settings(settings)
    , m_logger(std::move(logger))
    , m_stack(new QStackedWidget(this))
    , m_tooltip_label(new QLabel(QStringLiteral("Tooltip: Hover over a control to see what it does."), this))
    , m_resize_save_timer(new QTimer(this))
{
    m_tooltip_label->setObjectName(QStringLiteral("TooltipBar"));
    m_stack->setObjectName(QStringLiteral("PageStack"));
    m_resize_save_timer->setSingleShot(true);
    m_resize_save_timer->setInterval(RESIZE_SAVE_DELAY_MS);
    connect(m_resize_save_timer, &QTimer::timeout, this, &MainWindow::_save_window_state);

    update_window_title();

    const SettingsSection window_state = m_settings.section(QStringLiteral("window"));
    const SettingsSection default_state = default_section(QStringLiteral("window"));
    const auto extent = [&](const QString& key) {
        return _to_extent(window_state.integer(key, default_state.integer(key, 0)));
    };
    resize(_within_desktop(QSize(extent(QStringLiteral("width")), extent(QStringLiteral("height")))));
    setMinimumSize(MINIMUM_WIDTH, MINIMUM_HEIGHT);
    if (window_state.boolean(QStringLiteral("maximized"), false)) {
        setWindowState(windowState() | Qt::WindowMaximized);
    }

    auto* central = new QWidget(this);
    auto* central_layout = new QVBoxLayout(central);
    central_layout->setContentsMargins(0, 0, 0, 0);
    central_layout->setSpacing(0);

    auto* tab_bar = new QFrame(central);
    tab_bar->setObjectName(QStringLiteral("TabBar"));
    tab_bar->setFixedHeight(TAB_BAR_HEIGHT);
    auto* tab_layout = new QHBoxLayout(tab_bar);
    tab_layout->setContentsMargins(TAB_BAR_MARGINS);
    tab_layout->setSpacing(UI_SPACING);

    for (const TabSpec& row : tab_specs) {
        const QString tab_id = QString::fromUtf8(row.tab_id);
        auto* button = new TabButton(QString::fromLatin1(ICON_TEXT_PADDING) + QString::fromUtf8(row.label), tab_bar);
        button->setCursor(Qt::PointingHandCursor);
        button->setObjectName(QStringLiteral("TopTabButton"));
        button->setFixedHeight(TAB_BUTTON_HEIGHT);
        // The bar is shared equally (stretch 1 each): the natural width of a long label must
        // not claim more than its share.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        button->setToolTip(QString::fromUtf8(row.tooltip));

        const QString icon_path = m_resources.icon_25px(QString::fromUtf8(row.icon) + QStringLiteral(".png"));
        if (QFileInfo(icon_path).isFile()) {
            button->setIcon(QIcon(icon_path));
            button->setIconSize(QSize(BUTTON_ICON_SIZE, BUTTON_ICON_SIZE));
        }

        connect(button, &QPushButton::clicked, this, [this, tab_id] { activate_tab(tab_id); });
        m_buttons.emplace_back(tab_id, button);
        tab_layout->addWidget(button, 1);

        QWidget* page = row.make_page(m_settings);
        // What the page calls itself outside the window (the desktop's notification of a run).
        page->setWindowTitle(QString::fromUtf8(row.label));
        m_stack->addWidget(_scrolling(page, m_stack));
    }

    central_layout->addWidget(tab_bar);
    central_layout->addWidget(m_stack, 1);
    m_tooltip_label->setFixedHeight(TOOLTIP_BAR_HEIGHT);
    m_tooltip_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    central_layout->addWidget(m_tooltip_label);
    setCentralWidget(central);

    _install_tooltip_filters();

    const QString stored_tab = m_settings.active_tab();
    const bool known =
        std::any_of(m_buttons.begin(), m_buttons.end(), [&](const auto& entry) { return entry.first == stored_tab; });
    activate_tab(known ? stored_tab : QStringLiteral("cropper"), false);

    m_splash = new SplashOverlay(m_resources.splash_image(), this);
    m_splash->setGeometry(rect());
    m_splash->raise();
    m_splash->show();
    SPDLOG_LOGGER_INFO(m_logger, "Splash overlay shown for 2000 ms.");
    QTimer::singleShot(SPLASH_DURATION_MS, this, &MainWindow::hide_splash);
}

void MainWindow::activate_tab(const QString& tab_id, bool save)
{
    for (std::size_t i = 0; i < m_buttons.size(); ++i) {
        QPushButton* button = m_buttons[i].second;
        const bool active = m_buttons[i].first == tab_id;
        button->setProperty("activeTab", active);
        // The style sheet reads the property only when the button is polished again.
        button->style()->unpolish(button);
        button->style()->polish(button);
        button->setFixedHeight(TAB_BUTTON_HEIGHT); // see TabButton
        if (active) {
            m_stack->setCurrentIndex(static_cast<int>(i));
        }
    }
    if (save) {
        m_settings.set_active_tab(tab_id);
        SPDLOG_LOGGER_INFO(m_logger, "Activated tab: {}", _utf8(tab_id));
    }
}

void MainWindow::set_app_busy(bool busy, QWidget* stop_button)
{
    // Locking again while locked first releases the earlier lock.
    for (const QPointer<QWidget>& widget : std::as_const(m_busy_disabled_widgets)) {
        if (widget) {
            widget->setEnabled(true);
        }
    }
    m_busy_disabled_widgets.clear();

    if (!busy) {
        SPDLOG_LOGGER_INFO(m_logger, "App busy lock disabled.");
        return;
    }

    for (const auto& entry : m_buttons) {
        entry.second->setEnabled(false);
        m_busy_disabled_widgets.append(entry.second);
    }
    if (QWidget* page = current_page()) {
        // Containers come before their children here, so a control inside one that was just
        // disabled already counts as disabled and is not recorded twice.
        const QList<QWidget*> children = page->findChildren<QWidget*>();
        for (QWidget* widget : children) {
            if (widget == stop_button || !_is_lockable(widget) || !widget->isEnabled()) {
                continue;
            }
            widget->setEnabled(false);
            m_busy_disabled_widgets.append(widget);
        }
    }
    if (stop_button) {
        stop_button->setEnabled(true);
    }
    SPDLOG_LOGGER_INFO(m_logger, "App busy lock enabled.");
}

QWidget* MainWindow::page(int index) const
{
    auto* area = qobject_cast<QScrollArea*>(m_stack->widget(index));
    return area ? area->widget() : nullptr;
}

QWidget* MainWindow::current_page() const
{
    return page(m_stack->currentIndex());
}

void MainWindow::update_window_title()
{
    setWindowTitle(QStringLiteral("Korvessa"));
}

void MainWindow::hide_splash()
{
    if (m_splash) {
        m_splash->hide();
    }
    SPDLOG_LOGGER_INFO(m_logger, "Splash overlay hidden.");
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Enter) {
        if (const auto* widget = qobject_cast<const QWidget*>(watched)) {
            const QString text = widget->toolTip().trimmed();
            if (!text.isEmpty()) {
                m_tooltip_label->setText(QStringLiteral("Tooltip: ") + text);
            }
        }
    }
    // Never consumed: the toolkit's own tooltip pop-ups still appear.
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    if (m_splash) {
        m_splash->setGeometry(rect());
    }
    m_resize_save_timer->start();
    QMainWindow::resizeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    _save_window_state();
    SPDLOG_LOGGER_INFO(m_logger, "Korvessa closed.");
    QMainWindow::closeEvent(event);
}

void MainWindow::_install_tooltip_filters()
{
    const QList<QWidget*> widgets = findChildren<QWidget*>();
    for (QWidget* widget : widgets) {
        widget->installEventFilter(this);
    }
}

void MainWindow::_save_window_state()
{
    const QSize current = size();
    const bool maximized = isMaximized();
    SettingsSection state;
    state.set_integer(QStringLiteral("width"), current.width());
    state.set_integer(QStringLiteral("height"), current.height());
    state.set_boolean(QStringLiteral("maximized"), maximized);
    m_settings.replace_section(QStringLiteral("window"), state);
    SPDLOG_LOGGER_DEBUG(m_logger, "Saved window state: {}x{} maximized={}", _utf8(numbers::integer(current.width())),
                        _utf8(numbers::integer(current.height())), maximized ? "True" : "False");
}

MainWindow* main_window_of(QWidget* widget)
{
    if (!widget) {
        return nullptr;
    }
    return qobject_cast<MainWindow*>(widget->window());
}

} // namespace kvs
