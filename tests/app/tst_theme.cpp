/*
 * Draws single widgets under the application's theme and checks the pixels of the grabbed images.
 * The theme is applied once to the QApplication before the first test, and the widgets made
 * afterwards take their look from it. Object names and the activeTab property choose the style
 * rules, so they are set before a widget is first drawn. Text is judged by its contrast ratio,
 * since its colours blend at the edges, while backgrounds, borders and check box parts are
 * compared with exact colours. Most of the cases are rows of a _data function, each run with fresh
 * widgets.
 */
#include "app/theme.h"
#include "platform/platform.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace kvs;

namespace {

// grab() renders the widget without its being shown. The position counts image pixels, which are
// the widget's own coordinates at a device pixel ratio of 1.
QColor _pixel(QWidget& widget, QPoint at)
{
    return widget.grab().toImage().pixelColor(at);
}

// WCAG relative luminance and contrast ratio (1 to 21).
double _luminance(const QColor& colour)
{
    // Undoes the sRGB curve, which is linear near black and a power function above that. The three
    // weights add up to 1, so black gives 0 and white gives 1.
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double _contrast(const QColor& a, const QColor& b)
{
    const double la = _luminance(a);
    const double lb = _luminance(b);
    // The lighter colour goes on top, so the order of the arguments doesn't matter. White on black
    // gives (1 + 0.05) / (0 + 0.05) = 21 and two equal colours give 1; the 0.05 also keeps the
    // divisor above zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

class TestTheme : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTEST_MAIN below creates a QApplication, so the cast doesn't give null.
    void initTestCase() { apply_theme(*qobject_cast<QApplication*>(QCoreApplication::instance())); }

    // Every kind of text the pages show stands out from what is behind it (WCAG contrast of
    // the strongest glyph pixel against the background), disabled text less so but still
    // legible.
    void text_stands_out_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("enabled");
        // The smallest ratio that passes: 7 is the WCAG level for enhanced contrast of normal
        // text, and the disabled rows ask for 3.
        QTest::addColumn<double>("least");
        QTest::newRow("label") << "label" << true << 7.0;
        QTest::newRow("disabled label") << "label" << false << 3.0;
        // This kind and the next two are also the object names given to the label, so they must be
        // spelled as in the style sheet.
        QTest::newRow("title") << "TitleLabel" << true << 7.0;
        QTest::newRow("section title") << "SectionTitle" << true << 7.0;
        QTest::newRow("tooltip bar") << "TooltipBar" << true << 7.0;
        QTest::newRow("field") << "edit" << true << 7.0;
        QTest::newRow("disabled field") << "edit" << false << 3.0;
        QTest::newRow("button") << "button" << true << 7.0;
        QTest::newRow("disabled button") << "button" << false << 3.0;
        QTest::newRow("active tab") << "active tab" << true << 7.0;
        QTest::newRow("check box") << "check" << true << 7.0;
        QTest::newRow("disabled check box") << "check" << false << 3.0;
    }

    void text_stands_out()
    {
        QFETCH(QString, kind);
        QFETCH(bool, enabled);
        QFETCH(double, least);
        const QString text = QStringLiteral("Hg Process");
        std::unique_ptr<QWidget> widget;
        if (kind == QLatin1String("edit")) {
            widget = std::make_unique<QLineEdit>(text);
        } else if (kind == QLatin1String("button") || kind == QLatin1String("active tab")) {
            auto button = std::make_unique<QPushButton>(text);
            if (kind == QLatin1String("active tab")) {
                button->setObjectName(QStringLiteral("TopTabButton"));
                // Set before the widget is first polished: a style sheet doesn't follow a later
                // change of a dynamic property by itself.
                button->setProperty("activeTab", true);
            }
            widget = std::move(button);
        } else if (kind == QLatin1String("check")) {
            widget = std::make_unique<QCheckBox>(text);
        } else {
            widget = std::make_unique<QLabel>(text);
            if (kind != QLatin1String("label")) {
                widget->setObjectName(kind);
            }
        }
        widget->setEnabled(enabled);
        // At least 160 by 40, and larger where the text needs it, so the text isn't cut off.
        widget->resize(widget->sizeHint().expandedTo(QSize(160, 40)));
        const QImage image = widget->grab().toImage();
        // The background sample, three pixels in from the right edge at half height: (157, 20) in
        // an image of 160 by 40.
        const QColor behind = image.pixelColor(image.width() - 3, image.height() / 2);
        // Starts at the lowest possible ratio. The maximum is what counts, because the smoothed
        // edges of glyphs are blends with the background and only their cores come near the full
        // text colour.
        double strongest = 1.0;
        for (int y = 0; y < image.height(); ++y) {
            // Leaves out the last 20 columns, where the background sample was taken: with a width
            // of 160, x runs from 0 to 139.
            for (int x = 0; x < image.width() - 20; ++x) {
                strongest = std::max(strongest, _contrast(image.pixelColor(x, y), behind));
            }
        }
        QVERIFY2(strongest >= least, qPrintable(QStringLiteral("contrast %1").arg(strongest)));
        if (!enabled) {
            // Disabled reads as disabled: weaker than the same control enabled.
            widget->setEnabled(true);
            // The widget, its text and its size are unchanged, so a difference between the images
            // comes from the enabled state.
            const QImage lit = widget->grab().toImage();
            QVERIFY(lit != image);
        }
    }

    // Selected text in a field shows in the highlight colour with light text on it.
    void selection_is_visible()
    {
        QLineEdit edit(QStringLiteral("MMMMMMMM"));
        edit.resize(200, 40);
        edit.show();
        edit.activateWindow();
        // Activation and focus come from the window system with a delay. Both are waited for, so
        // the two images differ by the selection and not by the field gaining focus in between.
        QVERIFY(QTest::qWaitForWindowActive(&edit));
        edit.setFocus();
        QTRY_VERIFY(edit.hasFocus());
        const QImage plain = edit.grab().toImage();
        edit.selectAll();
        const QImage selected = edit.grab().toImage();
        QVERIFY(plain != selected);
        const QColor highlight("#7a4dff");
        int highlighted = 0;
        double strongest = 1.0;
        for (int y = 0; y < selected.height(); ++y) {
            for (int x = 0; x < selected.width(); ++x) {
                if (selected.pixelColor(x, y) == highlight) {
                    ++highlighted;
                }
                // Measured against the highlight colour, not the field's usual background, as that
                // is what lies behind selected text.
                strongest = std::max(strongest, _contrast(selected.pixelColor(x, y), highlight));
            }
        }
        // More than 50 exact matches ask for a filled area, not a few stray pixels of that colour.
        QVERIFY(highlighted > 50);
        QVERIFY2(strongest >= 4.0, qPrintable(QStringLiteral("contrast %1").arg(strongest)));
    }

    // A user moving with Tab sees where the keyboard is.
    void keyboard_focus_is_visible_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("field") << "edit";
        QTest::newRow("button") << "button";
        QTest::newRow("check box") << "check";
    }

    void keyboard_focus_is_visible()
    {
        QFETCH(QString, kind);
        QWidget window;
        // Created before the widget under test, which puts it ahead in the tab order, so one Tab
        // leads from here to that widget.
        auto* other = new QLineEdit(&window);
        QWidget* widget = nullptr;
        if (kind == QLatin1String("edit")) {
            widget = new QLineEdit(QStringLiteral("text"), &window);
        } else if (kind == QLatin1String("button")) {
            widget = new QPushButton(QStringLiteral("Process"), &window);
        } else {
            widget = new QCheckBox(QStringLiteral("3D side-by-side"), &window);
        }
        // Lets the widget take the focus by Tab whatever the default policy of its class is.
        widget->setFocusPolicy(Qt::StrongFocus);
        widget->setGeometry(10, 60, 160, 40);
        other->setGeometry(10, 10, 160, 40);
        window.resize(200, 120);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        other->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(other->hasFocus());
        // The reference image is taken while the other field has the focus, with the window
        // already active, so that activation can't account for the difference.
        const QImage unfocused = widget->grab().toImage();
        // A Tab key, not setFocus(), moves the focus, so it arrives the way a user's would.
        QTest::keyClick(&window, Qt::Key_Tab);
        QTRY_VERIFY(widget->hasFocus());
        QVERIFY(widget->grab().toImage() != unfocused);
    }

    // The order of the rules decides these: the active tab rule comes after hover, disabled
    // and pressed, so the active tab keeps its look in every state.
    void button_looks_data()
    {
        QTest::addColumn<bool>("tab");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("border");
        const QColor disabled_bg("#30333a");
        const QColor disabled_border("#555963");
        QTest::newRow("plain") << false << false << "" << QColor("#071d3d") << QColor("#7a4dff");
        QTest::newRow("plain hovered") << false << false << "hover" << QColor("#071d3d") << QColor("#39ff88");
        QTest::newRow("plain pressed") << false << false << "pressed" << QColor("#0b2a58") << QColor("#7a4dff");
        QTest::newRow("plain disabled") << false << false << "disabled" << disabled_bg << disabled_border;
        QTest::newRow("tab disabled") << true << false << "disabled" << disabled_bg << disabled_border;
        // The active tab has the background of a pressed plain button and the border of a hovered
        // one, so it takes both colours to tell the three apart.
        QTest::newRow("active tab") << true << true << "" << QColor("#0b2a58") << QColor("#39ff88");
        QTest::newRow("active tab hovered") << true << true << "hover" << QColor("#0b2a58") << QColor("#39ff88");
        QTest::newRow("active tab pressed") << true << true << "pressed" << QColor("#0b2a58") << QColor("#39ff88");
        QTest::newRow("active tab disabled") << true << true << "disabled" << QColor("#0b2a58") << QColor("#39ff88");
    }

    void button_looks()
    {
        QFETCH(bool, tab);
        QFETCH(bool, active);
        QFETCH(QString, state);
        QFETCH(QColor, background);
        QFETCH(QColor, border);

        QPushButton button;
        if (tab) {
            button.setObjectName(QStringLiteral("TopTabButton"));
        }
        button.setProperty("activeTab", active);
        button.resize(120, 40);
        if (state == QLatin1String("hover")) {
            // Hovering needs a window on the screen and the pointer over it; the other states are
            // set on the button and drawn without showing it.
            button.show();
            QVERIFY(QTest::qWaitForWindowExposed(&button));
            QTest::mouseMove(&button, QPoint(60, 20));
            QTRY_VERIFY(button.underMouse());
        } else if (state == QLatin1String("pressed")) {
            // Gives the pressed look without a mouse event, so nothing is clicked.
            button.setDown(true);
        } else if (state == QLatin1String("disabled")) {
            button.setEnabled(false);
        }
        const QImage image = button.grab().toImage();
        // The button has no text, so its centre is plain background. name() gives "#rrggbb"
        // without alpha, and a failure shows readable colours.
        QCOMPARE(image.pixelColor(60, 20).name(), background.name());
        // The middle of the top edge, away from the corners, where rounding could blend the border
        // with what is behind.
        QCOMPARE(image.pixelColor(60, 0).name(), border.name());
    }

    void sizes_and_weight()
    {
        QPushButton plain(QStringLiteral("Process"));
        // Applies the style sheet now; for a widget not yet shown, the font could otherwise still
        // be the one from before the theme.
        plain.ensurePolished();
        QVERIFY(plain.sizeHint().height() >= 34);
        QVERIFY(!plain.font().bold());

        QPushButton tab(QStringLiteral("  Cropper"));
        tab.setObjectName(QStringLiteral("TopTabButton"));
        tab.ensurePolished();
        QVERIFY(tab.font().bold());
    }

    void fields_and_frames_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QColor>("background");
        // The kind picks the widget in the test: names ending in "edit" make a line edit, "widget"
        // a bare QWidget, and the rest a QFrame with that object name.
        QTest::newRow("edit") << "edit" << QColor("#0a1020");
        QTest::newRow("disabled edit") << "disabled edit" << QColor("#252831");
        QTest::newRow("tab bar") << "TabBar" << QColor("#03050a");
        QTest::newRow("panel") << "Panel" << QColor("#070b15");
        QTest::newRow("plain widget") << "widget" << QColor("#05070d");
    }

    void fields_and_frames()
    {
        QFETCH(QString, kind);
        QFETCH(QColor, background);
        std::unique_ptr<QWidget> widget;
        if (kind.endsWith(QLatin1String("edit"))) {
            widget = std::make_unique<QLineEdit>();
            // "disabled edit" passes the ending test above and is told from "edit" by its
            // beginning.
            widget->setEnabled(!kind.startsWith(QLatin1String("disabled")));
        } else if (kind == QLatin1String("widget")) {
            widget = std::make_unique<QWidget>();
        } else {
            widget = std::make_unique<QFrame>();
            widget->setObjectName(kind);
        }
        widget->resize(120, 40);
        // The field is empty and has no focus, so neither text nor a cursor covers the centre.
        QCOMPARE(_pixel(*widget, QPoint(60, 20)).name(), background.name());
    }

    void check_box_shows_its_box_data()
    {
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QColor>("frame");
        QTest::addColumn<QColor>("inside");
        // The inside of an unchecked box is the background colour of an enabled field.
        QTest::newRow("unchecked") << false << true << QColor("#7a4dff") << QColor("#0a1020");
        QTest::newRow("checked") << true << true << QColor("#7a4dff") << QColor("#39ff88");
        QTest::newRow("disabled checked") << true << false << QColor("#4b4f59") << QColor("#858a94");
    }

    void check_box_shows_its_box()
    {
        // The colours below come from the theme, so they can't be expected where the platform's
        // style paints the indicator.
        if (platform::style_draws_check_boxes()) {
            QSKIP("the platform's own style draws the box");
        }
        QFETCH(bool, checked);
        QFETCH(bool, enabled);
        QFETCH(QColor, frame);
        QFETCH(QColor, inside);
        QCheckBox box(QStringLiteral("3D side-by-side"));
        box.setChecked(checked);
        box.setEnabled(enabled);
        box.resize(box.sizeHint());
        const QImage image = box.grab().toImage();
        // The indicator sits at the left, centred on the height.
        int frame_pixels = 0;
        // Walks the first 20 pixels along the middle row, which crosses the frame at its left and
        // right sides. One pixel for each side makes the count 2: a thicker frame gives more, a
        // missing side less.
        for (int x = 0; x < 20; ++x) {
            frame_pixels += image.pixelColor(x, image.height() / 2).name() == frame.name() ? 1 : 0;
        }
        QCOMPARE(frame_pixels, 2);
        bool found_inside = false;
        // One pixel of the inside colour is enough, so the size of the filled area is left open.
        for (int x = 0; x < 20 && !found_inside; ++x) {
            found_inside = image.pixelColor(x, image.height() / 2).name() == inside.name();
        }
        QVERIFY(found_inside);
    }
};

// Creates the QApplication that widgets need before any test runs.
QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
