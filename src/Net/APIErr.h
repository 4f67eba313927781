#pragma once

// The one error type of the server client (API::APIErr). It carries no message for the user:
// the failing operation shows its own banner. Callers read its case and its text form, e.g.
// http(404), server("file_ver_conflict"), network("cancelled"), aborted.

#include <QString>

#include <optional>
#include <utility>

struct APIErr {
    enum class Case { http, server, network, missingKeys, clockDrift, handshake, encoding, crypto, malformed, aborted };

    Case kind = Case::aborted;
    qint64 status = 0;  // http
    QString text;       // server, network, missingKeys, clockDrift

    static APIErr http(qint64 status) { return {Case::http, status, {}}; }
    static APIErr server(QString t) { return {Case::server, 0, std::move(t)}; }
    static APIErr network(QString t) { return {Case::network, 0, std::move(t)}; }
    static APIErr missingKeys(QString t) { return {Case::missingKeys, 0, std::move(t)}; }
    static APIErr clockDrift(QString t) { return {Case::clockDrift, 0, std::move(t)}; }
    static APIErr handshake() { return {Case::handshake, 0, {}}; }
    static APIErr encoding() { return {Case::encoding, 0, {}}; }
    static APIErr crypto() { return {Case::crypto, 0, {}}; }
    static APIErr malformed() { return {Case::malformed, 0, {}}; }
    static APIErr aborted() { return {Case::aborted, 0, {}}; }

    static QString caseName(Case c);
    // The case name, then "(" payload ")" for a case with one. A text payload is quoted, with a
    // backslash before every quote and backslash, and control characters written as \n, \r, \t
    // or \u{XX}, so that the text form stays on one line.
    QString textForm() const;
};

// The outcome of a server call: a value, or an APIErr.
template <class T>
class APIResult {
public:
    static APIResult success(T value)
    {
        APIResult r;
        r.m_value = std::move(value);
        return r;
    }
    static APIResult failure(APIErr err)
    {
        APIResult r;
        r.m_err = std::move(err);
        return r;
    }
    APIResult(APIErr err) : m_err(std::move(err)) {}  // NOLINT: failures convert implicitly

    bool ok() const { return m_value.has_value(); }
    const T& value() const { return *m_value; }
    T& value() { return *m_value; }
    const APIErr& error() const { return *m_err; }

private:
    APIResult() = default;
    std::optional<T> m_value;
    std::optional<APIErr> m_err;
};
