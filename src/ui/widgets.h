#pragma once

// The building blocks every page is made of.

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QTextEdit>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QMimeData;
class QPushButton;

namespace kvs {

inline constexpr int UI_SPACING = 11;
inline constexpr int LABEL_FIELD_SPACING = 5;
inline constexpr int BUTTON_ICON_SIZE = 25;
// The picture previews' least height; a page holding one still fits a 900-pixel-high window.
inline constexpr int PREVIEW_MIN_HEIGHT = 560;
// The log panel's least height, which holds about seven lines.
inline constexpr int LOG_PANEL_MIN_HEIGHT = 140;
inline constexpr const char* ICON_TEXT_PADDING = "  ";

QPushButton* make_button(const QString& text, const QString& icon = QString(), QWidget* parent = nullptr);
void apply_button_icon(QPushButton* button, const QString& icon);
// A picture file through a reader of the shared size limit, like every picture the
// application shows: one over it is refused from its header, before anything is allocated.
// Null for a picture that is refused or cannot be read.
QImage read_limited_picture(const QString& path);
// The same, scaled to fit `width` x `height` keeping its shape; the picture form is safe on any thread.
QImage load_picture_fit(const QString& path, int width, int height);
QPixmap load_pixmap_fit(const QString& path, int width, int height);

class PathPicker : public QWidget
{
    Q_OBJECT
public:
    explicit PathPicker(const QString& caption, const QString& picker_mode = QStringLiteral("file"),
                        QWidget* parent = nullptr);

    QLabel* label() const { return m_label; }
    QLineEdit* edit() const { return m_edit; }
    QPushButton* button() const { return m_button; }

    // "file" or "folder": what Browse asks for and a drop may set.
    QString mode() const { return m_mode; }
    void set_mode(const QString& picker_mode) { m_mode = picker_mode; }

    // What a dropped file must end in (lower case, without the dot); empty: any file.
    void set_drop_suffixes(const QStringList& suffixes) { m_drop_suffixes = suffixes; }

    QString text() const;
    void setText(const QString& text);
    void setToolTip(const QString& text);
    void browse();

    // The path a drop of `mime` would set: the first item, when it is a local file (a folder in
    // folder mode) that Browse could have chosen, and the field is enabled (no job runs).
    std::optional<QString> droppable(const QMimeData* mime) const;

Q_SIGNALS:
    // A line for the page's log about a drop (several items: how many were left).
    void drop_note(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString m_mode;
    QLabel* const m_label;
    QLineEdit* const m_edit;
    QPushButton* const m_button;
    QStringList m_drop_suffixes;
};

class LogPanel : public QTextEdit
{
    Q_OBJECT
public:
    explicit LogPanel(QWidget* parent = nullptr);
    void append_line(const QString& text);

private:
    bool m_has_lines = false;
};

} // namespace kvs
