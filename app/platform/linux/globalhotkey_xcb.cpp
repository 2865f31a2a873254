/*
 * Makes one key combination work across the whole desktop and emits pressed when it is used.
 * Register drops the previous combination, decodes the new code and then takes one of two ways: on
 * X11 it grabs the key at the root window and catches the presses in nativeEventFilter; under
 * Wayland, or without an X connection, it asks the ShortcutPortal. Unregister undoes both ways and
 * is also the cleanup after a grab that only partly succeeded.
 */
#include "platform/globalhotkey.h"

#include "core/errorlog.h"
#include "platform/linux/shortcutportal.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <utility>

namespace {

// Windows virtual-key codes to X keysyms, for the keys a hot key can sensibly use.
quint32 KeysymOf(int vk)
{
    // Letters map to the lowercase keysyms: 'C' is two past 'A' and gives XK_a + 2 = XK_c. Shift
    // travels separately as a modifier.
    if (vk >= 'A' && vk <= 'Z')
        return XK_a + quint32(vk - 'A');
    if (vk >= '0' && vk <= '9')
        return XK_0 + quint32(vk - '0');
    if (vk >= 0x70 && vk <= 0x87) // F1 .. F24
        return XK_F1 + quint32(vk - 0x70);
    if (vk >= 0x60 && vk <= 0x69) // numeric keypad 0 .. 9
        return XK_KP_0 + quint32(vk - 0x60);
    static const std::pair<int, quint32> others[] = {
        {0x08, XK_BackSpace},  {0x09, XK_Tab},         {0x0D, XK_Return},    {0x13, XK_Pause},
        {0x1B, XK_Escape},     {0x20, XK_space},       {0x21, XK_Prior},     {0x22, XK_Next},
        {0x23, XK_End},        {0x24, XK_Home},        {0x25, XK_Left},      {0x26, XK_Up},
        {0x27, XK_Right},      {0x28, XK_Down},        {0x2C, XK_Print},     {0x2D, XK_Insert},
        {0x2E, XK_Delete},     {0x6A, XK_KP_Multiply}, {0x6B, XK_KP_Add},    {0x6D, XK_KP_Subtract},
        {0x6E, XK_KP_Decimal}, {0x6F, XK_KP_Divide},   {0xBA, XK_semicolon}, {0xBB, XK_equal},
        {0xBC, XK_comma},      {0xBD, XK_minus},       {0xBE, XK_period},    {0xBF, XK_slash},
        {0xC0, XK_grave},      {0xDB, XK_bracketleft}, {0xDC, XK_backslash}, {0xDD, XK_bracketright},
        {0xDE, XK_apostrophe},
    };
    for (const auto &[code, keysym] : others) {
        if (code == vk)
            return keysym;
    }
    // 0 marks a key without a counterpart; DecodeHotkey turns it into an invalid result.
    return 0;
}

xcb_connection_t *Connection()
{
    // Null without an application object or when Qt runs on a platform other than X11, so callers
    // must check it.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

const QString Unavailable = QStringLiteral("global hotkeys are not available on Wayland");

// NumLock and CapsLock must not keep the key from working.
constexpr quint16 LockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

} // namespace

// The low byte is the key, the bits from 0x2000 up are the modifiers. 0x6041 splits into 0x41
// ('A'), 0x2000 (Shift) and 0x4000 (Control). Other bits are ignored.
HotkeyKeys DecodeHotkey(qint64 code)
{
    HotkeyKeys keys;
    keys.keysym = KeysymOf(int(code & 0xFF));
    if (code & 0x2000)
        keys.modifiers |= XCB_MOD_MASK_SHIFT;
    if (code & 0x4000)
        keys.modifiers |= XCB_MOD_MASK_CONTROL;
    if (code & 0x8000)
        keys.modifiers |= XCB_MOD_MASK_1;
    if (code & 0x10000)
        keys.modifiers |= XCB_MOD_MASK_4;
    keys.valid = code > 0 && keys.keysym != 0;
    return keys;
}

// Spells the combination as text for the portal: 0x6041 becomes "CTRL+SHIFT+a". Empty when the
// code is invalid or the key has no name.
QString HotkeyTrigger(qint64 code)
{
    const HotkeyKeys keys = DecodeHotkey(code);
    const char *name = keys.valid ? XKeysymToString(keys.keysym) : nullptr;
    if (!name)
        return {};
    QString trigger;
    for (const auto &[mask, modifier] : {std::pair{XCB_MOD_MASK_CONTROL, "CTRL+"}, std::pair{XCB_MOD_MASK_1, "ALT+"},
                                         std::pair{XCB_MOD_MASK_SHIFT, "SHIFT+"}, std::pair{XCB_MOD_MASK_4, "LOGO+"}}) {
        if (keys.modifiers & mask)
            trigger += QLatin1String(modifier);
    }
    return trigger + QLatin1String(name);
}

GlobalHotkey::GlobalHotkey(QObject *parent)
    : QObject(parent)
{}

GlobalHotkey::~GlobalHotkey()
{
    Unregister();
}

bool GlobalHotkey::Register(qint64 code)
{
    // Comes before all checks, so a failed call, or one with code 0, leaves no hotkey registered.
    Unregister();
    if (code == 0)
        return false;
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || !Connection())
        return AskPortal(code);
    const HotkeyKeys keys = DecodeHotkey(code);
    if (!keys.valid) {
        AddLogLine(QStringLiteral("Hotkey %1: no such key").arg(code));
        return false;
    }
    xcb_connection_t *connection = Connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(connection);
    xcb_keycode_t *keycodes = symbols ? xcb_key_symbols_get_keycode(symbols, keys.keysym) : nullptr;
    bool refused = false;
    // A keysym can sit on several physical keys; the list ends with XCB_NO_SYMBOL.
    for (xcb_keycode_t *keycode = keycodes; keycode && *keycode != XCB_NO_SYMBOL; ++keycode) {
        for (quint16 lock : LockVariants) {
            // X compares the modifiers of a grab exactly, so each lock state needs a grab of its
            // own. Control (4) is grabbed as 4, 6, 20 and 22.
            const quint16 modifiers = keys.modifiers | lock;
            // The checked request waits for the server's answer, so a refusal is known here and
            // not later as a stray error event.
            xcb_generic_error_t *error =
                xcb_request_check(connection, xcb_grab_key_checked(connection, 1, root, modifiers, *keycode,
                                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            if (error) {
                refused = true;
                std::free(error);
                continue;
            }
            m_grabbed.append({*keycode, modifiers});
        }
    }
    std::free(keycodes);
    if (symbols)
        xcb_key_symbols_free(symbols);
    // All or nothing: with one variant refused the key would work or fail depending on the locks,
    // so the grabs already granted are released again.
    if (refused || m_grabbed.isEmpty()) {
        AddLogLine(QStringLiteral("Hotkey %1 is not available (%2)")
                       .arg(code)
                       .arg(refused ? QStringLiteral("taken by another program") : QStringLiteral("no key code")));
        Unregister();
        return false;
    }
    m_modifiers = keys.modifiers;
    QCoreApplication::instance()->installNativeEventFilter(this);
    return true;
}

// In a Wayland session (X11 programs included) a grab sees only the program's own windows.
bool GlobalHotkey::AskPortal(qint64 code)
{
    // Created and connected only once, then reused: connecting again on each Register would emit
    // pressed several times per key press.
    if (!m_portal) {
        m_portal = new ShortcutPortal(this);
        connect(m_portal, &ShortcutPortal::activated, this, &GlobalHotkey::pressed);
        connect(m_portal, &ShortcutPortal::refused, this, [] { AddLogLine(Unavailable); });
    }
    if (!m_portal->Available()) {
        AddLogLine(Unavailable);
        return false;
    }
    const QString trigger = HotkeyTrigger(code);
    if (trigger.isEmpty()) {
        AddLogLine(QStringLiteral("Hotkey %1: no such key").arg(code));
        return false;
    }
    m_portal->Bind(trigger, QStringLiteral("Show or hide %1").arg(QGuiApplication::applicationDisplayName()));
    // True means that the shortcut was asked for. A refusal arrives as a signal and is logged;
    // Registered() tells whether it is bound.
    return true;
}

bool GlobalHotkey::Registered() const
{
    return !m_grabbed.isEmpty() || (m_portal && m_portal->Bound());
}

void GlobalHotkey::Unregister()
{
    if (m_portal)
        m_portal->Close();
    // The application object may already be gone when the destructor gets here.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    xcb_connection_t *connection = Connection();
    if (connection && !m_grabbed.isEmpty()) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        for (const Grab &grab : std::as_const(m_grabbed))
            xcb_ungrab_key(connection, grab.keycode, root, grab.modifiers);
        // xcb only buffers the ungrab requests; without the flush the keys could stay taken for a
        // while.
        xcb_flush(connection);
    }
    m_grabbed.clear();
}

bool GlobalHotkey::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit merely marks events sent by another client, so it is masked off before the
    // comparison.
    if ((event->response_type & 0x7F) != XCB_KEY_PRESS)
        return false;
    const auto *key = static_cast<const xcb_key_press_event_t *>(message);
    // Takes the lock bits out again: Control with NumLock on arrives as 20 and becomes 4, which is
    // what m_modifiers holds.
    const quint16 state = key->state & ~(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2);
    for (const Grab &grab : std::as_const(m_grabbed)) {
        if (grab.keycode == key->detail && state == m_modifiers) {
            // A handler may register another key and so change m_grabbed; the loop is left at once
            // and does not touch the list again.
            emit pressed();
            return true;
        }
    }
    return false;
}
