// Why an operation failed: a small kind the launcher can act on and a log can name,
// with the system's own code beside it (the error number of the system or library that
// failed, or the HTTP status). The player never sees these: the jobs turn a failed step into
// their German sentence by the step, whatever the kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

enum class FailureKind : uint8_t {
    None = 0,
    AddressRule,     // refused by the transfer rule before any network activity
    NameLookup,      // the host name did not resolve
    Connect,         // no connection to the host
    Tls,             // the TLS handshake or the certificate check failed
    HttpStatus,      // the final response was not 200; the code is the status
    TooManyRedirects,
    TooLarge,        // more bytes than the caller allows
    CutOff,          // the connection or the body ended early
    TimeOut,         // a wait ran past its limit (or the speed floor)
    WrongSize,       // a complete body of another size than announced in the manifest
    DiskFull,
    AccessDenied,
    InUse,           // held by another program (a running game, another launcher)
    NotFound,
    DamagedBlock,    // compressed data that does not decode to what its header says
    DigestMismatch,  // the SHA-256 is not the expected one
    OutOfMemory,
    NoWine,          // a Windows program on Linux, and no Wine to start it with
    Other,           // anything else; the code tells the rest
};

// Success, or a failure of some kind. True when the operation worked, so that
// `if (!out.write(...))` reads as before; the kind and code say why it did not.
class [[nodiscard]] Status {
public:
    Status() = default;
    static Status failure(FailureKind kind, int64_t code = 0) { return Status(kind, code); }
    // The same, with a few words that say more than the kind ("certificate not
    // trusted"); detail must be a string literal.
    static Status failure(FailureKind kind, int64_t code, const char* detail) {
        Status s(kind, code);
        s.detail_ = detail;
        return s;
    }

    explicit operator bool() const { return kind_ == FailureKind::None; }
    FailureKind kind() const { return kind_; }
    int64_t code() const { return code_; }
    const char* detail() const { return detail_; }  // null when there are none

private:
    Status(FailureKind kind, int64_t code) : kind_(kind == FailureKind::None ? FailureKind::Other : kind), code_(code) {}
    FailureKind kind_ = FailureKind::None;
    int64_t code_ = 0;
    const char* detail_ = nullptr;
};

// One system code and the kind it stands for, for the backends' tables.
struct CodeKind {
    int64_t code;
    FailureKind kind;
};

// The failure a system code means by table; a code the table does not know is Other.
template <size_t N>
Status statusFor(int64_t code, const CodeKind (&table)[N]) {
    for (const CodeKind& entry : table)
        if (entry.code == code) return Status::failure(entry.kind, code);
    return Status::failure(FailureKind::Other, code);
}

// "ok", "status 404", "disk full (code 28)", ...: the words of the diagnostic log.
inline std::string describe(const Status& status) {
    const char* what = "failed";
    switch (status.kind()) {
        case FailureKind::None: return "ok";
        case FailureKind::HttpStatus: return "status " + std::to_string(status.code());
        case FailureKind::AddressRule: what = "refused by the address rule"; break;
        case FailureKind::NameLookup: what = "name lookup failed"; break;
        case FailureKind::Connect: what = "no connection"; break;
        case FailureKind::Tls: what = "TLS failed"; break;
        case FailureKind::TooManyRedirects: what = "too many redirects"; break;
        case FailureKind::TooLarge: what = "too large"; break;
        case FailureKind::CutOff: what = "cut off"; break;
        case FailureKind::TimeOut: what = "time-out"; break;
        case FailureKind::WrongSize: what = "wrong size"; break;
        case FailureKind::DiskFull: what = "disk full"; break;
        case FailureKind::AccessDenied: what = "access denied"; break;
        case FailureKind::InUse: what = "in use"; break;
        case FailureKind::NotFound: what = "not found"; break;
        case FailureKind::DamagedBlock: what = "damaged block"; break;
        case FailureKind::DigestMismatch: what = "digest mismatch"; break;
        case FailureKind::OutOfMemory: what = "out of memory"; break;
        case FailureKind::NoWine: what = "no Wine found"; break;
        case FailureKind::Other: break;
    }
    std::string words = what;
    if (status.detail()) words += std::string(": ") + status.detail();
    if (status.code() == 0) return words;
    return words + " (code " + std::to_string(status.code()) + ")";
}

}  // namespace platform
