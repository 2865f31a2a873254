// The language: the translation files' form sections against the forms' number tables, the language
// choice, and the titles, on a real X server (the window title is checked as X11 carries it).

#include "core/jsonfile.h"
#include "core/messages.h"
#include "core/settings.h"
#include "core/uploadmodel.h"
#include "maintenance/advoptions.h"
#include "maintenance/errorlogwindow.h"
#include "maintenance/problemreport.h"
#include "maintenance/settingsdialog.h"
#include "maintenance/updatedialog.h"
#include "mainwindow/alertwindow.h"
#include "mainwindow/formtranslation.h"
#include "mainwindow/logindialog.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindow_completion.h"
#include "mainwindow/mainwindow_download.h"
#include "mainwindow/mainwindow_frame.h"
#include "mainwindow/mainwindow_library.h"
#include "mainwindow/mainwindow_list.h"
#include "mainwindow/mainwindow_scheduler.h"
#include "mainwindow/mainwindow_tray.h"
#include "mainwindow/mainwindow_version.h"
#include "mainwindow/subtitlesdialog.h"
#include "mainwindow/uploadlistmodel.h"
#include "testsupport.h"
#include "windowtest.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTabWidget>
#include <QtTest>

namespace {

// Texts that stay as they are: the combo boxes' items, the language menu, the message template,
// the status bar, the counts and the countdown's number, the parallel count digits, the main window's
// title (UpdateTitles sets it); and copies, which follow their source (pmItems, pmFastParalSel), and
// the column menu, rebuilt from the column titles; the download folder's "..." button, whose hint is
// a message text; the colon between proxy server and port.
const QRegularExpression Excluded(QStringLiteral(
    "^(cbb.*|mniLng.*|pnlMessage|StatusBarMain.*|lblTotal|lblDone|lblLeft|Panel3Caption|N[1-8]1|N14|.*Item|N[0-9]+Copy"
    "|pmHeader|vstList|Form_main|btnChooseDownloadFolder|lblProxyPortColon)$"));

// Every text a person sees in a form, as "object.property", with what it says now.
QMap<QString, QString> TextSpots(QWidget &form)
{
    // A map keyed by "object.property" keeps one text for each key. Objects without a name share
    // keys such as ".Caption", so their text is reported as missing unless a table row has that
    // key.
    QMap<QString, QString> spots;
    auto add = [&spots](const QObject *object, const char *property, const QString &text) {
        if (!text.isEmpty() && !Excluded.match(object->objectName()).hasMatch())
            spots.insert(object->objectName() + QLatin1Char('.') + QLatin1String(property), text);
    };
    // findChildren() returns only objects below the form, so the form's own title is taken
    // separately.
    if (!form.windowTitle().isEmpty())
        add(&form, "Caption", form.windowTitle());
    // The search goes through all levels below the form, and each object is handled by the first
    // branch its type matches.
    for (QObject *object : form.findChildren<QObject *>()) {
        if (auto *action = qobject_cast<QAction *>(object)) {
            // The column menu's entries are recognised by their parent, since the name pattern
            // tests an object's own name and would catch only the menu itself. An action that
            // opens a submenu is left out too, as the QMenu branch takes that text from the menu's
            // title.
            const bool columnMenu = action->parent() && action->parent()->objectName() == QLatin1String("pmHeader");
            if (!action->isSeparator() && !action->menu() && !columnMenu)
                add(action, "Caption", action->text());
        } else if (auto *menu = qobject_cast<QMenu *>(object)) {
            add(menu, "Caption", menu->title());
        } else if (auto *button = qobject_cast<QAbstractButton *>(object)) {
            add(button, "Caption", button->text());
            add(button, "Hint", button->toolTip());
        } else if (auto *label = qobject_cast<QLabel *>(object)) {
            // A label that carries a picture has no text to translate.
            if (label->pixmap().isNull())
                add(label, "Caption", label->text());
        } else if (auto *group = qobject_cast<QGroupBox *>(object)) {
            add(group, "Caption", group->title());
        } else if (auto *tabs = qobject_cast<QTabWidget *>(object)) {
            // The tab widget holds the tab's text, but the key uses the page's object name, so
            // table rows for tabs have to name the page.
            for (int i = 0; i < tabs->count(); ++i)
                add(tabs->widget(i), "Caption", tabs->tabText(i));
        }
    }
    return spots;
}

// Builds the same "object.property" keys as TextSpots, so that checkCovered can look one up in the
// other.
QSet<QString> TableSpots(const FormTranslationTable &table)
{
    QSet<QString> spots;
    for (const TranslationRow &row : table.rows)
        spots.insert(QLatin1String(row.object) + QLatin1Char('.') + QLatin1String(row.property));
    return spots;
}

} // namespace

class TestLanguage final : public QObject
{
    Q_OBJECT

    // What Copy says in the context menu of a text field.
    static QString StandardCopyText()
    {
        QLineEdit edit;
        const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
        // Undo, Redo, a separator, Cut, Copy.
        return menu->actions().value(4) ? menu->actions().value(4)->text().section(u'\t', 0, 0).remove(u'&')
                                        : QString();
    }

    static void checkCovered(QWidget &form, const FormTranslationTable &table)
    {
        // First direction: a text the form shows must have a row. The gaps are collected before
        // anything fails, so one run lists them all.
        const QSet<QString> covered = TableSpots(table);
        QStringList missing;
        const QMap<QString, QString> spots = TextSpots(form);
        for (auto spot = spots.cbegin(); spot != spots.cend(); ++spot) {
            if (!covered.contains(spot.key()))
                missing << spot.key() + QStringLiteral(" \"") + spot.value() + QLatin1Char('"');
        }
        for (const QString &line : missing)
            qInfo().noquote() << "missing:" << line;
        // A failed check returns from this helper only. everyTextIsInATable then carries on with
        // its next form, so one run can report gaps in several forms.
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral("\n"))));
        // And every row points at something that is there.
        for (const TranslationRow &row : table.rows) {
            // TextSpots collects no column titles and these rows are skipped here, so neither
            // direction covers the "Columns[" rows.
            if (QLatin1String(row.property).startsWith(QLatin1String("Columns[")))
                continue;
            QVERIFY2(TranslationTarget(form, row.object, row.property), row.object);
        }
    }

private slots:
    void initTestCase() { UseUnreachableService(); }
    void init() { ResetWindowTestSettings(); }
    void cleanup()
    {
        // The settings and the active translation are reached through free functions and outlive a
        // form, so both are cleared before the next case or data row.
        ClearWindowTestSettings();
        ClearTranslation();
    }

    void everyTextIsInATable()
    {
        // Some windows are taken from the main window's parts, as the program uses them. The
        // login, error log and subtitles windows are made here on their own.
        TForm_main form;
        checkCovered(form, FormMainTranslation());
        checkCovered(*form.Tray().frmAlertWindow(), AlertWindowTranslation());
        TfrmLogin login(Settings());
        checkCovered(login, LoginDialogTranslation());
        TForm_error_log log;
        checkCovered(log, ErrorLogTranslation());
        checkCovered(form.SettingsDialog(), SettingsDialogTranslation());
        checkCovered(form.OptionsWindow(), OptionsWindowTranslation());
        checkCovered(form.Frame().ErrorReport(), ProblemReportTranslation());
        checkCovered(form.Version().UpdateDialog(), UpdateDialogTranslation());
        TfrmSubtitles subtitles;
        checkCovered(subtitles, SubtitlesTranslation());
    }

    void tablesAndFilesAgree_data()
    {
        QTest::addColumn<int>("langId");
        QTest::newRow("Czech") << 1029;
        QTest::newRow("Slovak") << 1051;
    }

    // Both files hold every number of every table, and no number that no table knows; no table
    // gives one number twice.
    void tablesAndFilesAgree()
    {
        QFETCH(int, langId);
        TranslationFile file;
        QVERIFY(ParseTranslation(TranslationResource(langId), file));
        // The id inside the file must agree with the id it was fetched by, which catches two files
        // that have been swapped.
        QCOMPARE(file.langId(), langId);
        QStringList sections;
        for (const FormTranslationTable *table : FormTranslationTables()) {
            const QString section = QString::fromLatin1(table->section);
            sections << section;
            // The set starts afresh for each table, so two tables may use the same number, but one
            // table may not use it twice.
            QSet<int> numbers;
            for (const TranslationRow &row : table->rows) {
                QVERIFY2(!numbers.contains(row.number), qPrintable(section + QString::number(row.number)));
                numbers.insert(row.number);
                QVERIFY2(row.number > 0 && row.number <= 99999999, qPrintable(QString::number(row.number)));
                // value() gives an empty result for an absent section or number, so this one check
                // covers a missing section, a missing number and an empty text.
                QVERIFY2(!file.forms.value(section).value(row.number).isEmpty(),
                         qPrintable(section + QStringLiteral(" lacks ") + QString::number(row.number)));
            }
            // By now the set holds all the table's numbers, so whatever else the section contains
            // is unknown.
            for (int number : file.forms.value(section).keys())
                QVERIFY2(numbers.contains(number),
                         qPrintable(section + QStringLiteral(" has unknown ") + QString::number(number)));
        }
        // Both lists are sorted because only their contents matter, not their order. A section in
        // the file that belongs to no table fails here.
        sections.sort();
        QStringList inFile = file.forms.keys();
        inFile.sort();
        QCOMPARE(inFile, sections);
    }

    void languageFollowsTheStoredId_data()
    {
        QTest::addColumn<int>("lang");
        QTest::addColumn<QString>("start"); // Tools, "Start uploading"
        QTest::addColumn<QString>("copy");  // Qt's own text-field menu
        QTest::newRow("1029 Czech") << 1029 << QStringLiteral("Spustit upload") << QStringLiteral("Kopírovat");
        QTest::newRow("1051 Slovak") << 1051 << QStringLiteral("Spustiť upload") << QStringLiteral("Kopírovať");
        QTest::newRow("1033 Czech") << 1033 << QStringLiteral("Spustit upload") << QStringLiteral("Kopírovat");
        QTest::newRow("0 Czech") << 0 << QStringLiteral("Spustit upload") << QStringLiteral("Kopírovat");
    }

    void languageFollowsTheStoredId()
    {
        QFETCH(int, lang);
        QFETCH(QString, start);
        QFETCH(QString, copy);
        TJSONfile file(TestProgramSettingsPath(), SettingsPassphrase());
        file.WriteInt64(QStringLiteral("nastaveni"), QStringLiteral("lang"), lang);
        QVERIFY(file.Save());
        TForm_main form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.Scheduling().actStart->text(), start);
        // Copies follow their source, the column menu is rebuilt from the titles, the state names follow.
        QCOMPARE(form.findChild<QAction *>(QStringLiteral("Button4Item"))->text(), start);
        const UploadListPart &list = form.Frame().UploadList();
        QCOMPARE(list.pmHeader->actions().first()->text(), list.Model->ColumnTitle(0));
        QVERIFY(list.Model->ColumnTitle(0) != UploadListModel::DesignTitles().first());
        QCOMPARE(StateNames(5), ActiveTranslation().constants.value(QStringLiteral("state_Done"), StateNames(5)));
        QCOMPARE(form.windowTitle(), QStringLiteral(" Vidobrana Uploader 1.0.6"));
        QCOMPARE(StandardCopyText(), copy);
    }

    void changeLanguageClick()
    {
        TForm_main form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QMenu *languages = form.Frame().mnuLanguage;
        QCOMPARE(languages->actions().size(), 2);
        QAction *slovak = languages->actions().at(1);
        QCOMPARE(slovak->data().toInt(), 1051);
        slovak->trigger();
        QCOMPARE(Settings().lang, 1051);
        QVERIFY(slovak->isChecked());
        QCOMPARE(form.Scheduling().actStart->text(), QStringLiteral("Spustiť upload"));
        QCOMPARE(form.Completion().Label2->text(), QStringLiteral("Vypnutie za"));
        QCOMPARE(form.Tray().Zobrazit1->text(), QStringLiteral("Zobraziť"));
        // The library's lists and pages, and a dialog that is already made.
        const LibraryPart &library = form.Library();
        QCOMPARE(library.vstFiles->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Názov súboru"));
        QCOMPARE(form.Frame().pgcMain->tabText(form.Frame().pgcMain->indexOf(library.tsFiles)),
                 QStringLiteral("Moje súbory"));
        QCOMPARE(form.Download().vstDownload->model()->headerData(1, Qt::Horizontal).toString(),
                 QStringLiteral("Názov"));
        QCOMPARE(form.Frame().ErrorReport().windowTitle(), QStringLiteral("Hlásenie chýb a návrhov"));
        QCOMPARE(form.Frame().UploadList().Model->ColumnTitle(0),
                 ActiveTranslation().forms.value("Form_main").value(85));
        QVERIFY(form.updatesEnabled());
        // Qt's own texts switch with the language.
        QCOMPARE(StandardCopyText(), QStringLiteral("Kopírovať"));
        languages->actions().at(0)->trigger();
        QCOMPARE(StandardCopyText(), QStringLiteral("Kopírovat"));
    }

    // What the window manager and the task bar show, exactly.
    void x11Title()
    {
        TForm_main form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // xprop is a separate process that asks the X server, so it reads the property as other
        // programs do and not Qt's own copy of the title.
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"),
                    {QStringLiteral("-id"), QString::number(form.winId()), QStringLiteral("_NET_WM_NAME")});
        // This also fails when xprop is not installed or cannot be started.
        QVERIFY(xprop.waitForFinished());
        // xprop puts the value in quotes, so trimmed() removes only the line end and the title's
        // leading space is still compared.
        QCOMPARE(QString::fromUtf8(xprop.readAllStandardOutput()).trimmed(),
                 QStringLiteral("_NET_WM_NAME(UTF8_STRING) = \" Vidobrana Uploader 1.0.6\""));
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Vidobrana Uploader"));
        QCOMPARE(form.Tray().TrayIconMain->toolTip(), QStringLiteral("Vidobrana Uploader"));
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Set before any window exists, as x11Title expects this name in the tray tooltip as well. It
    // is the application name and not the display name, which Qt would add to window titles.
    QApplication::setApplicationName(QStringLiteral("Vidobrana Uploader"));
    TestLanguage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_language.moc"
