#include "mainwindow.h"

#include "core/settings.h"
#include "mainwindow/droptarget.h"
#include "mainwindow/mainwindow_frame.h"
#include "mainwindow/mainwindow_tray.h"
#include "platform/globalhotkey.h"
#include "platform/windowplacement.h"

#include <QAction>
#include <QTimer>

void TForm_main::DesktopCreate()
{
    m_dropTarget = std::make_unique<TDropTargetForm>();
    connect(m_dropTarget.get(), &TDropTargetForm::filesDropped, this, [this](const QList<QUrl> &urls) {
        // The drop source waits until the drop is accepted; the folder question comes after that.
        QTimer::singleShot(0, this, [this, urls] { DropIntake(urls); });
    });
    connect(m_frame->actShowDropTarget, &QAction::triggered, this, &TForm_main::Showdroptarget1Click);
    connect(m_tray->Resetdroptargetposition1, &QAction::triggered, this, &TForm_main::Resetdroptargetposition1Click);
    m_hotkey = new GlobalHotkey(this);
    connect(m_hotkey, &GlobalHotkey::pressed, this, &TForm_main::HotKeyManager1HotKeyPressed);
}

void TForm_main::DesktopLoad()
{
    // Where the compositor places windows, the drop target would land anywhere (mostly over this
    // window): it waits for the menu, and the place and choice stored for other sessions stay as they are.
    const bool placed = !CompositorPlacesWindows();
    if (placed)
        m_dropTarget->PlaceAt(Settings().wd_l, Settings().wd_t);
    m_frame->actShowDropTarget->setChecked(placed && Settings().DropTargetVisible);
    m_dropTarget->setVisible(m_frame->actShowDropTarget->isChecked());
    m_hotkey->Register(Settings().hotkey);
}

void TForm_main::DesktopSave()
{
    if (CompositorPlacesWindows())
        return;
    Settings().DropTargetVisible = m_frame->actShowDropTarget->isChecked();
    Settings().wd_l = m_dropTarget->x();
    Settings().wd_t = m_dropTarget->y();
}

void TForm_main::Showdroptarget1Click()
{
    const bool shown = m_frame->actShowDropTarget->isChecked();
    if (!CompositorPlacesWindows())
        Settings().DropTargetVisible = shown;
    m_dropTarget->setVisible(shown);
}

void TForm_main::Resetdroptargetposition1Click()
{
    m_dropTarget->move(0, 0);
}

void TForm_main::HotKeyManager1HotKeyPressed()
{
    QSystemTrayIcon *tray = m_tray->TrayIconMain;
    if (tray->isVisible()) {
        tray->hide();
        hide();
    } else {
        tray->show();
        m_tray->Zobrazit1Click();
    }
}
