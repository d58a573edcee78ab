#pragma once

// What kind of failure a job's result reports, beside its words, so a
// caller (or a test) can tell kinds apart without reading the text.
enum class ErrorKind {
    None,       // no failure
    Connection, // no answer: refused, reset, no such host, cut off
    Timeout,    // silence, a site too slow, past the deadline
    Status,     // an answer outside 2xx
    Busy,       // the site stayed busy, or asked to wait too long
    Bound,      // the site passed a bound of ours: size, headers
    Refused,    // what came is not taken: a redirect, a page, a name, a format
    Tls,        // the certificate or the secure connection
    Proxy,      // the proxy's own answer
    Disk,       // the file could not be written or made durable
};
