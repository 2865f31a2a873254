#pragma once

#include <QString>

// Where the service lives. The build defaults can be overridden per run by VIDOBRANA_API_URL and
// VIDOBRANA_UPLOAD_URL, which is how the demo, the tests and the benchmarks reach the local simulator.
QString ApiBaseUrl();
QString UploadBaseUrl();
// The maker's page that receives problem reports; VIDOBRANA_REPORT_URL overrides it.
QString ReportUrl();
