#pragma once

#include <httplib.h>

#include <QByteArray>

#include <thread>

// An HTTP server on a loopback port, served from its own thread; handlers go on Http before Start.
class LoopbackHttpServer
{
public:
    httplib::Server Http;

    LoopbackHttpServer() = default;
    LoopbackHttpServer(const LoopbackHttpServer &) = delete;
    LoopbackHttpServer &operator=(const LoopbackHttpServer &) = delete;
    ~LoopbackHttpServer()
    {
        Http.stop();
        if (m_thread.joinable())
            m_thread.join();
    }

    bool Start()
    {
        m_port = Http.bind_to_any_port("127.0.0.1");
        if (m_port <= 0)
            return false;
        m_thread = std::thread([this] { Http.listen_after_bind(); });
        // stop() only ends a server whose loop runs already.
        while (!Http.is_running())
            std::this_thread::yield();
        return true;
    }
    int Port() const { return m_port; }
    QByteArray Base() const { return "http://127.0.0.1:" + QByteArray::number(m_port); }
    QByteArray Url(const QByteArray &path) const { return Base() + path; }

private:
    std::thread m_thread;
    int m_port = 0;
};
