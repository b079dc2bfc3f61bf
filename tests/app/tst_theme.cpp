#include "app/theme.h"

#include <QApplication>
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

} // namespace

class TestTheme : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        apply_theme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    }

    void palette_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("window") << int(QPalette::Window) << QColor(BLACK);
        QTest::newRow("window text") << int(QPalette::WindowText) << QColor(PALE_GRAY);
        QTest::newRow("base") << int(QPalette::Base) << QColor("#0a1020");
        QTest::newRow("alternate base") << int(QPalette::AlternateBase) << QColor(DARK_BLUE);
        QTest::newRow("text") << int(QPalette::Text) << QColor(PALE_GRAY);
        QTest::newRow("button") << int(QPalette::Button) << QColor(DARK_BLUE);
        QTest::newRow("button text") << int(QPalette::ButtonText) << QColor(PALE_GRAY);
        QTest::newRow("highlight") << int(QPalette::Highlight) << QColor(MEDIUM_PURPLE);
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
        QTest::newRow("plain") << false << false << "" << QColor(DARK_BLUE) << QColor(MEDIUM_PURPLE);
        QTest::newRow("plain hovered") << false << false << "hover" << QColor(DARK_BLUE) << QColor(FLASH_GREEN);
        QTest::newRow("plain pressed") << false << false << "pressed" << QColor(DARK_BLUE_2) << QColor(MEDIUM_PURPLE);
        QTest::newRow("plain disabled") << false << false << "disabled" << disabled_bg << disabled_border;
        QTest::newRow("tab disabled") << true << false << "disabled" << disabled_bg << disabled_border;
        QTest::newRow("active tab") << true << true << "" << QColor(DARK_BLUE_2) << QColor(FLASH_GREEN);
        QTest::newRow("active tab hovered") << true << true << "hover" << QColor(DARK_BLUE_2) << QColor(FLASH_GREEN);
        QTest::newRow("active tab pressed") << true << true << "pressed" << QColor(DARK_BLUE_2) << QColor(FLASH_GREEN);
        QTest::newRow("active tab disabled") << true << true << "disabled" << QColor(DARK_BLUE_2) << QColor(FLASH_GREEN);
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
        QTest::newRow("tab bar") << "TabBar" << QColor(CANVAS_BACKGROUND);
        QTest::newRow("panel") << "Panel" << QColor("#070b15");
        QTest::newRow("plain widget") << "widget" << QColor(BLACK);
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
};

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
