#pragma once

// True when the linked libcurl was built with TLS support.
bool CurlSupportsTls();
// Makes HasTlsLibraries/FindTlsLibraries of core/funkce.h answer from the linked libcurl.
void InstallTlsSupportProbe();
