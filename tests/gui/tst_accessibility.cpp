// What a screen reader gets from every window: each control that acts or takes the focus has a name in
// the chosen language, and the upload list's cells read as they show.

#include "core/messages.h"
#include "core/settings.h"
#include "core/uploadmodel.h"
#include "maintenance/errorlogwindow.h"
#include "maintenance/settingsdialog.h"
#include "maintenance/updatedialog.h"
#include "mainwindow/formtranslation.h"
#include "mainwindow/logindialog.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindow_frame.h"
#include "mainwindow/mainwindow_list.h"
#include "mainwindow/mainwindow_version.h"
#include "mainwindow/subtitlesdialog.h"
#include "testsupport.h"
#include "windowtest.h"

#include <QAccessible>
#include <QMenu>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

namespace {

bool Actionable(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::List:
    case QAccessible::Table:
    case QAccessible::Tree:
    case QAccessible::PageTab:
    case QAccessible::MenuItem:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::Link:
        return true;
    default:
        return false;
    }
}

// Hidden on purpose (a message until it is needed), unlike a page of a page control that is only not
// the current one, or a toolbar's button before the toolbar's first layout.
bool HiddenOnPurpose(const QWidget *widget)
{
    const QWidget *parent = widget->parentWidget();
    const auto *toolbar = qobject_cast<const QToolBar *>(parent);
    const QList<QAction *> items = toolbar ? toolbar->actions() : QList<QAction *>();
    const bool toolbarItem = std::any_of(items.cbegin(), items.cend(),
                                         [&](QAction *item) { return toolbar->widgetForAction(item) == widget; });
    return widget->isHidden() && !qobject_cast<const QStackedWidget *>(parent) && !toolbarItem;
}

// "object path (role)" of every actionable control under the interface whose name is empty.
void CollectUnnamed(QAccessibleInterface *iface, const QString &path, QStringList &unnamed)
{
    if (!iface || !iface->isValid())
        return;
    const auto *widget = qobject_cast<const QWidget *>(iface->object());
    if (widget && HiddenOnPurpose(widget) && !widget->isWindow())
        return;
    const QString here = path + QLatin1Char('/') + (iface->object() ? iface->object()->objectName() : QString()) +
                         QLatin1Char('#') + QString::number(iface->role(), 16);
    const QAccessible::State state = iface->state();
    const bool window = path.isEmpty() && widget && widget->isWindow();
    if ((Actionable(iface->role()) || window) && !state.disabled && iface->text(QAccessible::Name).trimmed().isEmpty())
        unnamed << here;
    // The cells of a list are its rows' texts, which have their own case; a combo box speaks for its
    // edit and its pop-up list.
    if (iface->tableInterface() || iface->role() == QAccessible::List || iface->role() == QAccessible::ComboBox)
        return;
    for (int i = 0; i < iface->childCount(); ++i)
        CollectUnnamed(iface->child(i), here, unnamed);
}

QStringList UnnamedControls(QWidget &window)
{
    QStringList unnamed;
    CollectUnnamed(QAccessible::queryAccessibleInterface(&window), QString(), unnamed);
    // Menus are windows of their own.
    for (QMenu *menu : window.findChildren<QMenu *>())
        CollectUnnamed(QAccessible::queryAccessibleInterface(menu), window.objectName() + QLatin1Char('/'), unnamed);
    return unnamed;
}

QString Name(QWidget *widget)
{
    return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
}

} // namespace

class TestAccessibility final : public QObject
{
    Q_OBJECT

    SandboxHome m_home;

    // lang 0: the built-in English texts, as when the translation is missing.
    static void UseLanguage(TForm_main &form, int lang)
    {
        if (lang == 0) {
            ClearTranslation();
            for (QWidget *window : QApplication::topLevelWidgets())
                TranslateNewForm(*window);
            return;
        }
        Settings().lang = lang;
        form.LoadLanguage(lang);
    }

private slots:
    void initTestCase()
    {
        UseUnreachableService();
        QAccessible::setActive(true);
    }
    void init() { ResetWindowTestSettings(); }
    void cleanup()
    {
        ClearWindowTestSettings();
        ClearTranslation();
    }

    void languages_data()
    {
        QTest::addColumn<int>("lang");
        QTest::newRow("English") << 0;
        QTest::newRow("Czech") << 1029;
        QTest::newRow("Slovak") << 1051;
    }

    void everyControlHasAName_data() { languages_data(); }

    // Every window the program makes, with every page; windows made later get the language then.
    void everyControlHasAName()
    {
        QFETCH(int, lang);
        TForm_main form;
        UseLanguage(form, lang);
        form.SettingsDialog();
        form.OptionsWindow();
        form.Frame().ErrorReport();
        form.Version().UpdateDialog();
        form.Version().ShowMessageBar(QStringLiteral("Nová verze"), 1, 0);
        form.Version().ShowMessageBar(QStringLiteral("Zpráva"), 0, 0);
        TfrmLogin login(Settings());
        TranslateNewForm(login);
        TForm_error_log log;
        TranslateNewForm(log);
        TfrmSubtitles subtitles;
        TranslateNewForm(subtitles);

        QStringList unnamed;
        QStringList windows;
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMenu *>(window) || window->objectName().isEmpty())
                continue;
            windows << window->objectName();
            unnamed << UnnamedControls(*window);
        }
        windows.sort();
        for (const char *expected :
             {"Form_main", "Form_settings", "Form_adv_options", "Form_error_report", "Form_update", "frmLogin",
              "Form_error_log", "frmSubtitles", "frmAlertWindow", "DropTargetForm"})
            QVERIFY2(windows.contains(QLatin1String(expected)), expected);
        for (const QString &control : unnamed)
            qInfo().noquote() << "unnamed:" << control;
        QVERIFY2(unnamed.isEmpty(), qPrintable(QString::number(unnamed.size()) + QStringLiteral(" unnamed")));
    }

    // The toolbar buttons read as their hints, in the language chosen last.
    void namesFollowTheLanguage()
    {
        TForm_main form;
        UseLanguage(form, 1029);
        QToolButton *start = form.Frame().Button4;
        QCOMPARE(Name(start), start->toolTip());
        const QString czech = Name(start);
        UseLanguage(form, 1051);
        QCOMPARE(Name(start), start->toolTip());
        QVERIFY(Name(start) != czech);
        QCOMPARE(Name(form.Frame().PNGButton8), form.Frame().PNGButton8->toolTip());
    }

    // The list has a name and its cells read as the row shows them, the progress column included.
    void uploadListReadsAsShown()
    {
        TForm_main form;
        UseLanguage(form, 1029);
        QTemporaryDir dir;
        QStringList paths;
        for (const QString &name : {QStringLiteral("alfa.mp4"), QStringLiteral("beta.mp4")}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("0123456789");
            paths << file.fileName();
        }
        form.Queue().AddFilesToQueue(paths, &form.Queue().Defaults(), UpState::Ready);
        form.Queue().List().Items(1)->Percent = 42;
        QTreeView *view = form.Frame().UploadList().VST1;
        // A reader asks a shown list: the rows are laid out then.
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTRY_COMPARE(view->model()->rowCount(), 2);
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(view);
        QVERIFY(!list->text(QAccessible::Name).isEmpty());
        QAccessibleTableInterface *table = list->tableInterface();
        QVERIFY(table);
        QCOMPARE(table->rowCount(), 2);
        const QAbstractItemModel *model = view->model();
        for (int row = 0; row < 2; ++row) {
            for (int column = 0; column < model->columnCount(); ++column) {
                QAccessibleInterface *cell = table->cellAt(row, column);
                QVERIFY(cell);
                const QString shown = model->index(row, column).data().toString();
                QCOMPARE(cell->text(QAccessible::Name), shown);
            }
        }
        QCOMPARE(table->cellAt(1, model->columnCount() - 1)->text(QAccessible::Name), QStringLiteral("42%"));
    }
};

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
