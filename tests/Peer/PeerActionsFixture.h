#pragma once

// The stand-in's roles driven by the paired device's real keys, codec and server client: sealed
// actions sent one by one, and what the Safe releases opened the way the client opens it.

#include "RecordsPeerFixture.h"

#include "Core/MapLookup.h"
#include "Records/DecHelper.h"

namespace recordstest {

class PeerActionsFixture : public RecordsPeerFixture {
protected:
    API::RequestOutcome send(const QString& action, const PlainMap& params, std::optional<PlainArray> raw = std::nullopt)
    {
        API::RequestOptions o;
        o.action = action;
        o.params = params;
        o.raw = std::move(raw);
        o.quiet = true;
        const auto out = drive(api->sendLocked(o), 0);
        EXPECT_TRUE(out) << "no answer to " << action.toStdString();
        return out.value_or(API::RequestOutcome(APIErr::aborted()));
    }
    // What the Safe releases now: the decoded context, or nothing.
    std::optional<VerifiedDecContext> release(const QString& id)
    {
        peer().control({{"cmd", "safe_mode"}, {"mode", "reply"}});
        const auto out = send(QStringLiteral("file_req_enc_data"), {{QStringLiteral("ids"), PlainArray{id}}});
        if (!out.ok()) return std::nullopt;
        return DecHelper::decodeDecReply(out.value(), DecHelper::rawBlobs(out.value()), id, std::nullopt);
    }
    // The body text the Safe releases now.
    QString released(const QString& id)
    {
        const auto ctx = release(id);
        return ctx ? mapString(QStringLiteral("note"), QStringLiteral("n"), ctx->encData).value_or(QStringLiteral("<none>"))
                   : QStringLiteral("<nothing released>");
    }
};

}  // namespace recordstest
