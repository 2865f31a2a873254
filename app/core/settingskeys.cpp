#include "core/settingskeys.h"

#include "core/settings.h"
#include "core/uploadmodel.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr auto B = SettingType::Bool;
constexpr auto I = SettingType::Int;
constexpr auto S = SettingType::String;
constexpr auto RW = SettingUse::ReadWrite;
constexpr auto WO = SettingUse::WriteOnly;
constexpr auto POS = SettingUse::Position;

constexpr const char *N = SectionGeneral;
constexpr const char *W = SectionWindows;
constexpr const char *P = SectionProfile;

#define VU_FIELD(member) [](SettingTarget &t) -> SettingField { return &t.settings.member; }
#define VU_DEFAULT(member) [](SettingTarget &t) -> SettingField { return &t.defaults.member; }

// clang-format off
const SettingKey keyTable[] = {
    // section, key, type, default, text default, use, save step, field, users
    {N, "first_run", B, 0, "", WO, 3, nullptr, "written as false, not used"},
    {N, "eula", B, 0, "", WO, 3, nullptr, "written as false, not used"},
    {N, "ip", S, 0, "", WO, 3, VU_FIELD(ip), "client address of the last version check; not read at start"},
    {N, "zprava", B, 0, "", WO, 3, nullptr, "written as false, not used"},
    {N, "zprava1", B, 0, "", WO, 3, nullptr, "written as false, not used"},
    {N, "zprava2", B, 0, "", WO, 3, nullptr, "written as false, not used"},
    {N, "verze", I, 0, "", RW, 3, VU_FIELD(verze), "version number of the writer; sets the version-changed flag"},
    {N, "single", B, 0, "", RW, 3, VU_FIELD(single), "one running instance only (program entry)"},
    {N, "buffer", I, 3, "", RW, 3, VU_FIELD(buffer), "position in the send buffer size table (HTTP worker)"},
    {N, "max_speed", I, 0, "", RW, 3, VU_FIELD(max_speed), "upload speed limit in kB/s, 0 = none (HTTP worker, scheduler)"},
    {N, "up_max", I, 2, "", RW, 3, VU_FIELD(up_max), "uploads running in parallel (scheduler)"},
    {N, "proxy_server", S, 0, "", RW, 3, VU_FIELD(proxy_server), "proxy host (HTTP worker)"},
    {N, "proxy_port", S, 0, "", RW, 3, VU_FIELD(proxy_port), "proxy port as text (HTTP worker)"},
    {N, "proxy_name", S, 0, "", RW, 3, VU_FIELD(proxy_name), "proxy user name (HTTP worker)"},
    {N, "proxy_pass", S, 0, "", RW, 3, VU_FIELD(proxy_pass), "proxy password (HTTP worker)"},
    {N, "proxy_enabled", B, 1, "", RW, 3, VU_FIELD(proxy_enabled), "use the proxy (HTTP worker)"},
    {N, "proxy_type", I, 0, "", RW, 3, VU_FIELD(proxy_type), "HTTP, SOCKS4, SOCKS4A, SOCKS5 as 0..3 (HTTP worker)"},
    {N, "lang", I, 1029, "", RW, 3, VU_FIELD(lang), "interface language: 1029 Czech, 1051 Slovak"},
    {N, "NewMessageVisitedAll", S, 0, "", RW, 3, VU_FIELD(NewMessageVisitedAll), "message bars already seen"},
    {N, "timeout", I, 600000, "", RW, 3, VU_FIELD(timeout), "read time-out of the network workers in ms"},
    {N, "pokusy_max", I, 0, "", RW, 3, VU_FIELD(pokusy_max), "automatic retries of a failed upload (scheduler)"},
    {N, "prevent_sleep", B, 0, "", RW, 3, VU_FIELD(prevent_sleep), "keep the computer awake while uploading"},
    {N, "hotkey", I, 0, "", RW, 3, VU_FIELD(hotkey), "global hot key, 0 = none"},
    {N, "dir", S, 0, "", RW, 3, VU_FIELD(dir), "last folder of the file and folder choosers"},
    {N, "dirdown", S, 0, "", RW, 3, VU_FIELD(dirdown), "download folder (link download)"},
    {N, "nahravat_start", B, 0, "", RW, 3, VU_FIELD(nahravat_start), "start uploading after start-up (scheduler)"},
    {N, "DropTargetVisible", B, 1, "", RW, 3, VU_FIELD(DropTargetVisible), "floating drop target shown"},
    {N, "adv_settings", B, 0, "", RW, 3, VU_FIELD(adv_settings), "show the per-file options window on adding"},

    {N, "dirmon_delay", I, 0, "", RW, 5, VU_FIELD(dirmon_delay), "seconds before a watched folder's file starts"},
    {N, "remove_finished", B, 0, "", RW, 5, VU_FIELD(remove_finished), "remove an item when its upload is done"},
    {N, "PreserveFinished", B, 0, "", RW, 5, VU_FIELD(PreserveFinished), "keep finished items in the saved queue"},
    {N, "log_interval", I, 10, "", RW, 5, VU_FIELD(log_interval), "kept, not otherwise used"},
    {N, "balloon", B, 0, "", RW, 5, VU_FIELD(balloon), "pop-up for every finished or failed file"},
    {N, "balloon_time", I, 5, "", RW, 5, VU_FIELD(balloon_time), "seconds such a pop-up stays"},

    {W, "wp-l", I, 0, "", RW, 6, VU_FIELD(wp_l), "main window normal rectangle, left; 0 = centred"},
    {W, "wp-t", I, 0, "", RW, 6, VU_FIELD(wp_t), "main window normal rectangle, top; 0 = centred"},
    {W, "wp-r", I, 685, "", RW, 6, VU_FIELD(wp_r), "main window normal rectangle, right"},
    {W, "wp-b", I, 379, "", RW, 6, VU_FIELD(wp_b), "main window normal rectangle, bottom"},
    {W, "ws", I, 0, "", RW, 6, VU_FIELD(ws), "main window state: 0 normal, 1 minimised, 2 maximised"},
    {W, "wd-l", I, 0, "", RW, 6, VU_FIELD(wd_l), "drop target left; 0 = its own position"},
    {W, "wd-t", I, 0, "", RW, 6, VU_FIELD(wd_t), "drop target top; 0 = its own position"},

    {N, "ico", B, 1, "", RW, 7, VU_FIELD(ico), "tray icon visible, minimise to the tray"},
    {N, "L1_0", I, 140, "", RW, 7, VU_FIELD(L1[0]), "upload list column 0 width"},
    {N, "L1_1", I, 100, "", RW, 7, VU_FIELD(L1[1]), "upload list column 1 width"},
    {N, "L1_2", I, 95, "", RW, 7, VU_FIELD(L1[2]), "upload list column 2 width"},
    {N, "L1_3", I, 65, "", RW, 7, VU_FIELD(L1[3]), "upload list column 3 width"},
    {N, "L1_4", I, 55, "", RW, 7, VU_FIELD(L1[4]), "upload list column 4 width"},
    {N, "L1_5", I, 60, "", RW, 7, VU_FIELD(L1[5]), "upload list column 5 width"},
    {N, "L1_6", I, 70, "", RW, 7, VU_FIELD(L1[6]), "upload list column 6 width"},
    {N, "L1_7", I, 60, "", RW, 7, VU_FIELD(L1[7]), "upload list column 7 width"},
    {N, "P1_0", I, -1, "", POS, 7, VU_FIELD(P1[0]), "upload list column at position 0"},
    {N, "P1_1", I, -1, "", POS, 7, VU_FIELD(P1[1]), "upload list column at position 1"},
    {N, "P1_2", I, -1, "", POS, 7, VU_FIELD(P1[2]), "upload list column at position 2"},
    {N, "P1_3", I, -1, "", POS, 7, VU_FIELD(P1[3]), "upload list column at position 3"},
    {N, "P1_4", I, -1, "", POS, 7, VU_FIELD(P1[4]), "upload list column at position 4"},
    {N, "P1_5", I, -1, "", POS, 7, VU_FIELD(P1[5]), "upload list column at position 5"},
    {N, "P1_6", I, -1, "", POS, 7, VU_FIELD(P1[6]), "upload list column at position 6"},
    {N, "P1_7", I, -1, "", POS, 7, VU_FIELD(P1[7]), "upload list column at position 7"},
    {N, "V1_0", B, 1, "", RW, 7, VU_FIELD(V1[0]), "upload list column 0 visible"},
    {N, "V1_1", B, 1, "", RW, 7, VU_FIELD(V1[1]), "upload list column 1 visible"},
    {N, "V1_2", B, 1, "", WO, 7, VU_FIELD(V1[2]), "upload list column 2 (Host) visible; written only, Host stays hidden"},
    {N, "V1_3", B, 1, "", RW, 7, VU_FIELD(V1[3]), "upload list column 3 visible"},
    {N, "V1_4", B, 1, "", RW, 7, VU_FIELD(V1[4]), "upload list column 4 visible"},
    {N, "V1_5", B, 1, "", RW, 7, VU_FIELD(V1[5]), "upload list column 5 visible"},
    {N, "V1_6", B, 1, "", RW, 7, VU_FIELD(V1[6]), "upload list column 6 visible"},
    {N, "V1_7", B, 1, "", RW, 7, VU_FIELD(V1[7]), "upload list column 7 visible"},

    {N, "copy_format", S, 0, "%l", RW, 8, VU_FIELD(copy_format), "format for copying links"},

    {N, "uploadnuto_celk", I, 0, "", RW, 9, VU_FIELD(uploadnuto_celk), "bytes uploaded, all runs"},
    {N, "today_data", I, 0, "", RW, 9, VU_FIELD(today_data), "bytes uploaded, summed like the total"},
    {N, "today_day", S, 0, "", RW, 9, VU_FIELD(today_day), "kept unchanged"},

    {N, "profily", S, 0, "", WO, 10, nullptr, "written as an empty string, not read"},
    {P, "Dprivate", B, 0, "", RW, 10, VU_DEFAULT(Private), "upload default: private video"},
    {P, "DAdult", B, 0, "", RW, 10, VU_DEFAULT(Adult), "upload default: erotic video"},
    {P, "DEach", B, 0, "", RW, 10, VU_DEFAULT(Each), "upload default, stored only"},
    {P, "DSubtitles", B, 0, "", RW, 10, VU_DEFAULT(Subtitles), "ask for subtitle files on adding"},
    {P, "DDesc", S, 0, "", RW, 10, VU_DEFAULT(Desc), "upload default: description"},
    {P, "DPass", S, 0, "", RW, 10, VU_DEFAULT(Pass), "upload default, stored only"},
    {P, "DLang", S, 0, "cz", RW, 10, VU_DEFAULT(Lang), "upload default: language cz, us or sk"},
    {P, "DTDir", I, 0, "", RW, 10, VU_DEFAULT(TDir), "upload default: target folder, 0 = none"},

    {N, "cbbLang", I, 0, "", RW, 11, VU_FIELD(cbbLang), "selected position of the upload language list"},
    {N, "planovac", B, 0, "", RW, 11, VU_FIELD(planovac), "time plan on (scheduler)"},
    {N, "planovac_s", B, 0, "", RW, 11, VU_FIELD(planovac_s), "start the queue at the start time"},
    {N, "planovac_e", B, 0, "", RW, 11, VU_FIELD(planovac_e), "stop at the end time"},
    {N, "planovac_start", S, 0, "00:00", RW, 11, VU_FIELD(planovac_start), "start time hh:nn"},
    {N, "planovac_end", S, 0, "00:00", RW, 11, VU_FIELD(planovac_end), "end time hh:nn"},
    {N, "planovac_ukoncit", B, 0, "", RW, 11, VU_FIELD(planovac_ukoncit), "at the end time stop running uploads too"},
    {N, "upozorneni", B, 0, "", RW, 11, VU_FIELD(upozorneni), "pop-up when the queue is finished"},
    {N, "upozorneni_cas", I, 5, "", RW, 11, VU_FIELD(upozorneni_cas), "seconds that pop-up stays"},
    {N, "upozorneni_zvuk", B, 0, "", RW, 11, VU_FIELD(upozorneni_zvuk), "play the notification sound with pop-ups"},

    {N, "SaveLogin", B, 0, "", RW, 12, VU_FIELD(SaveLogin), "keep the accounts in the file"},
};

const IndexedSettingKey<TFolderMonEntry> folderMonTable[] = {
    {"bActive", B, 0, [](const TFolderMonEntry &e) -> QVariant { return e.bActive; },
     [](TFolderMonEntry &e, const QVariant &v) { e.bActive = v.toBool(); }, "the watch is on"},
    {"sFolder", S, 0, [](const TFolderMonEntry &e) -> QVariant { return e.sFolder; },
     [](TFolderMonEntry &e, const QVariant &v) { e.sFolder = v.toString(); }, "the watched folder"},
    {"bSubFolders", B, 0, [](const TFolderMonEntry &e) -> QVariant { return e.bSubFolders; },
     [](TFolderMonEntry &e, const QVariant &v) { e.bSubFolders = v.toBool(); }, "watch the whole subtree"},
    {"sExt", S, 0, [](const TFolderMonEntry &e) -> QVariant { return e.sExt; },
     [](TFolderMonEntry &e, const QVariant &v) { e.sExt = v.toString(); }, "extension filter"},
    {"bInclude", B, 0, [](const TFolderMonEntry &e) -> QVariant { return e.bInclude; },
     [](TFolderMonEntry &e, const QVariant &v) { e.bInclude = v.toBool(); }, "filter takes (true) or skips the extensions"},
};

const IndexedSettingKey<TAcc> accountTable[] = {
    {"_username", S, 0, [](const TAcc &a) -> QVariant { return QString::fromUtf8(a.UserName); },
     [](TAcc &a, const QVariant &v) { a.UserName = v.toString().toUtf8(); }, "e-mail address"},
    {"_userpass", S, 0, [](const TAcc &a) -> QVariant { return QString::fromUtf8(a.Password); },
     [](TAcc &a, const QVariant &v) { a.Password = v.toString().toUtf8(); }, "password"},
    {"_pouzit", B, 0, [](const TAcc &a) -> QVariant { return a.Used; },
     [](TAcc &a, const QVariant &v) { a.Used = v.toBool(); }, "the account in use"},
    {"_status", I, 1, [](const TAcc &a) -> QVariant { return qint64(a.Status); },
     [](TAcc &a, const QVariant &v) { a.Status = quint8(std::clamp<qint64>(v.toLongLong(), 0, 255)); },
     "0 signed in, 1 not confirmed, 2 rejected"},
    {"_str", S, 0, [](const TAcc &a) -> QVariant { return QString::fromUtf8(a.GetToken()); },
     [](TAcc &a, const QVariant &v) { a.SetToken(v.toString().toUtf8()); }, "access token"},
    {"_str2", S, 0, [](const TAcc &a) -> QVariant { return QString::fromUtf8(a.GetToken2()); },
     [](TAcc &a, const QVariant &v) { a.SetToken2(v.toString().toUtf8()); }, "second token text"},
};
// clang-format on

#undef VU_FIELD
#undef VU_DEFAULT

} // namespace

QVariant SettingKey::DefaultValue() const
{
    switch (type) {
    case SettingType::Bool:
        return intDefault != 0;
    case SettingType::Int:
        return intDefault;
    case SettingType::String:
        break;
    }
    return QString::fromLatin1(textDefault);
}

QVariant SettingKey::Value(SettingTarget &target) const
{
    if (!field)
        return DefaultValue();
    return std::visit(
        [](auto *p) -> QVariant {
            using T = std::remove_pointer_t<decltype(p)>;
            if constexpr (std::is_same_v<T, QByteArray>)
                return QString::fromUtf8(*p);
            else if constexpr (std::is_same_v<T, qint32>)
                return qint64(*p);
            else
                return *p;
        },
        field(target));
}

void SettingKey::SetValue(SettingTarget &target, const QVariant &value) const
{
    if (!field)
        return;
    std::visit(
        [&value](auto *p) {
            using T = std::remove_pointer_t<decltype(p)>;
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

std::span<const SettingKey> SettingKeys()
{
    return keyTable;
}

const SettingKey *FindSettingKey(const char *section, const char *key)
{
    for (const SettingKey &row : keyTable) {
        if (std::strcmp(row.section, section) == 0 && std::strcmp(row.key, key) == 0)
            return &row;
    }
    return nullptr;
}

std::span<const IndexedSettingKey<TFolderMonEntry>> FolderMonKeys()
{
    return folderMonTable;
}

std::span<const IndexedSettingKey<TAcc>> AccountKeys()
{
    return accountTable;
}
