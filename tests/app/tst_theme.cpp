#include "app/theme.h"
#include "platform/platform.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace kvs;

namespace {

QColor _pixel(QWidget& widget, QPoint at)
{
    return widget.grab().toImage().pixelColor(at);
}

// The style sheet as rules: "selector | property: value; property: value".
QStringList _rules(const QString& sheet)
{
    QStringList rules;
    for (const QString& block : sheet.split(QStringLiteral("}"), Qt::SkipEmptyParts)) {
        const qsizetype open = block.indexOf(QLatin1Char('{'));
        if (open < 0) {
            continue;
        }
        QStringList declarations;
        for (const QString& declaration : block.mid(open + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            if (!declaration.trimmed().isEmpty()) {
                declarations << declaration.simplified();
            }
        }
        rules << block.left(open).trimmed() + QStringLiteral(" | ") + declarations.join(QStringLiteral("; "));
    }
    return rules;
}

} // namespace

class TestTheme : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { apply_theme(*qobject_cast<QApplication*>(QCoreApplication::instance())); }

    void colour_constants_data()
    {
        QTest::addColumn<QString>("constant");
        QTest::addColumn<QString>("written");
        QTest::newRow("BLACK") << QString::fromLatin1(BLACK) << "#05070d";
        QTest::newRow("DARK_BLUE") << QString::fromLatin1(DARK_BLUE) << "#071d3d";
        QTest::newRow("DARK_BLUE_2") << QString::fromLatin1(DARK_BLUE_2) << "#0b2a58";
        QTest::newRow("FLASH_GREEN") << QString::fromLatin1(FLASH_GREEN) << "#39ff88";
        QTest::newRow("MEDIUM_PURPLE") << QString::fromLatin1(MEDIUM_PURPLE) << "#7a4dff";
        QTest::newRow("PALE_GRAY") << QString::fromLatin1(PALE_GRAY) << "#d8dce6";
        QTest::newRow("canvas background") << QString::fromLatin1(CANVAS_BACKGROUND) << "#03050a";
        QTest::newRow("canvas text") << QString::fromLatin1(CANVAS_TEXT) << "#d8dce6";
    }

    void colour_constants()
    {
        QFETCH(QString, constant);
        QFETCH(QString, written);
        QCOMPARE(constant, written);
    }

    // The theme's rule table, rule by rule in its order, with the colours written out.
    void stylesheet_rules_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("rule");
        const QStringList rules{
            "QWidget | background: #05070d; color: #d8dce6; font-family: Segoe UI; font-size: 10pt",
            "QLineEdit, QTextEdit, QPlainTextEdit, QComboBox, QSpinBox | background: #0a1020; "
            "border: 1px solid #0b2a58; border-radius: 4px; color: #d8dce6; padding: 4px",
            "QPushButton | background: #071d3d; border: 1px solid #7a4dff; border-radius: 5px; color: #d8dce6; "
            "min-height: 34px; padding: 6px 12px",
            "QPushButton:hover | border-color: #39ff88; color: white",
            "QPushButton:disabled | background: #30333a; border-color: #555963; color: #8b8f98",
            "QLineEdit:disabled, QTextEdit:disabled, QPlainTextEdit:disabled, QComboBox:disabled, "
            "QSpinBox:disabled | background: #252831; border-color: #4b4f59; color: #858a94",
            "QCheckBox:disabled, QSlider:disabled, QLabel:disabled | color: #858a94",
            "QPushButton:pressed | background: #0b2a58",
            "QPushButton[activeTab=\"true\"] | background: #0b2a58; border-color: #39ff88; color: #39ff88",
            "QPushButton#TopTabButton | font-weight: 700; min-height: 32px; padding: 4px 12px",
            "QLabel#TitleLabel | color: #39ff88; font-size: 20pt; font-weight: 700",
            "QFrame#TabBar | background: #03050a; border-bottom: 1px solid #7a4dff",
            "QFrame#Panel | background: #070b15; border: 1px solid #0b2a58; border-radius: 8px",
            "QFrame#WigglePanel | background: #060d19; border: 1px solid #12305d; border-radius: 7px",
            "QLabel#TooltipBar | background: #060d19; border-top: 1px solid #12305d; color: #d8dce6; "
            "padding-left: 10px",
            "QLabel#SectionTitle | background: transparent; color: #39ff88; font-size: 13pt; font-weight: 700",
        };
        for (int i = 0; i < rules.size(); ++i) {
            QTest::addRow("rule %d: %s", i + 1, qPrintable(rules.at(i).section(QStringLiteral(" | "), 0, 0)))
                << i << rules.at(i);
        }
        // One past the table: the sheet has no rule beyond it.
        QTest::newRow("nothing after rule 16") << int(rules.size()) << QString();
    }

    void stylesheet_rules()
    {
        QFETCH(int, index);
        QFETCH(QString, rule);
        QCOMPARE(_rules(APP_STYLESHEET).value(index), rule);
        // Off Windows the check-box rules follow the sheet, never inside it.
        QCOMPARE(qApp->styleSheet(),
                 platform::style_draws_check_boxes() ? APP_STYLESHEET : APP_STYLESHEET + CHECK_BOX_RULES);
    }

    void palette_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("window") << int(QPalette::Window) << QColor("#05070d");
        QTest::newRow("window text") << int(QPalette::WindowText) << QColor("#d8dce6");
        QTest::newRow("base") << int(QPalette::Base) << QColor("#0a1020");
        QTest::newRow("alternate base") << int(QPalette::AlternateBase) << QColor("#071d3d");
        QTest::newRow("text") << int(QPalette::Text) << QColor("#d8dce6");
        QTest::newRow("button") << int(QPalette::Button) << QColor("#071d3d");
        QTest::newRow("button text") << int(QPalette::ButtonText) << QColor("#d8dce6");
        QTest::newRow("highlight") << int(QPalette::Highlight) << QColor("#7a4dff");
        QTest::newRow("highlighted text") << int(QPalette::HighlightedText) << QColor("#ffffff");
    }

    void palette()
    {
        QFETCH(int, role);
        QFETCH(QColor, colour);
        QCOMPARE(QApplication::palette().color(QPalette::Active, QPalette::ColorRole(role)), colour);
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
            button.show();
            QVERIFY(QTest::qWaitForWindowExposed(&button));
            QTest::mouseMove(&button, QPoint(60, 20));
            QTRY_VERIFY(button.underMouse());
        } else if (state == QLatin1String("pressed")) {
            button.setDown(true);
        } else if (state == QLatin1String("disabled")) {
            button.setEnabled(false);
        }
        const QImage image = button.grab().toImage();
        QCOMPARE(image.pixelColor(60, 20).name(), background.name());
        QCOMPARE(image.pixelColor(60, 0).name(), border.name());
    }

    void sizes_and_weight()
    {
        QPushButton plain(QStringLiteral("Process"));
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
            widget->setEnabled(!kind.startsWith(QLatin1String("disabled")));
        } else if (kind == QLatin1String("widget")) {
            widget = std::make_unique<QWidget>();
        } else {
            widget = std::make_unique<QFrame>();
            widget->setObjectName(kind);
        }
        widget->resize(120, 40);
        QCOMPARE(_pixel(*widget, QPoint(60, 20)).name(), background.name());
    }

    void check_box_shows_its_box_data()
    {
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QColor>("frame");
        QTest::addColumn<QColor>("inside");
        QTest::newRow("unchecked") << false << true << QColor("#7a4dff") << QColor("#0a1020");
        QTest::newRow("checked") << true << true << QColor("#7a4dff") << QColor("#39ff88");
        QTest::newRow("disabled checked") << true << false << QColor("#4b4f59") << QColor("#858a94");
    }

    void check_box_shows_its_box()
    {
        if (platform::style_draws_check_boxes())
            QSKIP("the platform's own style draws the box");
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
        for (int x = 0; x < 20; ++x)
            frame_pixels += image.pixelColor(x, image.height() / 2).name() == frame.name() ? 1 : 0;
        QCOMPARE(frame_pixels, 2);
        bool found_inside = false;
        for (int x = 0; x < 20 && !found_inside; ++x)
            found_inside = image.pixelColor(x, image.height() / 2).name() == inside.name();
        QVERIFY(found_inside);
    }
};

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
