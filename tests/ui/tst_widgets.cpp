/*
 * Checks the button helpers, the path picker, the picture loader and the log panel, largely from
 * data tables. Each icon file is written as a flat colour of its own, so that _shown_icon() can
 * read one pixel of a button and name the file behind it. init() writes these files anew before
 * each test, because one test deletes one of them. The chooser test answers a real modal dialog
 * from a timer that has to be running before browse() blocks, and the drop test sends paths to the
 * picker's text field. Test pictures and dropped files live in temporary folders.
 */
#include "core/resources.h"
#include "ui/widgets.h"

#include "support/controls.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace kvs;

namespace {

const QStringList ICON_NAMES = {"play", "stop", "browse", "previous",     "next",   "revert",
                                "crop", "trim", "export", "image_effect", "process"};

// Every icon is a flat colour of its own, so a button's icon tells which file it came from.
QColor _colour_of(const QString& name)
{
    // The position in the list sets the red part: "play" at 0 gives 20, "process" at 10 gives 220.
    // One more name fits, at 240; the next would need 260, beyond the 255 a QColor allows. An
    // unlisted name has index -1 and red 0, which no icon uses.
    return QColor(20 + 20 * int(ICON_NAMES.indexOf(name)), 40, 60);
}

QString _icon_path(const QString& name)
{
    // init() writes to the place ResourceLocator reports, so it replaces files of these names
    // there.
    return ResourceLocator().icon_25px(name + ".png");
}

// The icon name a button shows, "" for none.
QString _shown_icon(const QPushButton* button)
{
    if (button->icon().isNull()) {
        // A null QString compares equal to the "" that the tables use for no icon.
        return QString();
    }
    // The icons are flat, so one pixel is enough. BUTTON_ICON_SIZE has to stay above 10 for this
    // one to exist.
    const QColor colour = button->icon().pixmap(BUTTON_ICON_SIZE).toImage().pixelColor(10, 10);
    for (const QString& name : ICON_NAMES) {
        if (_colour_of(name) == colour) {
            return name;
        }
    }
    // A colour that belongs to no listed icon must not pass for "no icon", so it gets an answer
    // that no table expects.
    return QStringLiteral("?");
}

void _write_picture(const QString& path, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QVERIFY(image.save(path));
}

} // namespace

class TestWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(QDir().mkpath(ResourceLocator().icon_25px_dir()));
        // missing_icon_changes_nothing() removes play.png. Writing the full set each time keeps
        // the tests independent of their order.
        for (const QString& name : ICON_NAMES) {
            QImage image(BUTTON_ICON_SIZE, BUTTON_ICON_SIZE, QImage::Format_RGB32);
            image.fill(_colour_of(name));
            QVERIFY(image.save(_icon_path(name)));
        }
    }

    void guessed_icon_data()
    {
        // Rows named "x before y" hold texts that match two words and fix which one wins: "Stop
        // processing" shows play and "Reset crop" shows revert. Changing the order of the guesses
        // breaks them.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("icon");
        QTest::newRow("browse") << "Browse..."
                                << "browse";
        QTest::newRow("load before process") << "Load and process"
                                             << "play";
        QTest::newRow("process, any case") << "PROCESS VIDEO"
                                           << "play";
        QTest::newRow("duplicate") << "Duplicate"
                                   << "play";
        QTest::newRow("process before stop") << "Stop processing"
                                             << "play";
        QTest::newRow("stop") << "Stop"
                              << "stop";
        QTest::newRow("revert") << "Revert"
                                << "revert";
        QTest::newRow("reset before crop") << "Reset crop"
                                           << "revert";
        QTest::newRow("trim") << "Trim"
                              << "trim";
        QTest::newRow("export") << "Export frame"
                                << "export";
        QTest::newRow("crop") << "Crop"
                              << "crop";
        QTest::newRow("show original") << "Show Original"
                                       << "image_effect";
        QTest::newRow("previous word") << "Previous"
                                       << "previous";
        QTest::newRow("<") << "<"
                           << "previous";
        QTest::newRow("<<") << "<<"
                            << "previous";
        // The arrows have to be the whole text, so a third "<" or a leading blank gives no icon,
        // while words are found inside longer texts such as "Load and process".
        QTest::newRow("<<< is no arrow") << "<<<"
                                         << "";
        QTest::newRow("arrow with blank") << " <"
                                          << "";
        QTest::newRow("next") << "next clip"
                              << "next";
        QTest::newRow(">>") << ">>"
                            << "next";
        QTest::newRow("test") << "Test"
                              << "image_effect";
        QTest::newRow("effect") << "Image Effect"
                                << "image_effect";
        QTest::newRow("nothing") << "Create New Brand"
                                 << "";
    }

    void guessed_icon()
    {
        QFETCH(QString, text);
        QFETCH(QString, icon);
        // make_button() returns a bare pointer and is given no parent, so the test owns the button
        // and has to free it.
        std::unique_ptr<QPushButton> button(make_button(text));
        QCOMPARE(_shown_icon(button.get()), icon);
        // Two blanks go in front of the text when an icon is set; a button without one keeps its
        // text untouched.
        QCOMPARE(button->text(), icon.isEmpty() ? text : "  " + text);
        QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
    }

    void named_icon_beats_guess()
    {
        // By its text alone this button would show "browse", as the guessing table expects.
        std::unique_ptr<QPushButton> button(make_button("Browse...", "crop"));
        QCOMPARE(_shown_icon(button.get()), QString("crop"));
        QCOMPARE(button->iconSize(), QSize(BUTTON_ICON_SIZE, BUTTON_ICON_SIZE));
    }

    void prefix_never_stacks()
    {
        std::unique_ptr<QPushButton> button(make_button("  Go", "play"));
        QCOMPARE(button->text(), QString("  Go"));
        apply_button_icon(button.get(), "play");
        QCOMPARE(button->text(), QString("  Go"));

        // The Process/Stop round trip of a job tab.
        for (const auto& [text, icon] : {std::pair{"Stop", "stop"}, std::pair{"Process", "play"}}) {
            // setText() throws the two blanks away with the old text, so apply_button_icon() has
            // to put them back, and only once: "Stop" becomes "  Stop".
            button->setText(text);
            apply_button_icon(button.get(), icon);
            QCOMPARE(button->text(), "  " + QString(text));
            QCOMPARE(_shown_icon(button.get()), QString(icon));
        }
    }

    void missing_icon_changes_nothing()
    {
        // In a full run earlier tests have already shown this icon, so a cached copy that outlived
        // its file would fail here.
        QVERIFY(QFile::remove(_icon_path("play")));
        std::unique_ptr<QPushButton> button(make_button("Process", "play"));
        QVERIFY(button->icon().isNull());
        QCOMPARE(button->text(), QString("Process"));

        // The button first gets an icon that exists, then asks for the missing one. The old icon
        // stays and the new text gains no blanks, so a failed load changes neither.
        button->setText("Stop");
        apply_button_icon(button.get(), "stop");
        button->setText("Process");
        apply_button_icon(button.get(), "play");
        QCOMPARE(_shown_icon(button.get()), QString("stop"));
        QCOMPARE(button->text(), QString("Process"));

        // An empty name behaves like a missing file: it does not clear the icon.
        apply_button_icon(button.get(), "");
        QCOMPARE(_shown_icon(button.get()), QString("stop"));
        QCOMPARE(button->text(), QString("Process"));
    }

    void picker_text_data()
    {
        // The rows fix the order of cleaning: outer blanks go first, then the quotes at both ends,
        // doubled ones too. Blanks that were inside the quotes stay, so trimming once more at the
        // end would break a row.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("cleaned");
        QTest::newRow("plain") << "/data/clips"
                               << "/data/clips";
        QTest::newRow("blanks around") << "  /data/clips \t"
                                       << "/data/clips";
        QTest::newRow("quoted with blanks around") << "  \"/data/my clips\"  "
                                                   << "/data/my clips";
        QTest::newRow("blanks inside quotes stay") << "\" /data/x \""
                                                   << " /data/x ";
        QTest::newRow("doubled quotes") << "\"\"/data/x\"\""
                                        << "/data/x";
        QTest::newRow("only quotes") << "\"\""
                                     << "";
        QTest::newRow("inner quote stays") << "/data/a\"b"
                                           << "/data/a\"b";
        QTest::newRow("empty") << ""
                               << "";
    }

    void picker_text()
    {
        QFETCH(QString, typed);
        QFETCH(QString, cleaned);
        PathPicker picker("Video:");
        picker.setText(typed);
        // The field keeps exactly what was typed and the cleaning happens in text(). Code that
        // reads edit()->text() gets the raw form.
        QCOMPARE(picker.edit()->text(), typed);
        QCOMPARE(picker.text(), cleaned);
    }

    void picker_parts()
    {
        PathPicker picker("Source folder:", "folder");
        QCOMPARE(picker.mode(), QString("folder"));
        QCOMPARE(PathPicker("Video:").mode(), QString("file"));
        QCOMPARE(picker.label()->text(), QString("Source folder:"));
        QCOMPARE(picker.button()->text(), QString("  Browse..."));
        QCOMPARE(_shown_icon(picker.button()), QString("browse"));

        QSignalSpy changed(picker.edit(), &QLineEdit::textChanged);
        picker.setText("/x");
        QCOMPARE(changed.count(), 1);

        picker.setToolTip("Where the clips are.");
        // The casts give the braced list a single element type, which the loop needs to deduce it.
        for (QWidget* part : {static_cast<QWidget*>(&picker), static_cast<QWidget*>(picker.label()),
                              static_cast<QWidget*>(picker.edit()), static_cast<QWidget*>(picker.button())}) {
            QCOMPARE(part->toolTip(), QString("Where the clips are."));
        }
    }

    void picker_browse_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("start");  // the folder the chooser shows first
        QTest::addColumn<QString>("chosen"); // empty: the user cancels
        // The running test's own folder and executable certainly exist, so these rows need no
        // files prepared.
        const QString here = QDir(QCoreApplication::applicationDirPath()).absolutePath();
        const QString file = QCoreApplication::applicationFilePath();
        // The typed path is in quotes, so browse() finds the start folder only if it uses the
        // cleaned text.
        QTest::newRow("file at its folder") << "file"
                                            << "\"" + file + "\""
                                            << "Select file" << here << file;
        QTest::newRow("folder at itself") << "folder" << here << "Select folder" << here << here;
        // The parent folder exists, yet the chooser is expected to open at home and not at the
        // nearest existing folder.
        QTest::newRow("missing path: home") << "folder" << here + "/nothing"
                                            << "Select folder" << QDir::homePath() << "";
        QTest::newRow("empty: home") << "file"
                                     << ""
                                     << "Select file" << QDir::homePath() << "";
        // A mode other than the two known words gives a file chooser; a typed folder is still
        // where it opens.
        QTest::newRow("other mode is file") << "files" << here << "Select file" << here << "";
    }

    void picker_browse()
    {
        QFETCH(QString, mode);
        QFETCH(QString, typed);
        QFETCH(QString, title);
        QFETCH(QString, start);
        QFETCH(QString, chosen);
        PathPicker picker("Video:", mode);
        picker.setText(typed);
        QString seen_title;
        QString seen_start;
        QWidget* seen_parent = nullptr;
        // browse() does not return until the dialog closes, so the answer has to come from inside
        // the dialog's own event loop. A timer started beforehand keeps firing there.
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, this, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // The dialog may not be up at the first tick; the timer simply tries again 10 ms
            // later.
            if (!dialog) {
                return;
            }
            // Stopped before the dialog is answered, so that no later tick answers it a second
            // time.
            poll.stop();
            seen_title = dialog->windowTitle();
            seen_start = dialog->directory().absolutePath();
            seen_parent = dialog->parentWidget();
            if (chosen.isEmpty()) {
                dialog->reject();
            } else if (dialog->fileMode() == QFileDialog::Directory) {
                // Choosing the folder shown: no entry selected, so the chooser answers its
                // directory (selecting the folder's own name inside it is ambiguous).
                dialog->setDirectory(chosen);
                // QFileDialog declares accept() protected while QDialog has it public. The
                // function is virtual, so the call through the base class still runs QFileDialog's
                // own version.
                static_cast<QDialog*>(dialog)->accept();
            } else {
                dialog->selectFile(chosen);
                static_cast<QDialog*>(dialog)->accept();
            }
        });
        poll.start();
        picker.browse();
        QCOMPARE(seen_title, title);
        QCOMPARE(seen_start, start);
        QCOMPARE(seen_parent, &picker);
        // Cancelling leaves the typed text alone; a choice replaces it with the plain path, so the
        // quotes of the first row are gone.
        QCOMPARE(picker.edit()->text(), chosen.isEmpty() ? typed : chosen);
    }

    void picker_drop_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("suffixes");
        QTest::addColumn<QStringList>("dropped"); // names in the test folder
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("taken"); // empty: refused
        QTest::addColumn<QString>("note");
        QTest::newRow("a folder onto a folder field")
            << "folder" << QStringList{} << QStringList{"clips"} << true << "clips"
            << "";
        QTest::newRow("a file onto a folder field is refused")
            << "folder" << QStringList{} << QStringList{"a.mp4"} << true << ""
            << "";
        QTest::newRow("a file onto a file field") << "file" << QStringList{} << QStringList{"a.mp4"} << true << "a.mp4"
                                                  << "";
        QTest::newRow("a folder onto a file field is refused")
            << "file" << QStringList{} << QStringList{"clips"} << true << ""
            << "";
        // Suffixes are given without the dot and compared regardless of case. An empty list, as in
        // the rows above, takes files of any suffix.
        QTest::newRow("a PNG onto a PNG field, any case")
            << "file" << QStringList{"png"} << QStringList{"logo.PNG"} << true << "logo.PNG"
            << "";
        QTest::newRow("a JPEG onto a PNG field is refused")
            << "file" << QStringList{"png"} << QStringList{"photo.jpg"} << true << ""
            << "";
        // The first path decides what is taken, and the note counts the others: 3 dropped, 1
        // taken, 2 left.
        QTest::newRow("several: the first taken, the rest counted")
            << "file" << QStringList{} << QStringList{"a.mp4", "b.mp4", "clips"} << true << "a.mp4"
            << "Dropped 3 items; took the first, 2 left.";
        // The folder that comes second would fit, but the picker does not search past the first
        // path.
        QTest::newRow("several, the first of the wrong kind: refused")
            << "folder" << QStringList{} << QStringList{"a.mp4", "clips"} << true << ""
            << "";
        QTest::newRow("a locked field refuses") << "file" << QStringList{} << QStringList{"a.mp4"} << false << ""
                                                << "";
        // picker_drop() does not create this name, so the path has no file behind it.
        QTest::newRow("a path that is gone") << "file" << QStringList{} << QStringList{"gone.mp4"} << true << ""
                                             << "";
    }

    void picker_drop()
    {
        QFETCH(QString, mode);
        QFETCH(QStringList, suffixes);
        QFETCH(QStringList, dropped);
        QFETCH(bool, enabled);
        QFETCH(QString, taken);
        QFETCH(QString, note);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("clips"));
        // The files stay empty, so a drop is judged by kind and name and not by content: the empty
        // logo.PNG is accepted.
        for (const char* name : {"a.mp4", "b.mp4", "logo.PNG", "photo.jpg"}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        PathPicker picker("Path:", mode);
        picker.set_drop_suffixes(suffixes);
        // This text tells a refused drop, which leaves it standing, from one that clears the
        // field. It is set before the spies exist, so it is not counted as an edit.
        picker.setText("before");
        picker.edit()->setEnabled(enabled);
        QSignalSpy edits(picker.edit(), &QLineEdit::textChanged);
        QSignalSpy notes(&picker, &PathPicker::drop_note);
        QStringList paths;
        for (const QString& name : dropped) {
            paths << dir.filePath(name);
        }

        QCOMPARE(test::drop_paths(picker.edit(), paths), !taken.isEmpty());
        QCOMPARE(picker.edit()->text(), taken.isEmpty() ? QString("before") : dir.filePath(taken));
        // Set once, as Browse sets it, so the page's own checks and saving run as for a choice.
        QCOMPARE(edits.size(), taken.isEmpty() ? 0 : 1);
        QCOMPARE(notes.size(), note.isEmpty() ? 0 : 1);
        if (!note.isEmpty()) {
            QCOMPARE(notes.first().first().toString(), note);
        }
    }

    void pixmap_fit_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<QSize>("fitted");
        // The smaller of the two ratios sets the scale. Here it is min(400 / 100, 400 / 50) = 4;
        // in the next row min(200 / 300, 100 / 600) = 1/6 turns 300 by 600 into 50 by 100.
        QTest::newRow("enlarged") << QSize(100, 50) << QSize(400, 400) << QSize(400, 200);
        QTest::newRow("shrunk by height") << QSize(300, 600) << QSize(200, 100) << QSize(50, 100);
        QTest::newRow("same shape") << QSize(40, 30) << QSize(80, 60) << QSize(80, 60);
        // Over Qt's default reader limit of 128 MB once decoded.
        QTest::newRow("camera size") << QSize(8000, 6000) << QSize(400, 400) << QSize(400, 300);
    }

    void pixmap_fit()
    {
        QFETCH(QSize, picture);
        QFETCH(QSize, box);
        QFETCH(QSize, fitted);
        QTemporaryDir dir;
        const QString path = dir.filePath("p.png");
        _write_picture(path, picture.width(), picture.height());
        QCOMPARE(load_pixmap_fit(path, box.width(), box.height()).size(), fitted);
    }

    void pixmap_fit_unreadable()
    {
        QTemporaryDir dir;
        QFile junk(dir.filePath("junk.png"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("not a picture");
        // Closing writes the buffered text to disk, so that the loader reads the junk and not an
        // empty file.
        junk.close();
        QVERIFY(load_pixmap_fit(junk.fileName(), 100, 100).isNull());
        QVERIFY(load_pixmap_fit(dir.filePath("missing.png"), 100, 100).isNull());
    }

    void log_panel_lines()
    {
        LogPanel panel;
        // 150 is above the minimum height of 140, so it holds, and it is far too low for the 200
        // lines appended later.
        panel.resize(300, 150);
        panel.show();
        QVERIFY(panel.isReadOnly());
        QCOMPARE(panel.minimumHeight(), 140);

        // An empty line still counts as a line, which is why the expected text begins with a line
        // break.
        panel.append_line("");
        panel.append_line("Input #0, from '<file>':");
        panel.append_line("<b>not bold</b>");
        panel.append_line("two\nlines");
        QCOMPARE(panel.toPlainText(), QString("\nInput #0, from '<file>':\n<b>not bold</b>\ntwo\nlines"));

        for (int i = 0; i < 200; ++i) {
            panel.append_line(QString("frame= %1").arg(i));
        }
        // Without this check the next one could pass with nothing to scroll, as 0 equals 0.
        QVERIFY(panel.verticalScrollBar()->maximum() > 0);
        QCOMPARE(panel.verticalScrollBar()->value(), panel.verticalScrollBar()->maximum());
    }
};

QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
