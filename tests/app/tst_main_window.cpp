/*
 * Checks the application's main window on an offscreen desktop: which tab it opens on, its tab
 * buttons, the busy lock, the tooltip bar, the saved window size, the splash and the artwork
 * files. Tests mostly build a Fixture, which writes the settings text before the window opens,
 * then act on the widgets and read the result back from the widgets, the log or the settings file.
 * Most windows hold plain control pages instead of the real ones; real_tabs uses the real tab
 * table. The tests share one icon folder, so a test that adds icons there also removes them.
 * main() describes the desktop to Qt before the application object exists, because the size tests
 * depend on its dimensions.
 */
#include "app/app.h"
#include "app/main_window.h"
#include "app/splash.h"
#include "app/theme.h"
#include "core/config.h"
#include "core/resources.h"

#include "support/build_paths.h"
#include "support/controls.h"
#include "support/window_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <memory>
#include <sstream>

using namespace kvs;

namespace {

// The order matters: Fixture::button() and active_button() turn an id into a button position
// through this list, and the icons and labels in _tab_specs() follow it entry by entry.
// "trim_clip" is at index 3, so its button is the fourth.
const QStringList TAB_IDS = {"encode_merge", "duplicate_speed_up", "interpolate", "trim_clip", "image_effect",
                             "cropper",      "encode_brand",       "settings"};

// Counts Enter events, to show that the window's filter lets them through.
class EnterProbe : public QLabel
{
public:
    using QLabel::QLabel;
    int enters = 0;

protected:
    void enterEvent(QEnterEvent* event) override
    {
        ++enters;
        QLabel::enterEvent(event);
    }
};

// A page with one control of every kind the busy lock knows, and some it must leave alone.
QWidget* _control_page(const QString& tab_id)
{
    // The page has no parent here; it goes to whoever calls make_page. Its object name is the tab
    // id, which is how Fixture::page() finds it and how tests recognise the current page.
    auto* page = new QWidget;
    page->setObjectName(tab_id);
    auto* layout = new QVBoxLayout(page);
    // Names a widget and puts it in the layout. It returns the widget so that a call can be
    // followed by setEnabled(false); the names are the ones the busy_lock rows look up.
    const auto add = [&](QWidget* widget, const char* name) {
        widget->setObjectName(QString::fromLatin1(name));
        layout->addWidget(widget);
        return widget;
    };
    add(new QPushButton(QStringLiteral("Push")), "push");
    add(new QCheckBox(QStringLiteral("Check")), "check");
    add(new QRadioButton(QStringLiteral("Radio")), "radio");
    add(new QToolButton, "tool");
    add(new QLineEdit, "line");
    auto* combo = new QComboBox;
    // An editable combo box contains a line edit of its own, so the page also has a line edit
    // nested inside another control.
    combo->setEditable(true);
    add(combo, "combo");
    add(new QSlider(Qt::Horizontal), "slider");
    add(new QScrollBar(Qt::Horizontal), "scroll");
    add(new QTextEdit, "text");
    add(new QProgressBar, "progress");
    // Disabled before any lock: unlocking has to give back the earlier state, not simply enable
    // what it finds.
    add(new QCheckBox(QStringLiteral("Off")), "disabled_check")->setEnabled(false);
    auto* box = add(new QWidget, "box");
    (new QPushButton(QStringLiteral("Inner"), box))->setObjectName(QStringLiteral("inner_push"));
    // Qt disables the children along with their parent, so inner_push reports itself disabled
    // although nobody disabled it directly. It must still do so after a lock and unlock.
    box->setEnabled(false);
    // Starts disabled, so a test can see that the lock enables the stop button it is given. The
    // "stop button" row expects it to stay enabled after the unlock as well.
    add(new QPushButton(QStringLiteral("Stop")), "stop")->setEnabled(false);
    add(new EnterProbe(QStringLiteral("Probe")), "probe");
    return page;
}

std::vector<TabSpec> _tab_specs()
{
    // Static, and not changed after it is filled, because the specs below are given pointers into
    // these byte arrays. With a local vector the pointers from constData() would dangle once the
    // function returned.
    static const std::vector<QByteArray> ids = [] {
        std::vector<QByteArray> out;
        for (const QString& id : TAB_IDS) {
            out.push_back(id.toUtf8());
        }
        return out;
    }();
    // Parallel to TAB_IDS, as is labels. The loop runs to the number of ids, so a new id needs an
    // entry in both arrays or the loop reads past their end. Two tabs share the "speed" icon.
    static const char* const icons[] = {"merge", "speed", "speed", "trim", "image_effect", "crop", "brand", "settings"};
    static const char* const labels[] = {"Encode Merge", "Duplicate Speed Up",
                                         "Interpolate",  "Trim Clip",
                                         "Image Effect", "Cropper",
                                         "Encode Brand", "Settings"};
    std::vector<TabSpec> descs;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const QString id = QString::fromUtf8(ids[i]);
        // The id is captured by value because the page may be made after this loop's variable is
        // gone. The settings store is ignored: a control page reads no settings.
        descs.push_back({ids[i].constData(), labels[i], [id](SettingsStore&) { return _control_page(id); }, icons[i],
                         "Tab tooltip."});
    }
    return descs;
}

// The window over the control pages.
struct Fixture : test::WindowFixture
{
    // A null byte array means no settings file is written, which is different from a file with
    // empty text; hence isNull() and not isEmpty(). The file has to be in place before open(),
    // since the start tab and the window size are expected to come from it.
    explicit Fixture(const QByteArray& settings_text = QByteArray())
        : WindowFixture(_tab_specs())
    {
        if (!settings_text.isNull()) {
            write_settings(settings_text);
        }
        open();
    }

    // An unknown id gives index -1, for which value() returns a null pointer instead of failing an
    // assertion as at() would.
    QPushButton* button(const QString& tab_id) const { return buttons().value(TAB_IDS.indexOf(tab_id)); }
    // Searches at any depth, because a page can sit inside a scroll area in the stack, and it
    // finds pages that are not the current one.
    QWidget* page(const QString& tab_id) const { return stack()->findChild<QWidget*>(tab_id); }
    // The tab id must be one of the window's pages, since the page is used without a null check.
    // An unknown control name gives null.
    QWidget* control(const QString& tab_id, const QString& name) const
    {
        return page(tab_id)->findChild<QWidget*>(name);
    }
    // Joins the ids of all buttons marked active, so comparing the result with one id also proves
    // that no second button is marked. With trim_clip and cropper both marked it would be
    // "trim_clipcropper", and with none it is empty.
    QString active_button() const
    {
        QString active;
        const QList<QPushButton*> all = buttons();
        for (qsizetype i = 0; i < all.size(); ++i) {
            if (all.at(i)->property("activeTab").toBool()) {
                active += TAB_IDS.value(i);
            }
        }
        return active;
    }
    // The timer is recognised by its 250 ms interval alone, so a change of the window's save delay
    // has to be made here too; otherwise this returns null.
    QTimer* resize_timer() const
    {
        for (QTimer* timer : window->findChildren<QTimer*>()) {
            if (timer->interval() == 250) {
                return timer;
            }
        }
        return nullptr;
    }
};

// The icons one test adds besides merge.png.
void _remove_copied_icons()
{
    // merge.png is left out because initTestCase() installs it for the whole run. "speed" appears
    // once although two tabs use it. Removing a file that is not there just returns false, so this
    // can be called at any time.
    for (const char* icon : {"speed", "trim", "image_effect", "crop", "brand", "settings"}) {
        QFile::remove(ResourceLocator().icon_25px(QString::fromLatin1(icon) + ".png"));
    }
}

// The offscreen desktop of this test, larger than every size the rows restore as saved.
const QSize TEST_DESKTOP(2560, 1440);

QImage _split_picture(QSize size, bool across)
{
    // Red before the middle, blue from it on: a crop off by one pixel shows red.
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            // Red fills the first quarter: columns 0 to 49 of a picture 200 wide, or rows 0 to 49
            // of one 200 high. Column or row 50 is the first blue one, exactly where the centred
            // crop in splash_painting() has to begin.
            if ((across ? x < size.width() / 4 : y < size.height() / 4)) {
                image.setPixelColor(x, y, Qt::red);
            }
        }
    }
    return image;
}

} // namespace

// Qt Test runs the private slots as tests, calling a test once for each row its _data function
// adds. initTestCase() and cleanupTestCase() run once around them all, and a failing QCOMPARE or
// QVERIFY returns from the test function at once.
class TestMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The theme belongs to the application object, so setting it once here covers the windows
        // of all tests. main() has created a QApplication, which is why the cast result is used
        // directly.
        apply_theme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        // One icon present, the others missing, in this test's own resources folder.
        QDir().mkpath(ResourceLocator().icon_25px_dir());
        // An icon left in the folder would give a button a picture that tab_buttons() expects to
        // be missing.
        _remove_copied_icons();
        // QFile::copy() does not overwrite and fails when the target exists, so an earlier copy
        // has to go first.
        QFile::remove(ResourceLocator().icon_25px(QStringLiteral("merge.png")));
        QVERIFY(QFile::copy(test::art_dir() + QStringLiteral("/icons/25px/merge.png"),
                            ResourceLocator().icon_25px(QStringLiteral("merge.png"))));
    }

    void cleanupTestCase()
    {
        _remove_copied_icons();
        QFile::remove(ResourceLocator().icon_25px(QStringLiteral("merge.png")));
    }

    // No settings file or no "active_tab" key opens encode_merge. A key that is there but is not a
    // known id, be it other text, null or a number, opens cropper.
    void start_tab_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("stored");
        QTest::newRow("no file") << QByteArray() << "encode_merge"
                                 << "";
        QTest::newRow("no active_tab") << QByteArray("{\"window\": {}}") << "encode_merge"
                                       << "";
        QTest::newRow("cropper") << QByteArray("{\"active_tab\": \"cropper\"}") << "cropper"
                                 << "\"active_tab\": \"cropper\"";
        QTest::newRow("trim_clip") << QByteArray("{\"active_tab\": \"trim_clip\"}") << "trim_clip"
                                   << "\"active_tab\": \"trim_clip\"";
        QTest::newRow("bogus text") << QByteArray("{\"active_tab\": \"bogus\"}") << "cropper"
                                    << "\"active_tab\": \"bogus\"";
        QTest::newRow("null") << QByteArray("{\"active_tab\": null}") << "cropper"
                              << "\"active_tab\": null";
        QTest::newRow("number") << QByteArray("{\"active_tab\": 3}") << "cropper"
                                << "\"active_tab\": 3";
    }

    void start_tab()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QString, shown);
        QFETCH(QString, stored);
        Fixture f(settings);
        QCOMPARE(f.window->current_page()->objectName(), shown);
        QCOMPARE(f.active_button(), shown);
        // This message belongs to activating a tab by a click, so opening the window on its start
        // tab must not log it.
        QVERIFY(!f.log().contains(QStringLiteral("Activated tab")));
        // Construction never writes the choice back: a wrong value stays until a click.
        QVERIFY(f.file_text().contains(stored));
    }

    void activate_tab_saves_and_logs()
    {
        // Starting from an unknown id shows that the click replaces a wrong stored value, which
        // start_tab() shows is left alone until then.
        Fixture f(QByteArray("{\"active_tab\": \"bogus\"}"));
        f.show();
        // The splash covers the window now; a real click must still reach the button.
        QVERIFY(f.window->findChild<SplashOverlay*>()->isVisible());
        QPushButton* trim = f.button(QStringLiteral("trim_clip"));
        // The click below goes to the window, so the button's centre has to be expressed in the
        // window's coordinates.
        const QPoint centre = trim->mapTo(f.window.get(), trim->rect().center());
        // Sent to the native window, so Qt itself works out which widget is under the point and
        // the splash could intercept it. A click sent straight to the button would bypass that.
        // The window must have been shown, or windowHandle() may be null.
        QTest::mouseClick(f.window->windowHandle(), Qt::LeftButton, {}, centre);
        QCOMPARE(f.window->current_page()->objectName(), QStringLiteral("trim_clip"));
        QCOMPARE(f.active_button(), QStringLiteral("trim_clip"));
        QCOMPARE(f.reread().active_tab(), QStringLiteral("trim_clip"));
        QCOMPARE(f.log_count(QStringLiteral("[info] Activated tab: trim_clip\n")), 1);

        // The active tab again: both steps repeat.
        trim->click();
        QCOMPARE(f.log_count(QStringLiteral("[info] Activated tab: trim_clip\n")), 2);
        QCOMPARE(f.active_button(), QStringLiteral("trim_clip"));
    }

    void tab_buttons()
    {
        Fixture f;
        QCOMPARE(int(f.buttons().size()), 8);
        QPushButton* merge = f.button(QStringLiteral("encode_merge"));
        QCOMPARE(merge->text(), QStringLiteral("  Encode Merge"));
        QVERIFY(!merge->icon().isNull());
        QCOMPARE(merge->iconSize(), QSize(25, 25));
        QCOMPARE(merge->objectName(), QStringLiteral("TopTabButton"));
        QCOMPARE(merge->toolTip(), QStringLiteral("Tab tooltip."));
        // No picture in the icon folder: no icon, the padding stays.
        QPushButton* speed = f.button(QStringLiteral("duplicate_speed_up"));
        // initTestCase() installs merge.png alone, so this button's speed.png is missing.
        QVERIFY(speed->icon().isNull());
        QCOMPARE(speed->text(), QStringLiteral("  Duplicate Speed Up"));
        QCOMPARE(f.window->windowTitle(), QStringLiteral("Korvessa"));

        // 32 high inside the 45 high bar, also after showing and switching re-polished them.
        f.show();
        for (const bool switched : {false, true}) {
            if (switched) {
                f.window->activate_tab(QStringLiteral("cropper"), false);
            }
            for (QPushButton* button : f.buttons()) {
                // Retried, because the layout may reach its final height only after pending events
                // have run.
                QTRY_COMPARE(button->height(), 32);
                // bottom() is y + height - 1, so a 32 high button in a 45 high bar passes up to y
                // 13, with bottom 44, and fails from y 14, with bottom 45.
                QVERIFY(button->geometry().bottom() < button->parentWidget()->height());
            }
        }
        QCOMPARE(f.tooltip_bar()->height(), 34);
    }

    void tab_labels_fit_at_minimum_size()
    {
        // Every button with an icon, the widest case.
        for (const char* icon : {"speed", "trim", "image_effect", "crop", "brand", "settings"}) {
            const QString path = ResourceLocator().icon_25px(QString::fromLatin1(icon) + ".png");
            QFile::remove(path);
            // The pictures have to be there before the Fixture below builds the buttons. The
            // content does not matter here, just that an icon takes up its width.
            QVERIFY(QFile::copy(ResourceLocator().icon_25px(QStringLiteral("merge.png")), path));
        }
        Fixture f;
        f.show();
        QCOMPARE(f.window->size(), QSize(1280, 900));
        // Starting values that the first button replaces: none is wider than the 1280 pixel window
        // or narrower than 0.
        int narrowest = 1280, widest = 0;
        for (QPushButton* button : f.buttons()) {
            narrowest = std::min(narrowest, button->width());
            widest = std::max(widest, button->width());
            // The label as the button lays it out (icon, a 4 pixel gap, the text) within the
            // button less its border and padding (1 and 12 pixels a side).
            const int label = button->iconSize().width() + 4 + button->fontMetrics().horizontalAdvance(button->text());
            // The border and padding take 26 pixels in total. A 160 pixel button leaves 134 for
            // the label, and after the 25 pixel icon and the 4 pixel gap, 105 for the text.
            QVERIFY2(label <= button->width() - 2 * (1 + 12),
                     qPrintable(QStringLiteral("%1: label %2 px in a %3 px button (%4)")
                                    .arg(button->text())
                                    .arg(label)
                                    .arg(button->width())
                                    .arg(button->fontInfo().family())));
        }
        // Equal shares: the leftover pixels of the division only.
        QVERIFY2(widest - narrowest <= 1, qPrintable(QStringLiteral("%1 to %2").arg(narrowest).arg(widest)));
        _remove_copied_icons();
    }

    // "locked" and "unlocked" are the enabled states expected after set_app_busy(true) and after
    // set_app_busy(false). An empty tab means that the name is a tab id and the widget is that
    // tab's button.
    void busy_lock_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("unlocked");
        const QString shown = QStringLiteral("encode_merge");
        QTest::newRow("push button") << shown << "push" << false << true;
        QTest::newRow("check box") << shown << "check" << false << true;
        QTest::newRow("radio button") << shown << "radio" << false << true;
        QTest::newRow("tool button") << shown << "tool" << false << true;
        QTest::newRow("line edit") << shown << "line" << false << true;
        QTest::newRow("combo box") << shown << "combo" << false << true;
        QTest::newRow("slider") << shown << "slider" << false << true;
        // A scroll bar and a slider share the base class QAbstractSlider, yet just the slider is
        // locked. This row and the one above would catch a lock that goes by the base class.
        QTest::newRow("scroll bar") << shown << "scroll" << true << true;
        QTest::newRow("text area") << shown << "text" << true << true;
        QTest::newRow("progress bar") << shown << "progress" << true << true;
        QTest::newRow("already disabled") << shown << "disabled_check" << false << false;
        QTest::newRow("inside disabled box") << shown << "inner_push" << false << false;
        QTest::newRow("stop button") << shown << "stop" << true << true;
        // Controls on a page that is not current stay enabled. The tab buttons are locked, as the
        // next rows show, so a user cannot switch to that page meanwhile.
        QTest::newRow("hidden page") << QStringLiteral("cropper") << "push" << true << true;
        QTest::newRow("tab button") << QString() << "trim_clip" << false << true;
        QTest::newRow("active tab button") << QString() << "encode_merge" << false << true;
    }

    void busy_lock()
    {
        QFETCH(QString, tab);
        QFETCH(QString, name);
        QFETCH(bool, locked);
        QFETCH(bool, unlocked);
        Fixture f;
        QWidget* widget = tab.isEmpty() ? f.button(name) : f.control(tab, name);
        QVERIFY(widget);
        // The same stop button is passed for all rows. It is on encode_merge, the page a window
        // without settings opens on.
        QWidget* stop = f.control(QStringLiteral("encode_merge"), QStringLiteral("stop"));

        f.window->set_app_busy(true, stop);
        QCOMPARE(widget->isEnabled(), locked);
        f.window->set_app_busy(false);
        QCOMPARE(widget->isEnabled(), unlocked);
        // A failed job unlocks twice: the second changes nothing.
        f.window->set_app_busy(false);
        QCOMPARE(widget->isEnabled(), unlocked);
    }

    void busy_lock_logs_and_relocks()
    {
        Fixture f;
        QWidget* stop = f.control(QStringLiteral("encode_merge"), QStringLiteral("stop"));
        QWidget* push = f.control(QStringLiteral("encode_merge"), QStringLiteral("push"));
        f.window->set_app_busy(true, stop);
        QCOMPARE(f.log_count(QStringLiteral("[info] App busy lock enabled.\n")), 1);
        // Locking again while locked releases the earlier lock first: the old stop button is
        // an ordinary enabled control now.
        f.window->set_app_busy(true, push);
        // The second lock names push as its stop button, so push is usable and stop is now locked
        // like other buttons.
        QVERIFY(!stop->isEnabled());
        QVERIFY(push->isEnabled());
        f.window->set_app_busy(false);
        // The page made this button disabled, but the first lock enabled it and its release left
        // it so. The second lock therefore has to give it back as enabled.
        QVERIFY(stop->isEnabled());
        f.window->set_app_busy(false);
        QCOMPARE(f.log_count(QStringLiteral("[info] App busy lock enabled.\n")), 2);
        // One release comes from locking again while locked and one from the first explicit
        // unlock. The last unlock finds nothing locked and must log nothing, otherwise this would
        // be 3.
        QCOMPARE(f.log_count(QStringLiteral("[info] App busy lock disabled.\n")), 2);
    }

    // The window over the real tab table as a user meets it: the buttons in order with their
    // texts, icons and tooltips, each opening its page.
    void real_tabs_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("page_class");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("1 encode_merge")
            << 0 << "Encode Merge"
            << "kvs::EncodeMergeTab"
            << "merge"
            << "Merge many video clips into one encoded output with transitions, audio, branding, and optional "
               "wiggle motion.";
        QTest::newRow("2 duplicate_speed_up")
            << 1 << "Duplicate Speed Up"
            << "kvs::DuplicateSpeedUpTab"
            << "speed"
            << "Duplicate a series of videos while speeding each duplicate by the configured percentage.";
        QTest::newRow("3 interpolate")
            << 2 << "Interpolate"
            << "kvs::InterpolateTab"
            << "speed"
            << "Retiming tool for changing video duration, speed percentage, frame rate, and output size.";
        QTest::newRow("4 trim_clip")
            << 3 << "Trim Clip"
            << "kvs::TrimClipTab"
            << "trim"
            << "Trim a video from the current frame, trim up to the current frame, or export the selected frame.";
        QTest::newRow("5 image_effect")
            << 4 << "Image Effect"
            << "kvs::ImageEffectTab"
            << "image_effect"
            << "Preview and batch-apply image effects such as saturation, noise, contrast, brightness, and bloom.";
        QTest::newRow("6 cropper")
            << 5 << "Cropper"
            << "kvs::CropperTab"
            << "crop"
            << "Crop images from a folder with an interactive crop region and optional output suffix.";
        QTest::newRow("7 encode_brand")
            << 6 << "Encode Brand"
            << "kvs::EncodeBrandTab"
            << "brand"
            << "Add a selected brand logo and/or watermark to a video, with optional side-by-side 3D handling.";
        QTest::newRow("8 settings") << 7 << "Settings"
                                    << "kvs::SettingsTab"
                                    << "settings"
                                    << "Manage shared Korvessa settings and import brand logo/watermark PNG overlays.";
    }

    void real_tabs()
    {
        // A guard and not a last statement, because a failing check returns from the middle of the
        // test and the copied icon would stay for later tests.
        const auto remove_icons = qScopeGuard([] { _remove_copied_icons(); });
        QFETCH(int, row);
        QFETCH(QString, label);
        QFETCH(QString, page_class);
        QFETCH(QString, icon);
        QFETCH(QString, tooltip);
        const QString art = test::art_dir() + QStringLiteral("/icons/25px/") + icon + QStringLiteral(".png");
        const QString icon_file = ResourceLocator().icon_25px(icon + QStringLiteral(".png"));
        // merge.png is already there from initTestCase(), and copying over it would fail.
        if (!QFileInfo::exists(icon_file)) {
            QVERIFY(QFile::copy(art, icon_file));
        }
        test::WindowFixture f(TAB_SPECS());
        f.open_shown();
        const QList<QPushButton*> buttons = f.buttons();
        QCOMPARE(buttons.size(), 8);
        QPushButton* button = buttons.at(row);
        QCOMPARE(button->text(), QStringLiteral("  ") + label);
        // Both pictures are brought to the same pixel format because QImage treats images of
        // different formats as unequal. Asking for 25 x 25 gives the icon at its file's own size,
        // so the pixels can be compared exactly.
        const QImage shown = button->icon().pixmap(25, 25).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(shown, QImage(art).convertToFormat(QImage::Format_ARGB32));
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        // The event is delivered directly, so the test does not depend on where the mouse pointer
        // is.
        QApplication::sendEvent(button, &enter);
        QCOMPARE(f.tooltip_bar()->text(), QStringLiteral("Tooltip: ") + tooltip);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(button->property("activeTab").toBool());
        // The stack holds a scroll area around the page, so the page itself is one level further
        // in.
        QWidget* page = qobject_cast<QScrollArea*>(f.stack()->currentWidget())->widget();
        // The meta-object gives the class the page was really made as, including its namespace.
        QCOMPARE(QString::fromLatin1(page->metaObject()->className()), page_class);
    }

    void main_window_of_page()
    {
        Fixture f;
        QCOMPARE(main_window_of(f.control(QStringLiteral("cropper"), QStringLiteral("push"))), f.window.get());
        // A widget that is in no main window gives null, and so does a null pointer.
        QWidget loose;
        QCOMPARE(main_window_of(&loose), nullptr);
        QCOMPARE(main_window_of(nullptr), nullptr);
    }

    // "bar" is the text expected after the event. Entering a control shows its tooltip with the
    // surrounding white space removed, while a blank or missing tooltip and leaving a control keep
    // the previous text.
    void tooltip_bar_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<int>("event");
        QTest::addColumn<QString>("bar");
        const QString shown = QStringLiteral("encode_merge");
        QTest::newRow("trimmed") << shown << "  Picks the folder.\n"
                                 << int(QEvent::Enter) << "Tooltip: Picks the folder.";
        QTest::newRow("blank tooltip") << shown << "   " << int(QEvent::Enter) << "Tooltip: First.";
        QTest::newRow("no tooltip") << shown << "" << int(QEvent::Enter) << "Tooltip: First.";
        QTest::newRow("leave") << shown << "Other." << int(QEvent::Leave) << "Tooltip: First.";
        QTest::newRow("page not shown") << QStringLiteral("settings") << "Hidden page." << int(QEvent::Enter)
                                        << "Tooltip: Hidden page.";
    }

    void tooltip_bar()
    {
        QFETCH(QString, tab);
        QFETCH(QString, tooltip);
        QFETCH(int, event);
        QFETCH(QString, bar);
        Fixture f;
        QCOMPARE(f.tooltip_bar()->text(), QStringLiteral("Tooltip: Hover over a control to see what it does."));
        QWidget* first = f.control(QStringLiteral("encode_merge"), QStringLiteral("push"));
        // Puts a known text in the bar first. Rows that expect no change can then tell a kept text
        // from the opening hint shown again.
        first->setToolTip(QStringLiteral("First."));
        QEnterEvent enter_first(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QApplication::sendEvent(first, &enter_first);
        QCOMPARE(f.tooltip_bar()->text(), QStringLiteral("Tooltip: First."));

        // EnterProbe has no Q_OBJECT, so qobject_cast cannot be used. The static cast relies on
        // _control_page() giving the name "probe" to an EnterProbe.
        auto* probe = static_cast<EnterProbe*>(f.control(tab, QStringLiteral("probe")));
        probe->setToolTip(tooltip);
        if (event == QEvent::Enter) {
            QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
            QApplication::sendEvent(probe, &enter);
            QCOMPARE(probe->enters, 1); // the filter never consumes it
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(probe, &leave);
        }
        QCOMPARE(f.tooltip_bar()->text(), bar);
    }

    // The sizes expected when the window is built from a "window" section. Width and height are
    // treated separately: missing or wrong kinds fall back to 1280 x 900, smaller values are
    // raised to it, and larger ones are cut to the desktop.
    void window_size_data()
    {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("maximized");
        QTest::newRow("defaults") << QByteArray("{}") << QSize(1280, 900) << false;
        QTest::newRow("below minimum") << QByteArray("{\"width\": 800, \"height\": 600}") << QSize(1280, 900) << false;
        // Fractions are dropped, not rounded: 1500.9 becomes 1500.
        QTest::newRow("fractions cut") << QByteArray("{\"width\": 1500.9, \"height\": 1000.2}") << QSize(1500, 1000)
                                       << false;
        QTest::newRow("maximized") << QByteArray("{\"width\": 1600, \"height\": 1000, \"maximized\": true}")
                                   << QSize(1600, 1000) << true;
        // Nothing is converted between kinds: true is not taken as a height, nor 1 as a maximized
        // flag.
        QTest::newRow("wrong kinds") << QByteArray("{\"width\": \"wide\", \"height\": true, \"maximized\": 1}")
                                     << QSize(1280, 900) << false;
        // 1e300 is far beyond any int, so it has to be limited before it is converted. The width
        // ends at the desktop's 2560 and the height of -5 at the minimum of 900.
        QTest::newRow("huge") << QByteArray("{\"width\": 1e300, \"height\": -5}") << QSize(TEST_DESKTOP.width(), 900)
                              << false;
        QTest::newRow("beyond the desktop")
            << QByteArray("{\"width\": 2561, \"height\": 99999999}") << TEST_DESKTOP << false;
        QTest::newRow("desktop size") << QByteArray("{\"width\": 2560, \"height\": 1440}") << TEST_DESKTOP << false;
        QTest::newRow("not an object") << QByteArray("[1280, 900]") << QSize(1280, 900) << false;
    }

    void window_size()
    {
        QFETCH(QByteArray, section);
        QFETCH(QSize, size);
        QFETCH(bool, maximized);
        Fixture f("{\"window\": " + section + "}");
        // The window has not been shown, so a maximized one still has its saved size here, with
        // the state already set.
        QCOMPARE(f.window->size(), size);
        QCOMPARE(f.window->minimumSize(), QSize(1280, 900));
        QCOMPARE(bool(f.window->windowState() & Qt::WindowMaximized), maximized);
    }

    void one_save_after_resize_burst()
    {
        Fixture f;
        const QString saved = QStringLiteral("[debug] Saved window state: ");
        f.show();
        // Showing is a resize too: it saves once the timer has run out.
        QTRY_VERIFY_WITH_TIMEOUT(f.log_count(saved) >= 1 && !f.resize_timer()->isActive(), 3000);
        // Counted once the save caused by showing is over, so that the later comparisons see the
        // burst alone.
        const int before = f.log_count(saved);

        // Steps closer together than the delay: each restarts it, so nothing is saved meanwhile.
        QTimer* const timer = f.resize_timer();
        QVERIFY(timer);
        for (int step = 1; step <= 5; ++step) {
            if (step > 1) {
                // A good part of the delay gone, far from its end.
                QTRY_VERIFY_WITH_TIMEOUT(timer->remainingTime() < 175, 3000);
            }
            f.window->resize(1280 + 10 * step, 900 + 5 * step);
            QVERIFY(timer->isActive());
            // More than 175 ms left, just after there was less, shows that the resize started the
            // delay afresh.
            QVERIFY(timer->remainingTime() > 175);
            QCOMPARE(f.log_count(saved), before);
        }
        // The timer is still running from the last step, so the spy is in place before the one
        // timeout that matters.
        QSignalSpy fired(timer, &QTimer::timeout);
        QVERIFY(fired.wait(3000));
        QCOMPARE(f.log_count(saved), before + 1);
        QVERIFY(!timer->isActive());
        QVERIFY(f.log().endsWith(QStringLiteral("[debug] Saved window state: 1330x925 maximized=False\n")));
        const SettingsSection state = f.reread().section(QStringLiteral("window"));
        // The last step is 5, which gives 1280 + 50 = 1330 and 900 + 25 = 925; the sizes in
        // between must not be what is saved.
        QCOMPARE(state.integer(QStringLiteral("width"), 0), 1330);
        QCOMPARE(state.integer(QStringLiteral("height"), 0), 925);
        // The fallback is the opposite of the expected value, so a missing key cannot pass for a
        // saved one.
        QCOMPARE(state.boolean(QStringLiteral("maximized"), true), false);
        QVERIFY(f.file_text().contains(QStringLiteral(
            "\"window\": {\n    \"width\": 1330,\n    \"height\": 925,\n    \"maximized\": false\n  }")));
    }

    void close_saves_at_once()
    {
        Fixture f("{\"window\": {\"width\": 1400, \"height\": 950, \"maximized\": true}}");
        f.show();
        QVERIFY(f.window->isMaximized());
        // The size while maximized, which is what closing is expected to save, along with the
        // maximized flag.
        const QSize shown = f.window->size();
        f.window->close();
        // Read straight after close(), without waiting for the resize timer, so the save must have
        // happened during the closing itself.
        const SettingsSection state = f.reread().section(QStringLiteral("window"));
        QCOMPARE(state.integer(QStringLiteral("width"), 0), shown.width());
        QCOMPARE(state.integer(QStringLiteral("height"), 0), shown.height());
        QCOMPARE(state.boolean(QStringLiteral("maximized"), false), true);
        QVERIFY(f.log().endsWith(QStringLiteral("maximized=True\n[info] Korvessa closed.\n")));
    }

    void splash_hides_after_two_seconds()
    {
        // Started before the window is built, so the measured time cannot be shorter than the time
        // the splash was showing.
        QElapsedTimer clock;
        clock.start();
        Fixture f;
        auto* splash = f.window->findChild<SplashOverlay*>();
        QVERIFY(splash);
        QCOMPARE(splash->objectName(), QStringLiteral("SplashOverlay"));
        // Lets mouse events through to the widgets below, which the click in
        // activate_tab_saves_and_logs() depends on.
        QVERIFY(splash->testAttribute(Qt::WA_TransparentForMouseEvents));
        f.show();
        QVERIFY(splash->isVisible());
        QCOMPARE(splash->geometry(), f.window->rect());
        QVERIFY(f.log().contains(QStringLiteral("[info] Splash overlay shown for 2000 ms.\n")));
        QTRY_VERIFY_WITH_TIMEOUT(!splash->isVisible(), 5000);
        // A little under the 2000 ms shown in the log, because Qt's coarse timers may fire up to 5
        // percent early, which is 100 ms here.
        QVERIFY(clock.elapsed() >= 1900);
        QVERIFY(f.log().contains(QStringLiteral("[info] Splash overlay hidden.\n")));
        // It follows the window's size also when hidden.
        f.window->resize(1400, 1000);
        QCOMPARE(splash->geometry(), f.window->rect());
    }

    void splash_painting_data()
    {
        QTest::addColumn<QImage>("picture");
        QTest::addColumn<QSize>("widget");
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QColor>("colour");
        // The pictures are pure blue, 255, and the splash is expected to show them darker, at 210.
        // A red pixel from a wrong offset cannot match this.
        const QColor dim_blue(0, 0, 210);
        // 200x100 into 101x100: overhang 99, offset -50 (not -49), so column 0 shows column 50.
        QTest::newRow("odd overhang across")
            << _split_picture({200, 100}, true) << QSize(101, 100) << QPoint(0, 50) << dim_blue;
        // The same case downwards: 100x200 into 100x101 hangs over by 99, so row 0 has to show row
        // 50, the first blue one.
        QTest::newRow("odd overhang down")
            << _split_picture({100, 200}, false) << QSize(100, 101) << QPoint(50, 0) << dim_blue;
        QImage tiny(10, 10, QImage::Format_RGB32);
        tiny.fill(Qt::blue);
        // A 10 x 10 picture has to grow by 30 to cover the width of 300. The far corner (299, 99)
        // would show the background if it were fitted inside or left at its own size.
        QTest::newRow("covers edge to edge") << tiny << QSize(300, 100) << QPoint(299, 99) << dim_blue;
        QTest::newRow("no picture") << QImage() << QSize(300, 100) << QPoint(0, 0) << QColor(CANVAS_BACKGROUND);
    }

    void splash_painting()
    {
        QFETCH(QImage, picture);
        QFETCH(QSize, widget);
        QFETCH(QPoint, at);
        QFETCH(QColor, colour);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("splash.png"));
        // For the row without a picture nothing is saved, so the splash is given the path of a
        // file that does not exist.
        if (!picture.isNull()) {
            QVERIFY(picture.save(path));
        }
        SplashOverlay splash(path);
        splash.resize(widget);
        // grab() paints the widget into a pixmap without showing it, so no window or event loop is
        // needed.
        const QImage shot = splash.grab().toImage();
        // Compared by name, "#rrggbb", so that alpha and the way a QColor stores its components
        // play no part.
        QCOMPARE(shot.pixelColor(at).name(), colour.name());
    }

    void splash_without_picture_shows_name()
    {
        SplashOverlay splash(QStringLiteral("/nonexistent/korvessa-splash.png"));
        splash.resize(400, 200);
        const QImage shot = splash.grab().toImage();
        int green = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                // Counts pixels of exactly this colour; the blended ones at smoothed letter edges
                // are left out.
                green += shot.pixelColor(x, y) == QColor(FLASH_GREEN) ? 1 : 0;
            }
        }
        // A low bound instead of an exact count, because the number of pixels depends on the font
        // that is found.
        QVERIFY(green > 50);
        QCOMPARE(shot.pixelColor(0, 0), QColor(CANVAS_BACKGROUND));
    }

    void artwork_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* name : {"merge", "speed", "trim", "image_effect", "crop", "brand", "settings", "play", "stop",
                                 "browse", "previous", "next", "revert", "export", "process"}) {
            QTest::newRow(name) << QString::fromLatin1(name);
        }
    }

    void artwork()
    {
        QFETCH(QString, name);
        // Each name must exist in both sizes. A missing file loads as a null image, whose size of
        // 0 x 0 fails the comparison.
        for (const int size : {25, 15}) {
            const QImage icon((test::art_dir() + QStringLiteral("/icons/%1px/%2.png")).arg(size).arg(name));
            QCOMPARE(icon.size(), QSize(size, size));
            QVERIFY(icon.hasAlphaChannel());
        }
        const QImage splash(test::art_dir() + QStringLiteral("/splash/korvessa-splash.png"));
        QCOMPARE(splash.width() * 2, splash.height() * 3);
    }
};

// The order is essential: Qt reads QT_QPA_PLATFORM while the QApplication is constructed, so the
// screen file must be written and the variable set before that. The folder is declared first and
// so is removed last, after the application has gone.
int main(int argc, char** argv)
{
    // The offscreen platform's own screen (800 x 800) is smaller than the window's minimum.
    QTemporaryDir folder;
    const QString config = folder.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!folder.isValid() || !file.open(QIODevice::WriteOnly)
        || file.write(QStringLiteral("{\"screens\": [{\"name\": \"desktop\", \"x\": 0, \"y\": 0, \"width\": %1, "
                                     "\"height\": %2}]}")
                          .arg(TEST_DESKTOP.width())
                          .arg(TEST_DESKTOP.height())
                          .toUtf8())
            < 0) {
        return 1;
    }
    // Closing flushes the buffered text to disk, so the platform plugin finds the whole file.
    file.close();
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QFile::encodeName(config));
    QApplication app(argc, argv);
    TestMainWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_main_window.moc"
