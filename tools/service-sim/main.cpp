#include <httplib.h>

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    int port = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--port")
            port = std::stoi(argv[i + 1]);
    httplib::Server server;
    if (port == 0)
        port = server.bind_to_any_port("127.0.0.1");
    else if (!server.bind_to_port("127.0.0.1", port))
        return 1;
    std::printf("listening on %d\n", port);
    std::fflush(stdout);
    server.listen_after_bind();
    return 0;
}
