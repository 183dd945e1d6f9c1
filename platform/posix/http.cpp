// HTTP(S) GET with libcurl. The multi interface drives one easy handle so that the
// body can be pulled in reads, like WinHttpReadData, and so that no body byte is taken
// in before the caller has seen the status: until a read asks for data, the write
// callback pauses the transfer and curl keeps the bytes.
//
// A session keeps pairs of multi and easy handle between exchanges: curl keeps the
// connections a transfer leaves open in the multi handle's cache, so the next exchange
// on that pair goes over the same connection. One pair serves one exchange at a time,
// so exchanges open at once have a connection each.
#include "platform/http.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/owned.h"
#include "platform/posix/fd.h"
#include "platform/posix/file_io.h"
#include "platform/posix/http_testing.h"
#include "platform/text.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// WinHTTP's timeouts. curl has one limit for name lookup, connect and TLS handshake
// together, so the phases are timed here from curl's own marks: the lookup may take
// 6 s, the TCP connect another 6 s after it, and the TLS handshake (and a proxy's
// tunnel) is a wait for the server like any other, bounded by the receive timeout.
constexpr auto kResolveTimeout = std::chrono::milliseconds(6000);
constexpr auto kConnectTimeout = std::chrono::milliseconds(6000);
// The longest wait for the next bytes of the response.
constexpr auto kReceiveTimeout = std::chrono::milliseconds(20000);
// curl's own limit only backs the phases up.
constexpr long kConnectBackstopMs = 6000 + 6000 + 20000;
// The rest of a body nobody reads (a redirect's, an error page's) is taken in and
// dropped when it comes at once, so that the connection can carry the next request;
// a larger or slower one costs the connection instead.
constexpr size_t kDrainBytes = 65536;
constexpr auto kDrainTime = std::chrono::milliseconds(100);
// How long a request waits for a connection being set up ahead before it opens one of
// its own: a set-up's round trips, not a server that never answers.
constexpr auto kAheadWait = std::chrono::milliseconds(2000);

std::atomic<uint32_t> speedFloorBytes{HttpSpeedFloor().bytesPerSecond};
std::atomic<uint32_t> speedFloorSeconds{HttpSpeedFloor().seconds};

std::mutex trustMutex;
std::string trustedForTests;  // empty: the system's certificates

void globalInit() {
    static std::once_flag once;
    // Kept for the life of the process; curl_global_cleanup is never needed.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using MultiHandle = Owned<CURLM*, curl_multi_cleanup>;
using EasyHandle = Owned<CURL*, curl_easy_cleanup>;
using HeaderList = Owned<curl_slist*, curl_slist_free_all>;

bool startsWithNoCase(const char* s, size_t n, const char* prefix) {
    size_t k = std::strlen(prefix);
    if (n < k) return false;
    for (size_t i = 0; i < k; ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != prefix[i]) return false;
    }
    return true;
}

// A header line's value after its name (nameLength bytes with the colon), without the
// blanks around it and the line's end.
std::string headerValue(const char* line, size_t n, size_t nameLength) {
    std::string value(line + nameLength, n - nameLength);
    const size_t first = value.find_first_not_of(" \t");
    const size_t last = value.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
}

// The object name as WinHTTP puts it on the request line (it escapes by default), so
// that both builds ask for the same thing: the UTF-8 bytes of non-ASCII characters,
// controls, space, DEL and " # < > [ \ ] ^ ` { | } become %XX with upper-case digits,
// in the path and the query alike. "%" stays as it is, so an address that is escaped
// already is sent unchanged.
std::string escapeLikeWinHttp(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    static constexpr std::string_view kUnsafe = "\"#<>[\\]^`{|}";
    std::string out;
    out.reserve(path.size());
    for (char ch : path) {
        auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F || kUnsafe.find(ch) != std::string_view::npos) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// What a finished transfer's code means to the launcher.
Status curlStatus(CURLcode code) {
    if (code == CURLE_OK) return {};
    using K = FailureKind;
    static constexpr CodeKind kKinds[] = {
        {CURLE_COULDNT_RESOLVE_HOST, K::NameLookup},  {CURLE_COULDNT_RESOLVE_PROXY, K::NameLookup},
        {CURLE_COULDNT_CONNECT, K::Connect},          {CURLE_SSL_CONNECT_ERROR, K::Tls},
        {CURLE_PEER_FAILED_VERIFICATION, K::Tls},     {CURLE_SSL_CERTPROBLEM, K::Tls},
        {CURLE_SSL_CIPHER, K::Tls},                   {CURLE_SSL_CACERT_BADFILE, K::Tls},
        {CURLE_SSL_ISSUER_ERROR, K::Tls},             {CURLE_SSL_PINNEDPUBKEYNOTMATCH, K::Tls},
        {CURLE_SSL_INVALIDCERTSTATUS, K::Tls},        {CURLE_USE_SSL_FAILED, K::Tls},
        {CURLE_OPERATION_TIMEDOUT, K::TimeOut},       {CURLE_PARTIAL_FILE, K::CutOff},
        {CURLE_RECV_ERROR, K::CutOff},                {CURLE_SEND_ERROR, K::CutOff},
        {CURLE_GOT_NOTHING, K::CutOff},               {CURLE_HTTP2_STREAM, K::CutOff},
        {CURLE_OUT_OF_MEMORY, K::OutOfMemory},
    };
    return statusFor(code, kKinds);
}

// A TLS failure in the log's words: what the certificate check said of the server's
// certificate (OpenSSL's verdict, curl's own host name check), else what curl's code
// names. curlErrors is curl's message of the transfer.
Status namedTlsFailure(const Status& status, long verifyResult, const char* curlErrors) {
    if (status.kind() != FailureKind::Tls) return status;
    const char* words = nullptr;
    switch (verifyResult) {
        case X509_V_OK:
        case X509_V_ERR_UNSPECIFIED:  // curl's value until OpenSSL gave a verdict
            break;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_UNTRUSTED:
            words = "certificate not trusted";
            break;
        case X509_V_ERR_CERT_HAS_EXPIRED:
            words = "certificate expired";
            break;
        case X509_V_ERR_CERT_NOT_YET_VALID:
            words = "certificate not yet valid";
            break;
        case X509_V_ERR_CERT_REVOKED:
            words = "certificate revoked";
            break;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            words = "host name does not match";
            break;
        default:
            words = "certificate not accepted";
            break;
    }
    if (!words) {
        switch (status.code()) {
            case CURLE_PEER_FAILED_VERIFICATION:
                // OpenSSL accepted the chain; curl's own check of the name did not.
                words = std::strstr(curlErrors, "host name") ? "host name does not match" : "certificate not accepted";
                break;
            case CURLE_SSL_CACERT_BADFILE: words = "certificate store unreadable"; break;
            case CURLE_SSL_CONNECT_ERROR: words = "handshake failed"; break;
            case CURLE_SSL_CIPHER: words = "no common cipher"; break;
            case CURLE_SSL_CERTPROBLEM: words = "own certificate unusable"; break;
            case CURLE_SSL_ISSUER_ERROR: words = "issuer check failed"; break;
            case CURLE_SSL_PINNEDPUBKEYNOTMATCH: words = "pinned key does not match"; break;
            case CURLE_SSL_INVALIDCERTSTATUS: words = "certificate status not good"; break;
            case CURLE_USE_SSL_FAILED: words = "TLS refused"; break;
            default: return status;
        }
    }
    return Status::failure(status.kind(), status.code(), words);
}

// A certificate store named by a path that cannot serve as one: a FIFO, a device, a
// folder in a file's place, nothing there. Said before curl is asked, which would wait
// on a FIFO for ever.
Status storeUnreadable() {
    return Status::failure(FailureKind::Tls, CURLE_SSL_CACERT_BADFILE, "certificate store unreadable");
}

// Whether name is one OpenSSL looks a certificate up by in a folder: the subject's hash
// in eight lower-case hex digits, a dot and a number.
bool isLookupName(const char* name) {
    for (int i = 0; i < 8; ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
    if (name[8] != '.' || !name[9]) return false;
    for (const char* p = name + 9; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

// The certificates of a folder of them, read here rather than by OpenSSL, which opens
// an entry when a lookup names it and would wait on a FIFO there: the folder only when
// it opens as one without waiting, and of its entries under lookup names only regular
// files (a link to one counts, as c_rehash makes them); anything else is passed over.
bool readCertificateFolder(const char* path, std::string& pem) {
    const posix::Directory d =
        posix::directoryOf(posix::Fd(::open(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)));
    if (!d) return false;
    while (const struct dirent* e = ::readdir(d.get())) {
        std::string one;
        if (!isLookupName(e->d_name) || !posix::readRegularFile(std::string(path) + "/" + e->d_name, one)) continue;
        pem += one;
        pem += '\n';
    }
    return true;
}

using Bio = Owned<BIO*, BIO_free_all>;

// Adds the folder's certificates (the PEM text userData points at) to the trust store
// of a TLS connection being set up.
CURLcode addFolderCertificates(CURL*, void* sslContext, void* userData) {
    const std::string& pem = *static_cast<const std::string*>(userData);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    const Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!store || !bio) return CURLE_OUT_OF_MEMORY;
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, certificate);  // one there already is no failure
        X509_free(certificate);
    }
    ERR_clear_error();  // the end of the text reads as an error
    return CURLE_OK;
}

// The certificates to trust in place of the system's: a file, a folder of them (read
// into folderPem, which must outlive the exchange) or both. A store that is no file or
// folder fails as unreadable.
Status useCertificates(CURL* e, const char* file, const char* dir, std::string& folderPem) {
    std::string pem;
    // Read here, only when a regular file (opened without waiting, its type checked on
    // the descriptor), and handed to curl as read, so the name cannot be swapped after.
    if (file && !posix::readRegularFile(file, pem)) return storeUnreadable();
    if (dir && !readCertificateFolder(dir, folderPem)) return storeUnreadable();
    curl_blob blob{};
    blob.data = pem.data();
    blob.len = pem.size();
    blob.flags = CURL_BLOB_COPY;
    bool ok = curl_easy_setopt(e, CURLOPT_CAINFO, static_cast<char*>(nullptr)) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_CAPATH, static_cast<char*>(nullptr)) == CURLE_OK &&
              (!file || curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK);
    // The folder's certificates go into each connection's own store: none is kept from
    // one connection for the next.
    if (ok && dir)
        ok = curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L) == CURLE_OK &&
             curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &addFolderCertificates) == CURLE_OK &&
             curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &folderPem) == CURLE_OK;
    return ok ? Status() : Status::failure(FailureKind::Other, CURLE_FAILED_INIT);
}

// The certificate store the player names, as OpenSSL's own programs take it: with
// SSL_CERT_FILE (a file of certificates) or SSL_CERT_DIR (a folder of them) set, that
// store alone, in place of the system's.
Status useNamedCertificateStore(CURL* e, std::string& folderPem) {
    const char* file = std::getenv("SSL_CERT_FILE");
    const char* dir = std::getenv("SSL_CERT_DIR");
    if (file && !*file) file = nullptr;
    if (dir && !*dir) dir = nullptr;
    if (!file && !dir) return {};
    return useCertificates(e, file, dir, folderPem);
}

// Our own phase limits ran out (lookup, connect, the wait for bytes).
Status timedOut() { return Status::failure(FailureKind::TimeOut, CURLE_OPERATION_TIMEDOUT); }

// The caller gave the exchange up.
Status stoppedByCaller() { return Status::failure(FailureKind::CutOff, CURLE_ABORTED_BY_CALLBACK); }

}  // namespace

void setHttpSpeedFloorForTests(const HttpSpeedFloor& floor) {
    speedFloorBytes = floor.bytesPerSecond;
    speedFloorSeconds = floor.seconds;
}

void trustOnlyCertificatesForTests(const std::string& pemFile) {
    std::lock_guard<std::mutex> lock(trustMutex);
    trustedForTests = pemFile;
}

namespace {

// A multi handle with its connection cache and the one easy handle it drives.
struct TransferPair {
    MultiHandle multi;
    EasyHandle easy;
};

}  // namespace

struct HttpSession::Impl {
    // TLS sessions and name lookups, shared by the session's transfers; declared first,
    // so that it outlives every handle that uses it.
    struct Shared {
        std::mutex locks[CURL_LOCK_DATA_LAST];
        Owned<CURLSH*, curl_share_cleanup> share;
        Shared() {
            globalInit();
            share.reset(curl_share_init());
            if (!share) return;
            const bool ok = curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC, &Shared::lock) == CURLSHE_OK &&
                            curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, &Shared::unlock) == CURLSHE_OK &&
                            curl_share_setopt(share.get(), CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
                            curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK &&
                            curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
            if (!ok) share.reset();  // each transfer on its own then
        }
        static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
            static_cast<Shared*>(self)->locks[data < CURL_LOCK_DATA_LAST ? data : 0].lock();
        }
        static void unlock(CURL*, curl_lock_data data, void* self) {
            static_cast<Shared*>(self)->locks[data < CURL_LOCK_DATA_LAST ? data : 0].unlock();
        }
    };
    Shared shared;
    std::mutex mutex;
    std::condition_variable returned;
    std::vector<std::unique_ptr<TransferPair>> idle;
    int ahead = 0;  // pairs whose connection is being set up ahead (a HEAD on its way)

    // An idle pair (the connections it keeps included), else a new one; null when
    // curl cannot make one. A connection being set up ahead is waited for a while
    // rather than a new one opened beside it. forAhead: the pair is for such a HEAD.
    std::unique_ptr<TransferPair> take(bool forAhead) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (!forAhead && idle.empty() && ahead > 0)
                returned.wait_for(lock, kAheadWait, [&] { return !idle.empty() || ahead == 0; });
            if (forAhead) ++ahead;
            // A connection set up ahead is a new one, never one that is there already.
            if (!forAhead && !idle.empty()) {
                std::unique_ptr<TransferPair> pair = std::move(idle.back());
                idle.pop_back();
                // The options go back to their defaults; the open connections stay.
                curl_easy_reset(pair->easy.get());
                return pair;
            }
        }
        auto pair = std::make_unique<TransferPair>();
        pair->multi.reset(curl_multi_init());
        pair->easy.reset(curl_easy_init());
        if (!pair->multi || !pair->easy) {
            if (forAhead) {
                std::lock_guard<std::mutex> lock(mutex);
                --ahead;
            }
            returned.notify_all();
            return nullptr;
        }
        return pair;
    }

    void give(std::unique_ptr<TransferPair> pair, bool forAhead) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            idle.push_back(std::move(pair));
            if (forAhead) --ahead;
        }
        returned.notify_all();
    }
};

HttpSession::HttpSession() : impl_(std::make_unique<Impl>()) {}
HttpSession::~HttpSession() = default;
HttpSession::Impl& HttpSession::impl() { return *impl_; }

namespace {

enum class Pumped { Ok, TimedOut, Stopped };

}  // namespace

struct HttpExchange::Impl {
    HttpSession::Impl* pool = nullptr;
    std::unique_ptr<TransferPair> pair;
    HeaderList headers;  // outlives the easy handle's use of it (see ~Impl)
    CURL* easy = nullptr;
    bool attached = false;  // easy is in the pair's multi
    bool ahead = false;     // a HEAD that sets a connection up ahead
    const std::atomic<bool>* stop = nullptr;

    // Response head, from the header callback.
    bool headersDone = false;
    long blockStatus = 0;  // status of the header block being read
    std::string location;
    std::string contentRange;
    std::string retryAfter;

    // The read in progress, filled by the write callback.
    uint8_t* target = nullptr;
    size_t capacity = 0;
    size_t got = 0;
    std::vector<uint8_t> pending;  // bytes of one callback that did not fit
    size_t pendingPos = 0;
    bool paused = false;
    bool discarding = false;  // the body is dropped (see drain)
    size_t discarded = 0;

    Clock::time_point started;
    bool requestSent = false;  // connection made, request on its way
    Clock::time_point lastReceived;
    bool done = false;
    CURLcode result = CURLE_OK;
    char errors[CURL_ERROR_SIZE] = {};  // curl's message of a failed transfer
    std::string folderCertificates;     // SSL_CERT_DIR's, added to each connection's store

    ~Impl() {
        if (!pair) return;
        if (attached && headersDone && !done && !stopped()) drain();
        // A transfer taken off before its end closes its connection; one that ended
        // leaves it in the multi handle's cache for the next exchange on the pair.
        if (attached) curl_multi_remove_handle(pair->multi.get(), easy);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        pool->give(std::move(pair), ahead);
        // headers follow.
    }

    static int onPrereq(void* self, char*, char*, int, int) {
        auto* impl = static_cast<Impl*>(self);
        impl->requestSent = true;
        impl->lastReceived = Clock::now();
        return CURL_PREREQFUNC_OK;
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        auto* impl = static_cast<Impl*>(self);
        size_t n = size * count;
        impl->lastReceived = Clock::now();
        if (startsWithNoCase(data, n, "http/")) {
            // A new header block (after a 1xx one, say): start over.
            impl->location.clear();
            impl->contentRange.clear();
            impl->retryAfter.clear();
            impl->blockStatus = 0;
            const char* space = static_cast<const char*>(std::memchr(data, ' ', n));
            if (space) {
                for (const char* p = space + 1; p < data + n && *p >= '0' && *p <= '9'; ++p)
                    impl->blockStatus = impl->blockStatus * 10 + (*p - '0');
            }
        } else if (startsWithNoCase(data, n, "location:")) {
            impl->location = headerValue(data, n, 9);
        } else if (startsWithNoCase(data, n, "content-range:")) {
            impl->contentRange = headerValue(data, n, 14);
        } else if (startsWithNoCase(data, n, "retry-after:")) {
            impl->retryAfter = headerValue(data, n, 12);
        } else if ((n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n')) {
            if (impl->blockStatus >= 200) impl->headersDone = true;
        }
        return n;
    }

    static size_t onBody(char* chars, size_t size, size_t count, void* self) {
        auto* impl = static_cast<Impl*>(self);
        if (impl->discarding) {
            impl->discarded += size * count;
            return impl->discarded > kDrainBytes ? 0 : size * count;  // 0: too much, curl gives up
        }
        // As bytes, so that keeping them is one memcpy rather than a loop over chars.
        const auto* data = reinterpret_cast<const uint8_t*>(chars);
        size_t n = size * count;
        impl->lastReceived = Clock::now();
        size_t room = impl->target ? impl->capacity - impl->got : 0;
        if (room == 0) {
            if (impl->pending.size() == impl->pendingPos) {
                if (!impl->target) {
                    // Nobody asked for body bytes yet: curl keeps them until a read.
                    impl->paused = true;
                    return CURL_WRITEFUNC_PAUSE;
                }
                impl->pending.assign(data, data + n);
                impl->pendingPos = 0;
                return n;
            }
            impl->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        size_t k = n < room ? n : room;
        std::memcpy(impl->target + impl->got, data, k);
        impl->got += k;
        if (k < n) {
            impl->pending.assign(data + k, data + n);
            impl->pendingPos = 0;
        }
        return n;
    }

    // Whether the phase before the request (lookup, connect, handshake) has run out of
    // its time. curl marks the end of each phase in microseconds from the start, 0 until
    // the phase is over.
    bool setUpTooLong() {
        curl_off_t resolved = 0, connected = 0;
        curl_easy_getinfo(easy, CURLINFO_NAMELOOKUP_TIME_T, &resolved);
        curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
        auto now = Clock::now();
        if (connected > 0) return now - (started + std::chrono::microseconds(connected)) > kReceiveTimeout;
        if (resolved > 0) return now - (started + std::chrono::microseconds(resolved)) > kConnectTimeout;
        return now - started > kResolveTimeout;
    }

    bool stopped() const { return stop && stop->load(std::memory_order_relaxed); }

    // Takes in and drops what is left of the body, within kDrainBytes and kDrainTime.
    void drain() {
        discarding = true;
        if (paused) {
            paused = false;
            if (curl_easy_pause(easy, CURLPAUSE_CONT) != CURLE_OK) return;
        }
        const auto until = Clock::now() + kDrainTime;
        CURLM* multi = pair->multi.get();
        while (!done && Clock::now() < until) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) return;
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &queued))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) done = true;
            if (!done) curl_multi_poll(multi, nullptr, 0, 10 /* ms */, nullptr);
        }
    }

    // Runs the transfer until enough() holds or it ends. TimedOut when a phase ran past
    // its time or the wait for bytes from the server ran past the receive timeout,
    // Stopped when the caller's stop flag was set.
    template <typename Enough>
    Pumped pump(Enough enough) {
        CURLM* multi = pair->multi.get();
        while (!enough() && !done) {
            if (stopped()) return Pumped::Stopped;
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                done = true;
                result = CURLE_FAILED_INIT;
                break;
            }
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                    done = true;
                    result = msg->data.result;
                }
            }
            if (enough() || done) break;
            if (requestSent ? Clock::now() - lastReceived > kReceiveTimeout : setUpTooLong()) return Pumped::TimedOut;
            curl_multi_poll(multi, nullptr, 0, 100 /* ms, to look at the clock and the stop flag */, nullptr);
        }
        return Pumped::Ok;
    }
};

HttpExchange::HttpExchange()
    : ownSession_(std::make_unique<HttpSession>()), session_(ownSession_.get()), stop_(nullptr) {}
HttpExchange::HttpExchange(HttpSession& session, const std::atomic<bool>* stop)
    : session_(&session), stop_(stop) {}
HttpExchange::~HttpExchange() = default;

Status HttpExchange::open(const HttpTarget& target) {
    globalInit();
    impl_.reset();
    impl_ = std::make_unique<Impl>();
    Impl& s = *impl_;
    const Status noHandle = Status::failure(FailureKind::OutOfMemory, CURLE_FAILED_INIT);
    s.pool = &session_->impl();
    s.stop = stop_;
    s.ahead = target.headOnly;
    s.pair = s.pool->take(s.ahead);
    if (!s.pair) return noHandle;
    s.easy = s.pair->easy.get();
    CURL* e = s.easy;

    std::string host = wideToUtf8(target.host);
    std::string url = target.secure ? "https://" : "http://";
    url += host;
    url += ':' + std::to_string(target.port);
    url += escapeLikeWinHttp(wideToUtf8(target.path));

    // WinHTTP sends no Accept header when no accept types are given; nor do we.
    s.headers.reset(curl_slist_append(nullptr, "Accept:"));
    if (!s.headers) return noHandle;
    // As a header of our own rather than CURLOPT_RANGE: what the server answers (200 or
    // 206) is the caller's to judge, never curl's.
    if (target.rangeFrom > 0 || target.rangeEnd > 0) {
        std::string range = "Range: bytes=" + std::to_string(target.rangeFrom) + "-";
        if (target.rangeEnd > target.rangeFrom) range += std::to_string(target.rangeEnd - 1);
        // Appended in place: the list keeps its head.
        if (!curl_slist_append(s.headers.get(), range.c_str())) return noHandle;
    }

    bool ok = curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK &&  // path as written
              // HTTP/2 where the server offers it in the TLS handshake; plain HTTP stays 1.1.
              curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                               target.secure ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_USERAGENT, launcherUserAgent()) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HTTPHEADER, s.headers.get()) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&  // our rule decides
              curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectBackstopMs) == CURLE_OK &&
              // Giving up during a name lookup must not wait for the lookup to end.
              curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(speedFloorBytes.load())) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(speedFloorSeconds.load())) == CURLE_OK &&
              // Through a proxy, its answer to CONNECT is not the response.
              curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&  // worker threads
              curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 65536L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Impl::onPrereq) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_PREREQDATA, &s) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::onHeader) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HEADERDATA, &s) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::onBody) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_WRITEDATA, &s) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s.errors) == CURLE_OK &&
              (!target.headOnly || curl_easy_setopt(e, CURLOPT_NOBODY, 1L) == CURLE_OK) &&
              (!s.pool->shared.share || curl_easy_setopt(e, CURLOPT_SHARE, s.pool->shared.share.get()) == CURLE_OK);
    // No CURLOPT_ACCEPT_ENCODING: the body is taken as sent. curl takes the proxy from
    // the environment (https_proxy, no_proxy, ...), except for this machine: a proxy
    // would fetch from its own loopback, and WinHTTP never sends loopback to one.
    if (ok && target.loopback) ok = curl_easy_setopt(e, CURLOPT_PROXY, "") == CURLE_OK;
    if (!ok) return Status::failure(FailureKind::Other, CURLE_FAILED_INIT);
    {
        std::string trusted;
        {
            std::lock_guard<std::mutex> lock(trustMutex);
            trusted = trustedForTests;
        }
        const Status store = trusted.empty() ? useNamedCertificateStore(e, s.folderCertificates)
                                             : useCertificates(e, trusted.c_str(), nullptr, s.folderCertificates);
        if (!store) return store;
    }
    if (curl_multi_add_handle(s.pair->multi.get(), e) != CURLM_OK)
        return Status::failure(FailureKind::Other, CURLE_FAILED_INIT);
    s.attached = true;
    s.started = Clock::now();

    const Pumped pumped = s.pump([&] { return s.headersDone; });
    if (pumped == Pumped::TimedOut) return timedOut();
    if (pumped == Pumped::Stopped) return stoppedByCaller();
    if (s.headersDone) return {};
    // The transfer ended without a complete head: refused, reset, timed out, bad TLS.
    if (s.result == CURLE_OK) return Status::failure(FailureKind::CutOff, CURLE_GOT_NOTHING);
    long verifyResult = X509_V_OK;
    curl_easy_getinfo(e, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
    return namedTlsFailure(curlStatus(s.result), verifyResult, s.errors);
}

bool HttpExchange::status(uint32_t& code) {
    if (!impl_ || !impl_->headersDone) return false;
    long value = 0;
    if (curl_easy_getinfo(impl_->easy, CURLINFO_RESPONSE_CODE, &value) != CURLE_OK || value <= 0)
        return false;
    code = static_cast<uint32_t>(value);
    return true;
}

std::u16string HttpExchange::location() {
    return impl_ ? utf8ToWide(impl_->location) : std::u16string();
}

std::u16string HttpExchange::contentRange() { return impl_ ? utf8ToWide(impl_->contentRange) : std::u16string(); }

std::u16string HttpExchange::retryAfter() { return impl_ ? utf8ToWide(impl_->retryAfter) : std::u16string(); }

Status HttpExchange::read(uint8_t* buffer, size_t capacity, size_t& n) {
    n = 0;
    if (!impl_ || !impl_->headersDone || capacity == 0) return Status::failure(FailureKind::Other, CURLE_BAD_FUNCTION_ARGUMENT);
    Impl& s = *impl_;
    if (s.pendingPos < s.pending.size()) {
        size_t k = s.pending.size() - s.pendingPos;
        if (k > capacity) k = capacity;
        std::memcpy(buffer, s.pending.data() + s.pendingPos, k);
        s.pendingPos += k;
        if (s.pendingPos == s.pending.size()) {
            s.pending.clear();
            s.pendingPos = 0;
        }
        n = k;
        return {};
    }
    s.target = buffer;
    s.capacity = capacity;
    s.got = 0;
    s.lastReceived = Clock::now();
    Pumped pumped = Pumped::Ok;
    if (s.paused) {
        s.paused = false;
        // Hands the kept bytes to the write callback, which fills buffer now.
        if (curl_easy_pause(s.easy, CURLPAUSE_CONT) != CURLE_OK) pumped = Pumped::TimedOut;
    }
    if (pumped == Pumped::Ok) pumped = s.pump([&] { return s.got > 0; });
    n = s.got;
    s.target = nullptr;
    s.capacity = 0;
    s.got = 0;
    if (pumped == Pumped::TimedOut) return timedOut();
    if (pumped == Pumped::Stopped) {
        n = 0;
        return stoppedByCaller();
    }
    if (n > 0) return {};
    // n == 0: the end of the body, if the transfer ended well.
    if (!s.done) return Status::failure(FailureKind::CutOff);
    // The speed floor shows as a time-out of curl's.
    return curlStatus(s.result);
}

}  // namespace platform
