#pragma once

// The save gate's shared re-read. An edited note or password is written as a diff against the
// copy the edit started from; the diff only means something when the server's body at that
// version is byte for byte the body the client diffed against. Just before the write, the
// notes and the passwords view models re-read the item with the file key they already hold and
// compare; both gates share this re-read.

#include "Packages/Tervin/PlainValue.h"

#include <QString>

#include <functional>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

class API;

// The gate's answer, in this order.
enum class SaveBaseVerdict {
    pass,            // send the write
    baseMismatch,    // the server is at the base's version but its body differs
    unverifiable,    // the server copy cannot be read, opened or understood
    sessionChanged,  // the session changed while the gate was reading
};

namespace SaveBase {

// True when the held file-key parameters have both "fk" and "nd" as byte strings.
bool hasHeldParams(const PlainMap& fileKeyData);

// Re-reads one item from the server with the held parameters ("has_filekey": never waits for
// the Safe, never over Bluetooth) and gives (server version, decrypted body map), or nothing on
// any failure (logged). `check` is asked before the request and again after the reply.
QCoro::Task<std::optional<std::pair<qint64, PlainMap>>> fetchSaveBase(API& api, QString fileId, PlainMap heldParams,
                                                                      std::function<bool()> check);

}  // namespace SaveBase
