#pragma once

#include "gtk/startup.hpp"

// Hooks of the test build only (KOLVEX_TEST_BUILD); a release build has none.
//
// Environment:
//   KOLVEX_TEST_QUERY=selftest=1    "main" loads index.html with this query.
//   KOLVEX_TEST_PAGE=__test/x.html  "main" loads this app-relative address
//                                   instead (the test build embeds the
//                                   end-to-end probe pages under /__test/).
//   KOLVEX_TEST_REVEAL_MS=30000     how long "main" may stay hidden before
//                                   the host shows it (2500 otherwise).
//   KOLVEX_TEST_CONTROL=stdio       reads one JSON request per line on stdin
//                                   and prints each answer as one line
//                                   "@kolvex-test {json}" on stdout:
//     {"id":1,"op":"eval","script":"return document.title"}  runs the script
//         as the body of an async function in the page of "label" (default
//         "main") and answers {"id":1,"ok":<JSON of the result>} or
//         {"id":1,"error":"..."}. Reading a self-test's outcome:
//         {"id":2,"op":"eval","script":"return window.__kolvexTestResults ?? null"}
//     {"op":"emit","event":"x","payload":null,"label":"main"}  host event
//     {"op":"close","label":"main"}      the window manager's close
//     {"op":"kill","label":"main"}       ends the page's web process
//     {"op":"snapshot","label":"main","path":"/tmp/a.png"}  page to PNG
//     {"op":"windows"}                   labels, visibility, sizes, X ids
//     {"op":"heartbeat"}                 starts a 5 ms tick on the main loop
//         on first use; answers {"largestGapMs"}: the longest the loop went
//         without a tick since the previous heartbeat request
//   KOLVEX_TEST_SITE_ROOT=https://127.0.0.1:PORT/  the product site the
//                                   update check and the download link use
//                                   (default TEST_SITE_ROOT, a closed port).
//   KOLVEX_TEST_CA_FILE=/tmp/ca.pem  certificates trusted instead of the
//                                   system's, for a local HTTPS server.
//   KOLVEX_TEST_LOCAL_DOWNLOADS=1   dropped links may reach loopback and
//                                   private addresses (refused otherwise).
// Test commands the page can call: test_bytes {"size"} answers that many
// raw bytes (i % 256) from a worker thread; test_upload_info {"token"}
// answers {"size","sum"} of bytes posted to /__host/upload; test_report
// {"text"} prints "@kolvex-test {"report":text}" on stdout.

namespace kolvex::gtk {

// Port 1 on loopback: nothing listens there, so a check fails at once.
inline constexpr char const* TEST_SITE_ROOT = "http://127.0.0.1:1/";

RunOptions test_run_options(RunOptions options);

}
