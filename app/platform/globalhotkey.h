#pragma once

#include <QAbstractNativeEventFilter>
#include <QList>
#include <QObject>
#include <QString>

// The stored hot key: bits 0-7 a Windows virtual-key code, 0x2000 Shift, 0x4000 Ctrl, 0x8000 Alt,
// 0x10000 the Windows (Super) key. Decoded to an X keysym and X modifier mask; valid is false for 0
// and for keys outside the table.
struct HotkeyKeys
{
    quint32 keysym = 0;
    quint16 modifiers = 0;
    bool valid = false;
};
HotkeyKeys DecodeHotkey(qint64 code);
// The same key in the desktop portal's shortcut syntax ("CTRL+ALT+u"); empty where DecodeHotkey
// finds no key.
QString HotkeyTrigger(qint64 code);

class ShortcutPortal;

// A key combination that works in every program of the desktop. Only one at a time. On X11 the key is
// grabbed; in a Wayland session the desktop portal is asked for it, and the answer comes later:
// Register is then true once asked, Registered once granted. A key that cannot be had (unknown, taken
// by another program, no portal, refused) gives no hot key and one log line.
class GlobalHotkey final : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GlobalHotkey)

public:
    explicit GlobalHotkey(QObject *parent = nullptr);
    ~GlobalHotkey() override;

    bool Register(qint64 code);
    void Unregister();
    bool Registered() const;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

signals:
    void pressed();

private:
    bool AskPortal(qint64 code);

    struct Grab
    {
        quint8 keycode;
        quint16 modifiers;
    };
    QList<Grab> m_grabbed;
    quint16 m_modifiers = 0;
    ShortcutPortal *m_portal = nullptr;
};
