#include "mainwindow.h"

#include "core/messages.h"
#include "core/settings.h"
#include "mainwindow/formtranslation.h"
#include "mainwindow/mainwindow_frame.h"
#include "mainwindow/mainwindow_list.h"
#include "mainwindow/mainwindow_scheduler.h"
#include "mainwindow/mainwindow_tray.h"
#include "mainwindow/uploadlistmodel.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QLibraryInfo>
#include <QMenu>
#include <QRegularExpression>
#include <QTranslator>

namespace {

// Repainting stays off while the texts change, and comes back on every way out.
class RepaintLock
{
public:
    // The previous state is remembered rather than assumed to be on, so a lock taken while updates
    // are already off leaves them off when it ends.
    explicit RepaintLock(QWidget &window)
        : m_window(window)
        , m_was(window.updatesEnabled())
    {
        m_window.setUpdatesEnabled(false);
    }
    ~RepaintLock() { m_window.setUpdatesEnabled(m_was); }
    RepaintLock(const RepaintLock &) = delete;
    RepaintLock &operator=(const RepaintLock &) = delete;

private:
    QWidget &m_window;
    bool m_was;
};

// Qt's own texts (file chooser, standard buttons, the edit menus of text fields) in the program's
// language. A language without Qt's catalogue installed keeps them in English.
void LoadQtTranslation(int langId)
{
    static QTranslator *translator = nullptr;
    if (translator) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
        translator = nullptr;
    }
    auto *next = new QTranslator(qApp);
    const QString name = langId == 1051 ? QStringLiteral("qt_sk") : QStringLiteral("qt_cs");
    if (!next->load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete next;
        return;
    }
    QCoreApplication::installTranslator(next);
    translator = next;
}

} // namespace

void TForm_main::LanguageCreate()
{
    auto *group = new QActionGroup(this);
    group->setExclusive(true);
    const std::pair<const char *, const char *> items[] = {{"mniLngCZ", "Čeština (Czech)"},
                                                           {"mniLngSK", "Slovenčina (Slovak)"}};
    // Runs parallel to items above, so both need the same order. The tag is what ends up in
    // Settings().lang and in LoadLanguage.
    const int tags[] = {1029, 1051};
    for (int i = 0; i < 2; ++i) {
        QAction *item = m_frame->mnuLanguage->addAction(QString::fromUtf8(items[i].second));
        item->setObjectName(QString::fromLatin1(items[i].first));
        item->setCheckable(true);
        item->setData(tags[i]);
        group->addAction(item);
    }
    // triggered comes from a user's choice or trigger(), not from setChecked, so the check marks
    // set in LoadLanguage do not lead back into ChangeLanguageClick.
    connect(group, &QActionGroup::triggered, this, &TForm_main::ChangeLanguageClick);
}

void TForm_main::LoadLanguage(int langId)
{
    try {
        RepaintLock lock(*this);
        LoadTranslationText(TranslationResource(langId));
        LoadQtTranslation(langId);

        UploadListPart &list = m_frame->UploadList();
        QStringList titles = UploadListModel::DesignTitles();
        static const QRegularExpression column(QStringLiteral("^Columns\\[(\\d+)\\]$"));
        const SpecialTranslation columns = [&titles](const TranslationRow &row, const QString &text) {
            // The upload list's titles also name its column menu, so they go through the list.
            const QRegularExpressionMatch match = column.match(QLatin1String(row.property));
            if (!match.hasMatch() || qstrcmp(row.object, "VST1") != 0)
                return false;
            const int index = match.captured(1).toInt();
            if (index >= 0 && index < titles.size())
                titles[index] = text;
            return true;
        };
        TranslateForm(*this, FormMainTranslation(), columns);
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (window != this)
                TranslateNewForm(*window);
        }
        list.SetColumnTitles(titles); // rebuilds pmHeader
        m_scheduling->RebuildFastParalSel();
        for (QAction *item : m_frame->mnuLanguage->actions())
            item->setChecked(item->data().toInt() == (langId == 1051 ? 1051 : 1029));
        UpdateTitles();
        m_list->viewport()->update();
    } catch (...) {
    }
}

void TForm_main::UpdateTitles()
{
    setWindowTitle(QStringLiteral(" Vidobrana Uploader " VU_VERSION_TEXT));
    // Only the name: a display name would be appended to every X11 window title.
    QApplication::setApplicationName(QStringLiteral("Vidobrana Uploader"));
    m_tray->TrayIconMain->setToolTip(QApplication::applicationName());
}

void TForm_main::ChangeLanguageClick(QAction *item)
{
    const int tag = item->data().toInt();
    if (tag == Settings().lang)
        return;
    Settings().lang = tag;
    LoadLanguage(tag);
    // LoadLanguage swallows exceptions and may leave before its own check loop, so the mark is set
    // here as well.
    item->setChecked(true);
}
