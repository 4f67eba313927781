#pragma once

// Where the server is and which keys it signs and boxes with. These are deployment settings,
// not code: the values built into the program (overridable at build time with the compile
// definitions MV_PROD_BASE_URL, MV_PROD_WS_URL, MV_PROD_SIGN_PK, MV_PROD_ENC_PK and the MV_DEV_*
// equivalents) can be replaced per user by an INI file, and by tests in code.
//
// The file: <GenericConfigLocation>/Mirvanta/server.ini (for example
// ~/.config/Mirvanta/server.ini), one group per environment, every key optional:
//
//   [prod]
//   base_url=https://api.example.net/v3        ; HTTP(S) base, absolute, path ending "/v3"
//   ws_url=wss://api.example.net/v3/ws         ; WebSocket base, ws(s), path ending "/v3/ws"
//   sign_pk=<base64 of the 32-byte Ed25519 public key>
//   enc_pk=<base64 of the 32-byte X25519 public key>
//   [dev]
//   ...same keys...
//
// A value that is not valid (bad URL, wrong path, key that does not decode to 32 bytes) is
// ignored with a warning in the application log and the built-in value stays. Which group
// applies is chosen by the user default "useDevServer" (true: dev) at each call.

#include <QString>

#include <optional>

struct ServerEndpoint {
    QString baseUrl;  // ends "/v3"
    QString wsUrl;    // ends "/v3/ws"
    QString signPk;   // base64 of 32 bytes, or empty when not configured
    QString encPk;    // base64 of 32 bytes, or empty when not configured
    bool operator==(const ServerEndpoint&) const = default;
};

class ServerConfig {
public:
    enum class Env { prod, dev };

    // The user-defaults key of the server choice.
    static inline const QString useDevServerKey = QStringLiteral("useDevServer");

    // The environment chosen now ("useDevServer" in UserDefaults::shared()).
    static Env currentEnv();
    static ServerEndpoint current() { return endpoint(currentEnv()); }
    // The built-in values, then the file's, then a test override.
    static ServerEndpoint endpoint(Env env);

    static ServerEndpoint builtIn(Env env);
    static QString filePath();
    // Reads the file again on the next call (the file is read once and cached otherwise).
    static void reload();
    // Reads `path` over `base` for one environment.
    static ServerEndpoint loadFile(const QString& path, Env env, const ServerEndpoint& base);

    // Test and tooling hook: replaces the whole endpoint of one environment (nullopt removes it).
    static void setOverride(Env env, std::optional<ServerEndpoint> endpoint);
    static void clearOverrides();

    // True when `text` is base64 of exactly 32 bytes.
    static bool isValidKey(const QString& text);
};
