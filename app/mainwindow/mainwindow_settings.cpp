#include "mainwindow_settings.h"
#include "mainwindow.h"

#include "core/errorlog.h"
#include "core/funkce.h"
#include "core/settings.h"
#include "core/settingskeys.h"
#include "core/uploadmodel.h"
#include "core/userprompt.h"
#include "mainwindow/mainwindow_list.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QTreeWidget>

#include <cstdlib>

namespace {

const QSize MinimumWindowSize(730, 410);

} // namespace

void ApplyWindowPlacement(QWidget &window, const AppSettings &settings, const QRect &desktop)
{
    // The minimum goes in before the geometry, and PlaceMainWindow gets the same size, so both
    // work to one limit.
    window.setMinimumSize(MinimumWindowSize);
    window.setGeometry(PlaceMainWindow(settings, desktop, MinimumWindowSize));
    // 1 is minimised and 2 is maximised; with another value the window keeps the state it has.
    if (settings.ws == 1)
        window.setWindowState(window.windowState() | Qt::WindowMinimized);
    else if (settings.ws == 2)
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

void StoreWindowPlacement(const QWidget &window, AppSettings &settings)
{
    // The normal geometry is the rectangle to return to from a maximised or minimised state; when
    // it is empty, the current geometry stands in.
    QRect normal = window.normalGeometry();
    if (normal.isEmpty())
        normal = window.geometry();
    settings.wp_l = normal.left();
    settings.wp_t = normal.top();
    // Right and bottom are one past the last pixel: left 100 and width 800 store 900, where
    // QRect::right() would give 899.
    settings.wp_r = normal.left() + normal.width();
    settings.wp_b = normal.top() + normal.height();
    settings.ws = window.isMinimized() ? 1 : window.isMaximized() ? 2 : 0;
}

void ApplyColumnLayout(QHeaderView &header, const AppSettings &settings)
{
    if (header.count() != UploadListColumns)
        return;
    for (int column = 0; column < UploadListColumns; ++column) {
        // A width still at its design value was never chosen; it becomes one that shows the title.
        const int stored = int(std::clamp<qint64>(settings.L1[column], 0, 1 << 16));
        const int design = DesignColumnWidth(column);
        header.resizeSection(column, stored == design ? UploadListView::TitleFitWidth(header, column, design) : stored);
    }
    const QList<int> order = ColumnOrder(settings);
    for (int position = 0; position < UploadListColumns; ++position)
        header.moveSection(header.visualIndex(order[position]), position);
    for (int column = 0; column < UploadListColumns; ++column) {
        if (column != HiddenHostColumn)
            header.setSectionHidden(column, !settings.V1[column]);
    }
}

void StoreColumnLayout(const QHeaderView &header, AppSettings &settings)
{
    if (header.count() != UploadListColumns)
        return;
    QList<int> order;
    for (int column = 0; column < UploadListColumns; ++column) {
        // A hidden section reports no width; it keeps the one it had.
        if (!header.isSectionHidden(column))
            settings.L1[column] = header.sectionSize(column);
        settings.V1[column] = !header.isSectionHidden(column);
        // Here the counter is a screen position, not a column: the list records which column
        // stands at each place, as ApplyColumnLayout reads it back.
        order << header.logicalIndex(column);
    }
    StoreColumnOrder(settings, order);
}

SettingsStore &TForm_main::SettingsFile()
{
    // The store is made on first use with the queue's defaults, so m_queue must exist by then.
    if (!m_settingsFile)
        m_settingsFile = std::make_unique<SettingsStore>(Settings(), m_queue->Defaults());
    return *m_settingsFile;
}

void TForm_main::LoadSettings()
{
    const QString fileName = SettingsFileName();
    const QString folder = FindSettingsFolder(fileName, true, false);
    if (folder.isEmpty()) {
        Prompt().showError(QStringLiteral("Settings file not valid"), QStringLiteral("Vidobrana Uploader"));
        // Ends the process at once, so nothing below runs without a settings folder.
        std::exit(EXIT_FAILURE);
    }
    SettingsStore &store = SettingsFile();
    store.Open(folder + fileName);
    WriteStartupLog(folder + fileName);
    Settings().RunBytes = 0;

    store.ReadPlainKeys();
    store.ReadFolderMon();
    store.ReadProfile();
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        ApplyWindowPlacement(*this, Settings(), screen->geometry());
    ApplyColumnLayout(*m_list->header(), Settings());
    store.ReadAccounts();
    if (store.LoadQueue)
        store.LoadQueue();
}

void TForm_main::SaveSettings()
{
    StoreWindowPlacement(*this, Settings());
    StoreColumnLayout(*m_list->header(), Settings());
    // Comes before the write, as do the two calls above.
    DesktopSave();
    SettingsFile().SaveSettings();
}
