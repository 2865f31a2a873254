// Stands in for the program in the self-update tests: vu_update_probe_old and vu_update_probe_new differ
// only in their marker. Each start appends one line to $VU_PROBE_RECORD:
//   <marker> <working folder> <session leader: 1/0> <open descriptors, comma-separated>[ [argument]...]
// and then stays $VU_PROBE_LIFE_MS milliseconds (default 0). The padding keeps the file above the
// self-update's size floor.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

[[gnu::used]] static const char g_padding[600000] = {PROBE_MARKER[0]};

int main(int argc, char **argv)
{
    std::string descriptors;
    if (DIR *fds = opendir("/proc/self/fd")) {
        const int own = dirfd(fds);
        while (const dirent *entry = readdir(fds)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own)
                continue;
            descriptors += (descriptors.empty() ? "" : ",") + std::string(entry->d_name);
        }
        closedir(fds);
    }
    char cwd[4096] = {};
    if (!getcwd(cwd, sizeof cwd))
        cwd[0] = '?';
    if (const char *record = std::getenv("VU_PROBE_RECORD")) {
        if (FILE *out = std::fopen(record, "a")) {
            std::fprintf(out, "%s %s %d %s", PROBE_MARKER, cwd, getsid(0) == getpid() ? 1 : 0, descriptors.c_str());
            for (int i = 1; i < argc; ++i)
                std::fprintf(out, " [%s]", argv[i]);
            std::fprintf(out, "\n");
            std::fclose(out);
        }
    }
    if (const char *life = std::getenv("VU_PROBE_LIFE_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(life)));
    return g_padding[1];
}
