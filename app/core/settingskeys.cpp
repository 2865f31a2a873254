#include "core/settingskeys.h"

#include "core/settings.h"
#include "core/uploadmodel.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Short words for the table's columns.
constexpr auto Bool = SettingType::Bool;
// Covers both qint64 and qint32 fields. The width is settled by the pointer a row's accessor
// returns, not by this type, so changing a member between the two needs no change in its row.
constexpr auto Int = SettingType::Int;
constexpr auto Text = SettingType::String;
constexpr auto ReadWrite = SettingUse::ReadWrite;
constexpr auto WriteOnly = SettingUse::WriteOnly;
constexpr auto Position = SettingUse::Position;

// The short names differ from the text in the document: General is "nastaveni", Windows is
// "settings" and Profile is "profily". That last word is also the name of a key inside General, so
// a section and a key must not be mixed up.
constexpr const char *General = SectionGeneral;
constexpr const char *Windows = SectionWindows;
constexpr const char *Profile = SectionProfile;

// Makes a lambda without captures, which converts to the plain function pointer a row stores. The
// address is taken anew at each call, so a row is not tied to one settings object. The member may
// carry an index: VU_FIELD(L1[3]) yields &t.settings.L1[3]. A member whose pointer type is not in
// SettingField does not compile.
#define VU_FIELD(member) [](SettingTarget &t) -> SettingField { return &t.settings.member; }
// The same for the upload defaults, which are a separate object in SettingTarget. Which of the two
// macros a row uses decides where its value lives; the row's section has no say in it.
#define VU_DEFAULT(member) [](SettingTarget &t) -> SettingField { return &t.defaults.member; }

// clang-format off
const SettingKey keyTable[] = {
    // section, key, type, default, text default, use, save step, field, users
    {General, "first_run", Bool, 0, "", WriteOnly, 3, nullptr, "written as false, not used"},
    {General, "eula", Bool, 0, "", WriteOnly, 3, nullptr, "written as false, not used"},
    {General, "ip", Text, 0, "", WriteOnly, 3, VU_FIELD(ip), "client address of the last version check; not read at start"},
    {General, "zprava", Bool, 0, "", WriteOnly, 3, nullptr, "written as false, not used"},
    {General, "zprava1", Bool, 0, "", WriteOnly, 3, nullptr, "written as false, not used"},
    {General, "zprava2", Bool, 0, "", WriteOnly, 3, nullptr, "written as false, not used"},
    {General, "verze", Int, 0, "", ReadWrite, 3, VU_FIELD(verze), "version number of the writer; sets the version-changed flag"},
    {General, "single", Bool, 0, "", ReadWrite, 3, VU_FIELD(single), "one running instance only (program entry)"},
    {General, "buffer", Int, 3, "", ReadWrite, 3, VU_FIELD(buffer), "position in the send buffer size table (HTTP worker)"},
    {General, "max_speed", Int, 0, "", ReadWrite, 3, VU_FIELD(max_speed), "upload speed limit in kB/s, 0 = none (HTTP worker, scheduler)"},
    {General, "up_max", Int, 2, "", ReadWrite, 3, VU_FIELD(up_max), "uploads running in parallel (scheduler)"},
    {General, "proxy_server", Text, 0, "", ReadWrite, 3, VU_FIELD(proxy_server), "proxy host (HTTP worker)"},
    {General, "proxy_port", Text, 0, "", ReadWrite, 3, VU_FIELD(proxy_port), "proxy port as text (HTTP worker)"},
    {General, "proxy_name", Text, 0, "", ReadWrite, 3, VU_FIELD(proxy_name), "proxy user name (HTTP worker)"},
    {General, "proxy_pass", Text, 0, "", ReadWrite, 3, VU_FIELD(proxy_pass), "proxy password (HTTP worker)"},
    {General, "proxy_enabled", Bool, 1, "", ReadWrite, 3, VU_FIELD(proxy_enabled), "use the proxy (HTTP worker)"},
    {General, "proxy_type", Int, 0, "", ReadWrite, 3, VU_FIELD(proxy_type), "HTTP, SOCKS4, SOCKS4A, SOCKS5 as 0..3 (HTTP worker)"},
    {General, "lang", Int, 1029, "", ReadWrite, 3, VU_FIELD(lang), "interface language: 1029 Czech, 1051 Slovak"},
    {General, "NewMessageVisitedAll", Text, 0, "", ReadWrite, 3, VU_FIELD(NewMessageVisitedAll), "message bars already seen"},
    {General, "timeout", Int, 600000, "", ReadWrite, 3, VU_FIELD(timeout), "read time-out of the network workers in ms"},
    {General, "pokusy_max", Int, 0, "", ReadWrite, 3, VU_FIELD(pokusy_max), "automatic retries of a failed upload (scheduler)"},
    {General, "prevent_sleep", Bool, 0, "", ReadWrite, 3, VU_FIELD(prevent_sleep), "keep the computer awake while uploading"},
    {General, "pause_metered", Bool, 0, "", ReadWrite, 3, VU_FIELD(pause_metered), "no uploads while the connection is metered (main window)"},
    {General, "hotkey", Int, 0, "", ReadWrite, 3, VU_FIELD(hotkey), "global hot key, 0 = none"},
    {General, "dir", Text, 0, "", ReadWrite, 3, VU_FIELD(dir), "last folder of the file and folder choosers"},
    {General, "dirdown", Text, 0, "", ReadWrite, 3, VU_FIELD(dirdown), "download folder (link download)"},
    {General, "nahravat_start", Bool, 0, "", ReadWrite, 3, VU_FIELD(nahravat_start), "start uploading after start-up (scheduler)"},
    {General, "DropTargetVisible", Bool, 1, "", ReadWrite, 3, VU_FIELD(DropTargetVisible), "floating drop target shown"},
    {General, "adv_settings", Bool, 0, "", ReadWrite, 3, VU_FIELD(adv_settings), "show the per-file options window on adding"},
    {General, "keyring_id", Text, 0, "", ReadWrite, 3, VU_FIELD(keyring_id), "this file's part of its keyring entries' keys"},

    {General, "dirmon_delay", Int, 0, "", ReadWrite, 5, VU_FIELD(dirmon_delay), "seconds before a watched folder's file starts"},
    {General, "remove_finished", Bool, 0, "", ReadWrite, 5, VU_FIELD(remove_finished), "remove an item when its upload is done"},
    {General, "PreserveFinished", Bool, 0, "", ReadWrite, 5, VU_FIELD(PreserveFinished), "keep finished items in the saved queue"},
    {General, "log_interval", Int, 10, "", ReadWrite, 5, VU_FIELD(log_interval), "kept, not otherwise used"},
    {General, "balloon", Bool, 0, "", ReadWrite, 5, VU_FIELD(balloon), "pop-up for every finished or failed file"},
    {General, "balloon_time", Int, 5, "", ReadWrite, 5, VU_FIELD(balloon_time), "seconds such a pop-up stays"},

    {Windows, "wp-l", Int, 0, "", ReadWrite, 6, VU_FIELD(wp_l), "main window normal rectangle, left; 0 = centred"},
    {Windows, "wp-t", Int, 0, "", ReadWrite, 6, VU_FIELD(wp_t), "main window normal rectangle, top; 0 = centred"},
    {Windows, "wp-r", Int, 685, "", ReadWrite, 6, VU_FIELD(wp_r), "main window normal rectangle, right"},
    {Windows, "wp-b", Int, 379, "", ReadWrite, 6, VU_FIELD(wp_b), "main window normal rectangle, bottom"},
    {Windows, "ws", Int, 0, "", ReadWrite, 6, VU_FIELD(ws), "main window state: 0 normal, 1 minimised, 2 maximised"},
    {Windows, "wd-l", Int, 0, "", ReadWrite, 6, VU_FIELD(wd_l), "drop target left; 0 = its own position"},
    {Windows, "wd-t", Int, 0, "", ReadWrite, 6, VU_FIELD(wd_t), "drop target top; 0 = its own position"},

    {General, "ico", Bool, 1, "", ReadWrite, 7, VU_FIELD(ico), "tray icon visible, minimise to the tray"},
    {General, "L1_0", Int, 140, "", ReadWrite, 7, VU_FIELD(L1[0]), "upload list column 0 width"},
    {General, "L1_1", Int, 100, "", ReadWrite, 7, VU_FIELD(L1[1]), "upload list column 1 width"},
    {General, "L1_2", Int, 95, "", ReadWrite, 7, VU_FIELD(L1[2]), "upload list column 2 width"},
    {General, "L1_3", Int, 65, "", ReadWrite, 7, VU_FIELD(L1[3]), "upload list column 3 width"},
    {General, "L1_4", Int, 55, "", ReadWrite, 7, VU_FIELD(L1[4]), "upload list column 4 width"},
    {General, "L1_5", Int, 60, "", ReadWrite, 7, VU_FIELD(L1[5]), "upload list column 5 width"},
    {General, "L1_6", Int, 70, "", ReadWrite, 7, VU_FIELD(L1[6]), "upload list column 6 width"},
    {General, "L1_7", Int, 60, "", ReadWrite, 7, VU_FIELD(L1[7]), "upload list column 7 width"},
    {General, "P1_0", Int, -1, "", Position, 7, VU_FIELD(P1[0]), "upload list column at position 0"},
    {General, "P1_1", Int, -1, "", Position, 7, VU_FIELD(P1[1]), "upload list column at position 1"},
    {General, "P1_2", Int, -1, "", Position, 7, VU_FIELD(P1[2]), "upload list column at position 2"},
    {General, "P1_3", Int, -1, "", Position, 7, VU_FIELD(P1[3]), "upload list column at position 3"},
    {General, "P1_4", Int, -1, "", Position, 7, VU_FIELD(P1[4]), "upload list column at position 4"},
    {General, "P1_5", Int, -1, "", Position, 7, VU_FIELD(P1[5]), "upload list column at position 5"},
    {General, "P1_6", Int, -1, "", Position, 7, VU_FIELD(P1[6]), "upload list column at position 6"},
    {General, "P1_7", Int, -1, "", Position, 7, VU_FIELD(P1[7]), "upload list column at position 7"},
    {General, "V1_0", Bool, 1, "", ReadWrite, 7, VU_FIELD(V1[0]), "upload list column 0 visible"},
    {General, "V1_1", Bool, 1, "", ReadWrite, 7, VU_FIELD(V1[1]), "upload list column 1 visible"},
    {General, "V1_2", Bool, 1, "", WriteOnly, 7, VU_FIELD(V1[2]), "upload list column 2 (Host) visible; written only, Host stays hidden"},
    {General, "V1_3", Bool, 1, "", ReadWrite, 7, VU_FIELD(V1[3]), "upload list column 3 visible"},
    {General, "V1_4", Bool, 1, "", ReadWrite, 7, VU_FIELD(V1[4]), "upload list column 4 visible"},
    {General, "V1_5", Bool, 1, "", ReadWrite, 7, VU_FIELD(V1[5]), "upload list column 5 visible"},
    {General, "V1_6", Bool, 1, "", ReadWrite, 7, VU_FIELD(V1[6]), "upload list column 6 visible"},
    {General, "V1_7", Bool, 1, "", ReadWrite, 7, VU_FIELD(V1[7]), "upload list column 7 visible"},

    {General, "copy_format", Text, 0, "%l", ReadWrite, 8, VU_FIELD(copy_format), "format for copying links"},

    {General, "uploadnuto_celk", Int, 0, "", ReadWrite, 9, VU_FIELD(uploadnuto_celk), "bytes uploaded, all runs"},
    {General, "today_data", Int, 0, "", ReadWrite, 9, VU_FIELD(today_data), "bytes uploaded, summed like the total"},
    {General, "today_day", Text, 0, "", ReadWrite, 9, VU_FIELD(today_day), "kept unchanged"},

    {General, "profily", Text, 0, "", WriteOnly, 10, nullptr, "written as an empty string, not read"},
    {Profile, "Dprivate", Bool, 0, "", ReadWrite, 10, VU_DEFAULT(Private), "upload default: private video"},
    {Profile, "DAdult", Bool, 0, "", ReadWrite, 10, VU_DEFAULT(Adult), "upload default: erotic video"},
    {Profile, "DEach", Bool, 0, "", ReadWrite, 10, VU_DEFAULT(Each), "upload default, stored only"},
    {Profile, "DSubtitles", Bool, 0, "", ReadWrite, 10, VU_DEFAULT(Subtitles), "ask for subtitle files on adding"},
    {Profile, "DDesc", Text, 0, "", ReadWrite, 10, VU_DEFAULT(Desc), "upload default: description"},
    {Profile, "DPass", Text, 0, "", ReadWrite, 10, VU_DEFAULT(Pass), "upload default, stored only"},
    {Profile, "DLang", Text, 0, "cz", ReadWrite, 10, VU_DEFAULT(Lang), "upload default: language cz, us or sk"},
    {Profile, "DTDir", Int, 0, "", ReadWrite, 10, VU_DEFAULT(TDir), "upload default: target folder, 0 = none"},

    {General, "cbbLang", Int, 0, "", ReadWrite, 11, VU_FIELD(cbbLang), "selected position of the upload language list"},
    {General, "planovac", Bool, 0, "", ReadWrite, 11, VU_FIELD(planovac), "time plan on (scheduler)"},
    {General, "planovac_s", Bool, 0, "", ReadWrite, 11, VU_FIELD(planovac_s), "start the queue at the start time"},
    {General, "planovac_e", Bool, 0, "", ReadWrite, 11, VU_FIELD(planovac_e), "stop at the end time"},
    {General, "planovac_start", Text, 0, "00:00", ReadWrite, 11, VU_FIELD(planovac_start), "start time hh:nn"},
    {General, "planovac_end", Text, 0, "00:00", ReadWrite, 11, VU_FIELD(planovac_end), "end time hh:nn"},
    {General, "planovac_ukoncit", Bool, 0, "", ReadWrite, 11, VU_FIELD(planovac_ukoncit), "at the end time stop running uploads too"},
    {General, "upozorneni", Bool, 0, "", ReadWrite, 11, VU_FIELD(upozorneni), "pop-up when the queue is finished"},
    {General, "upozorneni_cas", Int, 5, "", ReadWrite, 11, VU_FIELD(upozorneni_cas), "seconds that pop-up stays"},
    {General, "upozorneni_zvuk", Bool, 0, "", ReadWrite, 11, VU_FIELD(upozorneni_zvuk), "play the notification sound with pop-ups"},
    {General, "desktop_notifications", Bool, 0, "", ReadWrite, 11, VU_FIELD(desktop_notifications), "pop-ups through the desktop's notification service on X11 too"},

    {General, "SaveLogin", Bool, 0, "", ReadWrite, 12, VU_FIELD(SaveLogin), "keep the accounts in the file"},
};

// One row for each stored member of a watched folder. The element's index goes in front of the
// suffix, so the folder of element 2 is stored as "2sFolder"; renaming a suffix would leave values
// stored under the old name unread. The integer default of 0 means false for the booleans and is
// ignored by the text rows.
const IndexedSettingKey<TFolderMonEntry> folderMonTable[] = {
    {"bActive", Bool, 0, [](const TFolderMonEntry &e) -> QVariant { return e.bActive; },
     [](TFolderMonEntry &e, const QVariant &v) { e.bActive = v.toBool(); }, "the watch is on"},
    {"sFolder", Text, 0, [](const TFolderMonEntry &e) -> QVariant { return e.sFolder; },
     [](TFolderMonEntry &e, const QVariant &v) { e.sFolder = v.toString(); }, "the watched folder"},
    {"bSubFolders", Bool, 0, [](const TFolderMonEntry &e) -> QVariant { return e.bSubFolders; },
     [](TFolderMonEntry &e, const QVariant &v) { e.bSubFolders = v.toBool(); }, "watch the whole subtree"},
    {"sExt", Text, 0, [](const TFolderMonEntry &e) -> QVariant { return e.sExt; },
     [](TFolderMonEntry &e, const QVariant &v) { e.sExt = v.toString(); }, "extension filter"},
    {"bInclude", Bool, 0, [](const TFolderMonEntry &e) -> QVariant { return e.bInclude; },
     [](TFolderMonEntry &e, const QVariant &v) { e.bInclude = v.toBool(); }, "filter takes (true) or skips the extensions"},
};

// The account holds its texts as UTF-8 bytes while a QVariant carries them as QString, so the text
// rows convert in both directions. The tokens go through the accessors that take the account's
// lock; the other members are reached directly. The status is clamped before it is narrowed to
// quint8: 300 becomes 255 instead of wrapping to 44, and -1 becomes 0.
const IndexedSettingKey<TAcc> accountTable[] = {
    {AccountUserNameKey, Text, 0, [](const TAcc &a) -> QVariant { return QString::fromUtf8(a.UserName); },
     [](TAcc &a, const QVariant &v) { a.UserName = v.toString().toUtf8(); }, "e-mail address"},
    {AccountPasswordKey, Text, 0, [](const TAcc &a) -> QVariant { return QString::fromUtf8(a.Password); },
     [](TAcc &a, const QVariant &v) { a.Password = v.toString().toUtf8(); }, "password"},
    {"_pouzit", Bool, 0, [](const TAcc &a) -> QVariant { return a.Used; },
     [](TAcc &a, const QVariant &v) { a.Used = v.toBool(); }, "the account in use"},
    {"_status", Int, 1, [](const TAcc &a) -> QVariant { return qint64(a.Status); },
     [](TAcc &a, const QVariant &v) { a.Status = quint8(std::clamp<qint64>(v.toLongLong(), 0, 255)); },
     "0 signed in, 1 not confirmed, 2 rejected"},
    {"_str", Text, 0, [](const TAcc &a) -> QVariant { return QString::fromUtf8(a.GetToken()); },
     [](TAcc &a, const QVariant &v) { a.SetToken(v.toString().toUtf8()); }, "access token"},
    {"_str2", Text, 0, [](const TAcc &a) -> QVariant { return QString::fromUtf8(a.GetToken2()); },
     [](TAcc &a, const QVariant &v) { a.SetToken2(v.toString().toUtf8()); }, "second token text"},
};
// clang-format on

#undef VU_FIELD
#undef VU_DEFAULT

} // namespace

// The result has the type that belongs to the row: bool, qint64 or QString. For example "buffer"
// gives the integer 3, "proxy_enabled" gives true from its stored 1, and "DLang" gives the text
// "cz". Text rows ignore intDefault, and the other rows ignore textDefault.
QVariant SettingKey::DefaultValue() const
{
    // There is no default label, so a compiler that checks enum switches can point out a new
    // SettingType that has no case here.
    switch (type) {
    case SettingType::Bool:
        return intDefault != 0;
    case SettingType::Int:
        return intDefault;
    case SettingType::String:
        // Leaves the switch instead of returning, so that the return below also ends the function
        // for a value outside the enum.
        break;
    }
    // The default texts in the table are plain ASCII, such as "%l" and "00:00", which Latin-1
    // decoding leaves unchanged. A default with other characters, written in a UTF-8 source, would
    // come out as several wrong characters for each of them.
    return QString::fromLatin1(textDefault);
}

// Gives what a save has to write for this row. A row without a field, such as "eula", has no place
// at run time and answers with its default, so the caller can treat it like the rest.
QVariant SettingKey::Value(SettingTarget &target) const
{
    if (!field)
        return DefaultValue();
    // The generic lambda is compiled once for each pointer type in SettingField. The branches have
    // to be "if constexpr", because a branch meant for one type need not compile for the others.
    return std::visit(
        [](auto *p) -> QVariant {
            using T = std::remove_pointer_t<decltype(p)>;
            // Two of the field types need converting: bytes are decoded as UTF-8, and qint32 is
            // widened so that integers leave as qint64, the same type DefaultValue gives. The
            // bool, qint64 and QString fields go into the QVariant as they are.
            if constexpr (std::is_same_v<T, QByteArray>)
                return QString::fromUtf8(*p);
            else if constexpr (std::is_same_v<T, qint32>)
                return qint64(*p);
            else
                return *p;
        },
        field(target));
}

// The counterpart of Value. The type of the field picks the conversion, not the row's own type.
// Text that is no number becomes 0 in an integer field and not the row's default, so a caller who
// wants the default for such input has to test first. Limits of meaning, such as MinimumTimeout
// for "timeout", are not applied here either.
void SettingKey::SetValue(SettingTarget &target, const QVariant &value) const
{
    // Without a field the value is dropped. The row's use is not looked at: "ip" is WriteOnly but
    // has a field, so a call for it does store the value.
    if (!field)
        return;
    std::visit(
        [&value](auto *p) {
            using T = std::remove_pointer_t<decltype(p)>;
            // The qint32 branch clamps before it narrows, so 3000000000 is stored as 2147483647
            // and does not wrap to a negative number. The last branch is left for QByteArray and
            // writes UTF-8, which is what Value decodes.
            if constexpr (std::is_same_v<T, bool>)
                *p = value.toBool();
            else if constexpr (std::is_same_v<T, qint64>)
                *p = value.toLongLong();
            else if constexpr (std::is_same_v<T, qint32>)
                *p = qint32(std::clamp<qint64>(value.toLongLong(), std::numeric_limits<qint32>::min(),
                                               std::numeric_limits<qint32>::max()));
            else if constexpr (std::is_same_v<T, QString>)
                *p = value.toString();
            else
                *p = value.toString().toUtf8();
        },
        field(target));
}

// The span looks at a table that lives as long as the program, so it may be kept. Its order is the
// order of writing, which means that moving a row moves its key in the save.
std::span<const SettingKey> SettingKeys()
{
    return keyTable;
}

// A linear search that returns the first match. The row it points to is part of the static table,
// so the pointer stays valid and must not be freed.
const SettingKey *FindSettingKey(const char *section, const char *key)
{
    for (const SettingKey &row : keyTable) {
        // Section and key both have to match, and the compare is case-sensitive: "timeout" is
        // found in General but not in Windows, and "Timeout" is found in neither. Both arguments
        // must be non-null, as strcmp reads them without a test.
        if (std::strcmp(row.section, section) == 0 && std::strcmp(row.key, key) == 0)
            return &row;
    }
    return nullptr;
}

// These rows describe a single element. The number of elements, kept under FolderMonCountKey, is
// not among them, so a caller has to handle it beside the rows.
std::span<const IndexedSettingKey<TFolderMonEntry>> FolderMonKeys()
{
    return folderMonTable;
}

// Indexed rows name no section, so the caller chooses the one to read or write, and the element
// count under AccountsCountKey is again separate. The user name and password suffixes come from
// constants in the header, so code that uses those constants follows a rename.
std::span<const IndexedSettingKey<TAcc>> AccountKeys()
{
    return accountTable;
}
