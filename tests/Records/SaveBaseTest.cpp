// The save gate's re-read against the stand-in: it opens the server's copy with the file key
// already held, never waits for the Safe, and asks the caller's session check on both sides of
// the request.

#include "RecordsPeerFixture.h"

#include "Records/DecHelper.h"
#include "Records/SaveBase.h"

namespace recordstest {
namespace {

class SaveBaseTest : public RecordsPeerFixture {
protected:
    void SetUp() override
    {
        RecordsPeerFixture::SetUp();
        QJsonArray specs;
        for (const char* id : {"n1", "n2"}) {
            QJsonObject s = spec(id, "ak", "Note");
            s.insert("body", QJsonObject{{"note", QStringLiteral("# body of ") + QString::fromLatin1(id)}});
            s.insert("ver", 5);
            specs.append(s);
        }
        put(specs);
    }
    // The file-key parameters of an item, as a detail fetch would hold them after a release.
    PlainMap heldParamsOf(const char* id)
    {
        peer().control({{"cmd", "safe_mode"}, {"mode", "reply"}});
        API::RequestOptions o;
        o.action = QStringLiteral("file_req_enc_data");
        o.params = PlainMap{{QStringLiteral("ids"), PlainArray{QString::fromLatin1(id)}}};
        const auto out = drive(api->sendLocked(o), 0);
        EXPECT_TRUE(out && out->ok());
        if (!out || !out->ok()) return {};
        const auto ctx = DecHelper::decodeDecReply(out->value(), DecHelper::rawBlobs(out->value()), id, std::nullopt);
        EXPECT_TRUE(ctx);
        return ctx ? ctx->decParams() : PlainMap{};
    }
    std::optional<std::pair<qint64, PlainMap>> fetch(const char* id, const PlainMap& params,
                                                      std::function<bool()> check = {})
    {
        const auto out = drive(SaveBase::fetchSaveBase(*api, QString::fromLatin1(id), params, std::move(check)), 0);
        EXPECT_TRUE(out.has_value()) << "the re-read did not end";
        return out.value_or(std::nullopt);
    }
};

}  // namespace

TEST_F(SaveBaseTest, HeldParametersOpenTheServerCopy)
{
    const PlainMap held = heldParamsOf("n1");
    ASSERT_TRUE(SaveBase::hasHeldParams(held));
    EXPECT_FALSE(SaveBase::hasHeldParams(PlainMap{{QStringLiteral("fk"), held.at(QStringLiteral("fk"))}}));
    EXPECT_FALSE(SaveBase::hasHeldParams(PlainMap{{QStringLiteral("fk"), QStringLiteral("text")},
                                                  {QStringLiteral("nd"), held.at(QStringLiteral("nd"))}}));

    const auto base = fetch("n1", held);
    ASSERT_TRUE(base) << logs.lines().join('\n').toStdString();
    EXPECT_EQ(base->first, 5);
    EXPECT_EQ(plainText(base->second, "note"), QStringLiteral("# body of n1"));
}

TEST_F(SaveBaseTest, FailuresGiveNothingWithTheirLine)
{
    const PlainMap held = heldParamsOf("n1");
    const QString readFailed = QStringLiteral("[SaveBaseCheck] 存檔門讀取失敗：n1");

    // A Safe that must approve first: the gate never waits for it.
    peer().control({{"cmd", "safe_mode"}, {"mode", "manual"}});
    EXPECT_FALSE(fetch("n1", held));
    EXPECT_EQ(lines(readFailed), 1);

    // Parameters of another item cannot open this one.
    peer().control({{"cmd", "safe_mode"}, {"mode", "reply"}});
    EXPECT_FALSE(fetch("n2", held));
    EXPECT_EQ(lines(QStringLiteral("[SaveBaseCheck] 存檔門讀到的項目無法解開或缺 ver：n2")), 1);

    // A session that already ended sends nothing.
    const int before = asked("file_req_enc_data");
    EXPECT_FALSE(fetch("n1", held, [] { return false; }));
    EXPECT_EQ(asked("file_req_enc_data"), before);
    EXPECT_EQ(lines(readFailed), 2);
}

}  // namespace recordstest
