/*
 * Turns a table of selectors and declarations into one style sheet string and installs it on the
 * application together with a palette in the same colours. The strings are constants built during
 * static initialisation. The choices that depend on the machine wait for apply_theme: which family
 * replaces a missing "Segoe UI", and whether the check box rules are appended. The table names
 * that family as if it were present, so the sheet relies on the substitution being registered.
 */
#include "app/theme.h"
#include "platform/platform.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QPalette>

#include <utility>
#include <vector>

namespace kvs {

namespace {

using Declaration = std::pair<const char*, QString>;

// One block of the sheet. The selector may be a comma-separated list, and the declarations are
// written in vector order, so a property repeated within one block would take its last value.
struct Rule
{
    const char* selector;
    std::vector<Declaration> declarations;
};

QString _c(const char* colour)
{
    return QString::fromLatin1(colour);
}

// Only the colour varies: "#4b4f59" gives "1px solid #4b4f59".
QString _border(const char* colour)
{
    return QStringLiteral("1px solid ") + _c(colour);
}

// Besides order, weight decides: the id in QPushButton#TopTabButton outranks the plain QPushButton
// rule, so a tab button gets a min-height of 32px rather than 34px. Its colours, which the id rule
// leaves out, still come from the general button rules and the activeTab rule.
QString _build_stylesheet()
{
    // Order matters: where two rules of equal weight set one property, the later one wins,
    // which is what keeps the active tab green while it is hovered, pressed or disabled.
    const std::vector<Rule> rules = {
        {"QWidget",
         {{"background", _c(BLACK)},
          {"color", _c(PALE_GRAY)},
          {"font-family", QStringLiteral("Segoe UI")},
          {"font-size", QStringLiteral("10pt")}}},
        {"QLineEdit, QTextEdit, QPlainTextEdit, QComboBox, QSpinBox",
         {{"background", QStringLiteral("#0a1020")},
          {"border", _border(DARK_BLUE_2)},
          {"border-radius", QStringLiteral("4px")},
          {"color", _c(PALE_GRAY)},
          {"padding", QStringLiteral("4px")}}},
        {"QPushButton",
         {{"background", _c(DARK_BLUE)},
          {"border", _border(MEDIUM_PURPLE)},
          {"border-radius", QStringLiteral("5px")},
          {"color", _c(PALE_GRAY)},
          {"min-height", QStringLiteral("34px")},
          {"padding", QStringLiteral("6px 12px")}}},
        {"QPushButton:hover", {{"border-color", _c(FLASH_GREEN)}, {"color", QStringLiteral("white")}}},
        {"QPushButton:disabled",
         {{"background", QStringLiteral("#30333a")},
          {"border-color", QStringLiteral("#555963")},
          {"color", QStringLiteral("#8b8f98")}}},
        {"QLineEdit:disabled, QTextEdit:disabled, QPlainTextEdit:disabled, QComboBox:disabled, "
         "QSpinBox:disabled",
         {{"background", QStringLiteral("#252831")},
          {"border-color", QStringLiteral("#4b4f59")},
          {"color", QStringLiteral("#858a94")}}},
        {"QCheckBox:disabled, QSlider:disabled, QLabel:disabled", {{"color", QStringLiteral("#858a94")}}},
        {"QPushButton:pressed", {{"background", _c(DARK_BLUE_2)}}},
        {"QPushButton[activeTab=\"true\"]",
         {{"background", _c(DARK_BLUE_2)}, {"border-color", _c(FLASH_GREEN)}, {"color", _c(FLASH_GREEN)}}},
        {"QPushButton#TopTabButton",
         {{"font-weight", QStringLiteral("700")},
          {"min-height", QStringLiteral("32px")},
          {"padding", QStringLiteral("4px 12px")}}},
        {"QLabel#TitleLabel",
         {{"color", _c(FLASH_GREEN)}, {"font-size", QStringLiteral("20pt")}, {"font-weight", QStringLiteral("700")}}},
        {"QFrame#TabBar", {{"background", _c(CANVAS_BACKGROUND)}, {"border-bottom", _border(MEDIUM_PURPLE)}}},
        {"QFrame#Panel",
         {{"background", QStringLiteral("#070b15")},
          {"border", _border(DARK_BLUE_2)},
          {"border-radius", QStringLiteral("8px")}}},
        {"QFrame#WigglePanel",
         {{"background", QStringLiteral("#060d19")},
          {"border", QStringLiteral("1px solid #12305d")},
          {"border-radius", QStringLiteral("7px")}}},
        {"QLabel#TooltipBar",
         {{"background", QStringLiteral("#060d19")},
          {"border-top", QStringLiteral("1px solid #12305d")},
          {"color", _c(PALE_GRAY)},
          {"padding-left", QStringLiteral("10px")}}},
        {"QLabel#SectionTitle",
         {{"background", QStringLiteral("transparent")},
          {"color", _c(FLASH_GREEN)},
          {"font-size", QStringLiteral("13pt")},
          {"font-weight", QStringLiteral("700")}}},
    };

    QString sheet;
    for (const Rule& rule : rules) {
        // A block ends with its own line break, so this extra one leaves an empty line between two
        // blocks and none before the first.
        if (!sheet.isEmpty()) {
            sheet += QLatin1Char('\n');
        }
        sheet += QString::fromLatin1(rule.selector) + QStringLiteral(" {\n");
        // The pair "color" and "white" becomes the line "color: white;", indented by four spaces.
        for (const auto& [property, value] : rule.declarations) {
            sheet += QStringLiteral("    ") + QString::fromLatin1(property) + QStringLiteral(": ") + value
                + QStringLiteral(";\n");
        }
        sheet += QStringLiteral("}\n");
    }
    return sheet;
}

// Where "Segoe UI" is missing (off Windows) the toolkit's own substitute, DejaVu Sans on
// Debian, is so wide that "Duplicate Speed Up" is cut on its tab button at the minimum window
// width. The first installed of these narrower families stands in for it instead: PT Sans
// Narrow fits every tab label at 1280 pixels, the others at least come closer.
const char* const UI_FONT_STAND_INS[] = {"PT Sans Narrow", "Liberation Sans Narrow", "DejaVu Sans Condensed"};

void _substitute_ui_font()
{
    const QString family = QStringLiteral("Segoe UI");
    if (QFontDatabase::hasFamily(family)) {
        return;
    }
    for (const char* stand_in : UI_FONT_STAND_INS) {
        const QString name = QString::fromLatin1(stand_in);
        if (QFontDatabase::hasFamily(name)) {
            // insertSubstitution appends to the family's list, so an entry already there would be
            // tried first; clearing the list puts this name at its head.
            QFont::removeSubstitutions(family);
            QFont::insertSubstitution(family, name);
            return;
        }
    }
}

} // namespace

// Built before main runs. A static initialiser in another source file must not read it, since the
// order between the two is not defined.
const QString APP_STYLESHEET = _build_stylesheet();

// Where the platform's style would draw no box (see platform::style_draws_check_boxes), the
// indicator gets one in the theme's own colours: a purple frame, filled green when checked.
const QString CHECK_BOX_RULES = QStringLiteral("\n"
                                               "QCheckBox::indicator {\n"
                                               "    width: 13px;\n"
                                               "    height: 13px;\n"
                                               "    border: 1px solid %1;\n"
                                               "    border-radius: 3px;\n"
                                               "    background: #0a1020;\n"
                                               "}\n"
                                               "\n"
                                               "QCheckBox::indicator:hover {\n"
                                               "    border-color: %2;\n"
                                               "}\n"
                                               "\n"
                                               "QCheckBox::indicator:checked {\n"
                                               "    background: %2;\n"
                                               "}\n"
                                               "\n"
                                               "QCheckBox::indicator:disabled {\n"
                                               "    border-color: #4b4f59;\n"
                                               "}\n"
                                               "\n"
                                               "QCheckBox::indicator:checked:disabled {\n"
                                               "    background: #858a94;\n"
                                               "}\n")
                                    .arg(QLatin1String(MEDIUM_PURPLE), QLatin1String(FLASH_GREEN));

void apply_theme(QApplication& app)
{
    // Starts from the current palette, so roles not named here keep their colours. setColor
    // without a group sets the active, inactive and disabled colours alike; the grey of disabled
    // controls therefore comes from the :disabled rules of the sheet.
    QPalette palette = app.palette();
    palette.setColor(QPalette::Window, QColor(BLACK));
    palette.setColor(QPalette::WindowText, QColor(PALE_GRAY));
    palette.setColor(QPalette::Base, QColor("#0a1020"));
    palette.setColor(QPalette::AlternateBase, QColor(DARK_BLUE));
    palette.setColor(QPalette::Text, QColor(PALE_GRAY));
    palette.setColor(QPalette::Button, QColor(DARK_BLUE));
    palette.setColor(QPalette::ButtonText, QColor(PALE_GRAY));
    palette.setColor(QPalette::Highlight, QColor(MEDIUM_PURPLE));
    palette.setColor(QPalette::HighlightedText, QColor("#ffffff"));
    app.setPalette(palette);
    _substitute_ui_font();
    // The extra rules begin with a line break, which sets them off by an empty line like the
    // blocks of the table. Rules for an indicator make the sheet draw it in place of the style, so
    // they stay out where the style draws a visible box.
    app.setStyleSheet(platform::style_draws_check_boxes() ? APP_STYLESHEET : APP_STYLESHEET + CHECK_BOX_RULES);
}

} // namespace kvs
