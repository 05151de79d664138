// HTTP transport: every exchange with the server goes through here.
//
// One libcurl easy handle (g_curl) serves the whole process so that
// connections, TLS sessions and name lookups are reused; one mutex serialises
// all requests, so a long download delays every other request. Call any
// operation from any thread, in any order; nothing needs setting up or
// shutting down.
//
// The URL is "https://" for port 443 and "http://" otherwise, then the host
// as given, then ":" + port unless the port is 80 or 443, then the path
// (query included), after a "/" when it does not begin with one. libcurl's
// URL API makes the part before the path, and a path always follows a "/",
// so no path - whatever the server published - can name another host or
// port. Port 443 verifies the peer and host against the system's
// certificate store; no other port uses TLS. Redirects are not followed.
//
// Failure: every operation returns true only when the transfer completed and
// the status is 200..299. `out` is cleared first and holds whatever body
// arrived (an error page with its 404, say). A transfer that failed (refused,
// timed out, dropped, TLS refused) is tried once more on a fresh connection;
// an HTTP error status is an answer and is not retried. The status reported
// is that of the completed transfer, 0 when none completed. Nothing is
// logged: callers word their own messages.
//
// A process that is ending (lumo::requestStop, common/stop.h) sends no new
// request and aborts those under way within about a second; they fail like
// any other failed transfer.
//
// Limits. Every body is capped while it arrives (a capped answer is a failed
// request, not retried, with `out` emptied), so a broken or hostile server
// cannot exhaust memory:
//   get, getCond  documents: 2 s to connect, 4 s for the whole transfer,
//                 at most kDocumentMaxBody bytes.
//   download      the plugin package and the launcher executable: 2 s to
//                 connect, a low-speed cut-off (the transfer is given up
//                 when it averages under 1000 bytes/s over 30 s, i.e. when
//                 the line stalls), an overall deadline chosen by the caller
//                 (a line that trickles just fast enough would otherwise
//                 hold the job for hours), at most kDownloadMaxBody bytes.
//                 A download runs on a handle of its own, so a long one
//                 never holds up the documents other jobs ask for, and a
//                 stop flag ends it within about a second.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace net {

// The port that means HTTPS; every other port is plain HTTP.
constexpr int kHttpsPort = 443;

constexpr std::size_t kDocumentMaxBody = 32u << 20;   // 32 MiB
constexpr std::size_t kDownloadMaxBody = 256u << 20;  // 256 MiB

// The limits of one operation; the three public forms use the constants
// below. Exposed so tests can exercise the cut-offs without waiting for
// the real ones.
struct Limits {
  long connectSecs = 2;
  long totalSecs = 4;       // 0: no total limit
  long lowSpeedBytes = 0;   // 0: no low-speed cut-off
  long lowSpeedSecs = 0;
  std::size_t maxBody = kDocumentMaxBody;
};
extern const Limits kDocumentLimits;  // get, getCond
extern const Limits kDownloadLimits;  // download

// The URL a request goes to (the rule above) into `out`; false, with `out`
// untouched, when libcurl will not take the host.
[[nodiscard]] bool url(const std::string& host, int port, const std::string& path, std::string& out);

// The one test of a download location the server published (a release's
// "url"): the path, query included, to request from host:port. Accepted are
// a path that begins with a single "/", and an absolute URL whose scheme,
// host and port are those of host:port ("https" exactly for port 443) or
// those of https://home:443, the product's own server; an absolute URL
// gives only its path and query. Refused (false, `path` untouched): any
// other text - a relative name ("@other:8080/x" would otherwise become the
// user-info part of our URL), "//other/x", another host, scheme or port,
// user-info, and control characters, blanks or backslashes anywhere.
[[nodiscard]] bool publishedPath(const std::string& published, const std::string& host, int port,
                                 const std::string& home, std::string& path);

// GET a document.
[[nodiscard]] bool get(const std::string& host, int port, const std::string& path, std::string& out);
// GET a document, reporting the status (304 for "unchanged", say).
[[nodiscard]] bool getCond(const std::string& host, int port, const std::string& path, std::string& out,
             int& status);
// GET a large file (plugin package, launcher executable) with the download
// limits; `status`, when given, as for getCond.
[[nodiscard]] bool download(const std::string& host, int port, const std::string& path, std::string& out,
              int* status = nullptr);

// What a caller adds to one download, and what it learns beyond the body.
struct DownloadControl {
  long deadlineSecs = 0;                        // whole transfer, retry included; 0: none
  const std::atomic<bool>* stop = nullptr;      // when it turns true the transfer ends (within ~1 s)
  // Called now and then with the bytes received so far and the announced
  // length (0 when none was announced), from the calling thread.
  std::function<void(std::uint64_t got, std::uint64_t total)> progress;

  int status = 0;           // as for getCond
  bool timedOut = false;    // the deadline ended it
  bool stopped = false;     // the stop flag ended it
  long long announced = -1; // the Content-Length of the answer, -1 when none
};
[[nodiscard]] bool download(const std::string& host, int port, const std::string& path, std::string& out,
                            DownloadControl& control);

// The common operation behind the three: one attempt, then one on a fresh
// connection if the transfer failed.
[[nodiscard]] bool fetch(const std::string& host, int port, const std::string& path, std::string& out,
           int& status, const Limits& limits);

// Documents that do not wait on each other: GETs sent side by side over up
// to kPoolConnections connections of the batch's own (the shared handle
// above stays for everything else), in the order given, each with the
// document limits and the retry of fetch(). The reader takes the answers in
// any order it likes; workers run at most `ahead` requests past the last
// one taken, and stop running ahead while the answers waiting to be taken
// would pass `heldMax` bytes (those under way counted at kBatchAnswerMax),
// so a slow reader - or a server sending large answers - does not gather
// every answer in memory.
// Destroying the batch sends nothing more and waits for the requests under
// way (each bounded by the document limits).
//
// Sixteen connections: a scan asks once per published airport of the packs,
// a few hundred small documents, and with a server 50 ms away eight
// connections alone would keep the start-up check waiting for two seconds.
constexpr std::size_t kPoolConnections = 16;
constexpr std::size_t kBatchHeldMax = 64u << 20;  // 64 MiB
// One answer of a batch (a publisher list, a taxi network) at most; a batch
// holds at most heldMax bytes of answers, those under way counted at this,
// plus the one answer its reader waits for.
constexpr std::size_t kBatchAnswerMax = 4u << 20;  // 4 MiB

// Why the calling thread's last request failed, where it matters to the
// user: a server whose certificate was refused is not the same as a dead
// one. Set by every operation above (and by Batch::take for its request).
enum class Failure { None, Certificate };
Failure lastFailure();

class Batch {
 public:
  Batch(const std::string& host, int port, std::vector<std::string> paths, std::size_t ahead = 64,
        std::size_t heldMax = kBatchHeldMax);
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  std::size_t size() const;
  // Waits for request i and moves its body out; true as get() would be.
  // Each request is taken once; a second take gives false and no body.
  [[nodiscard]] bool take(std::size_t i, std::string& body);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace net
