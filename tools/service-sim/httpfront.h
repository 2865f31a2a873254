#pragma once

#include "faults.h"
#include "journal.h"
#include "simservice.h"

#include <httplib.h>

#include <atomic>
#include <string>

// Wires the service, the faults and the journal to an httplib server: streams request bodies,
// records each request, injects faults and serves the control calls under /_sim/.
class HttpFront
{
public:
    HttpFront(httplib::Server &server, SimService &service, FaultTable &faults, Journal &journal, bool tls);

private:
    void serve(const httplib::Request &req, httplib::Response &res, const httplib::ContentReader *reader);
    void control(const httplib::Request &req, httplib::Response &res, const std::string &body);

    httplib::Server &m_server;
    SimService &m_service;
    FaultTable &m_faults;
    Journal &m_journal;
    bool m_tls;
    std::atomic<uint64_t> m_incoming{0};
    std::atomic<int64_t> m_inFlight{0}; // requests being served, slow answers included
};
