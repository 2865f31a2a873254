// The version check's answer: the program's state, the texts it shows and the numbers it compares.

#include "fuzzsupport.h"

#include "core/errorlog.h"
#include "core/uploadmodel.h"
#include "core/userprompt.h"
#include "service/versioncheck.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Both live across inputs, so what the prompt has collected is cleared by hand on each run, as
    // is the error log.
    static TAccountList accounts;
    static ScopedScriptedPrompt prompt;
    prompt.prompt.asked.clear();
    ErrorLog().clear();

    // A new check for each input starts at NotChecked, which the last branch relies on.
    VersionCheck check(accounts);
    const QByteArray answer = FuzzBytes(data, size);
    const bool applied = check.ApplyAnswer(answer);
    // A well-formed answer without members, such as "{}", counts as not applied.
    FuzzCheck(applied == !check.VersionResponse().Document().isEmpty(), "an answer applies when it holds members");
    if (applied) {
        const VersionCheckState state = check.VersionState();
        FuzzCheck(VersionAllowsWork(state) || state == VersionCheckState::UpdateRequired,
                  "an answer decides the state");
        // The results are dropped: the calls only have to cope with whatever numbers and texts the
        // answer held.
        VersionNumberText(check.MinVersion());
        VersionNumberText(check.LatestVersion());
        check.UpdateLink();
        check.UpdateSha256();
    } else {
        FuzzCheck(check.VersionState() == VersionCheckState::NotChecked, "an unusable answer changes nothing");
    }
    return 0;
}
