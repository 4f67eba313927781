/*
 * Cuts messages into chunks and feeds them back through a reassembler, checking sizes, refusals
 * and what is left in `partial`. Well-formed chunks come from NearbyReassembler::chunks(), while
 * chunk() encodes the same five keys by hand, so that a test can give one of them a value the
 * chunker would not produce. The chunks of one message must arrive in offset order, but different
 * messages may interleave, told apart by id. reassemble() returns the whole message together with
 * its last chunk, and a refusal reaches the tests as a NearbyFailure through failureOf.
 */
#include "NearbyTestIds.h"
#include "NearbyProtocol/NearbyReassembler.h"
#include "NearbyTestKit.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using nearbytest::id;

namespace {

using nbtest::failureOf;
using V = NearbyValue;


// The bytes follow a fixed pattern: message(3) is 07 26 45. One chunk length further on, 16,256
// bytes, the pattern differs by 0x80 in every byte, so swapping two neighbouring full chunks would
// change the result.
QByteArray message(qsizetype n)
{
    QByteArray m(n, '\0');
    for (qsizetype i = 0; i < n; ++i)
        m[i] = char((i * 31 + 7) & 0xFF);
    return m;
}

// Checks nothing itself: offset, total, digest and data may contradict each other, which is what
// the refusal cases need.
QByteArray chunk(const QByteArray& msgId, quint64 offset, quint64 total, const QByteArray& digest, const QByteArray& data)
{
    return V::mapOf({{"msg_id", V::bin(msgId)},
                     {"offset", V::uint(offset)},
                     {"total", V::uint(total)},
                     {"digest", V::bin(digest)},
                     {"data", V::bin(data)}})
        .encode();
}

TEST(NearbyChunks, ChunkCountsAndSizes)
{
    struct Case {
        qsizetype size;
        qsizetype chunks;
        qsizetype lastData;
    };
    // A chunk carries at most 16,256 data bytes. The largest message is 274 × 16,256 + 2,304 =
    // 4,456,448 bytes, hence 275 chunks with 2,304 bytes in the last.
    const Case cases[] = {{1, 1, 1}, {16'256, 1, 16'256}, {16'257, 2, 1}, {4'456'448, 275, 2'304}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const QByteArray m = message(c.size);
        const auto chunks = NearbyReassembler::chunks(m, id('m'), 0);
        ASSERT_EQ(chunks.size(), c.chunks);
        EXPECT_EQ(V::decode(chunks.last()).find("data")->bytes().size(), c.lastData);
        NearbyReassembler r;
        std::optional<QByteArray> whole;
        for (const auto& ch : chunks) {
            // Looks at the result of the previous chunk, so a message returned before its last
            // chunk fails here.
            EXPECT_FALSE(whole);
            whole = r.reassemble(ch);
        }
        EXPECT_EQ(whole, m);
        EXPECT_TRUE(r.partial.isEmpty());
    }
}

// In the last check, chunk 5 starts at 5 × 16,256 = 81,280, the first offset above 65,535; chunk 4
// still starts at 65,024.
TEST(NearbyChunks, ChunkerRefusals)
{
    // An empty message is refused with the same failure as one that is too long.
    EXPECT_EQ(failureOf([] { NearbyReassembler::chunks({}, id('m'), 0); }), NearbyFailure::oversize);
    EXPECT_EQ(failureOf([] { NearbyReassembler::chunks(message(4'456'449), id('m'), 0); }), NearbyFailure::oversize);
    EXPECT_EQ(failureOf([] { NearbyReassembler::chunks(message(4'456'449), QByteArray(3, 0), 0); }),
              NearbyFailure::oversize);  // size is tested first
    EXPECT_EQ(failureOf([] { NearbyReassembler::chunks("x", QByteArray(15, 0), 0); }), NearbyFailure::malformed);
    EXPECT_EQ(failureOf([] { NearbyReassembler::chunks("x", id('m'), -1); }), NearbyFailure::malformed);
    // A start offset equal to the size leaves nothing to send, which gives an empty list and no
    // failure.
    EXPECT_TRUE(NearbyReassembler::chunks("abc", id('m'), 3).isEmpty());
    // A full chunk whose offset and total need 32-bit forms: the largest chunk encoding, which
    // must fit the largest record class.
    EXPECT_EQ(NearbyReassembler::chunks(message(100'000), id('m'), 0)[5].size(), 16'354);
}

TEST(NearbyChunks, ReassemblyRefusals)
{
    // 20,000 = 16,256 + 3,744, so there are two chunks and the second starts at offset 16,256.
    const QByteArray m = message(20'000);
    const QByteArray d = nearbyMessageDigest(m);
    const auto chunks = NearbyReassembler::chunks(m, id('m'), 0);
    struct Case {
        const char* name;
        std::vector<QByteArray> feed;  // all but the last must be accepted
        NearbyFailure expected;
    };
    // Cases with id 'n' stand alone as a first chunk; those that feed chunks[0] first change one
    // thing in the second chunk. The digest d belongs to the 20,000-byte message, so "abc" with
    // total 3 is complete but cannot match it.
    const Case cases[] = {
        {"same chunk twice", {chunks[0], chunks[0]}, NearbyFailure::chunkViolation},
        {"out of order", {chunks[1]}, NearbyFailure::chunkViolation},
        {"first data longer than its total", {chunk(id('n'), 0, 3, d, "abcd")}, NearbyFailure::chunkViolation},
        {"total 0", {chunk(id('n'), 0, 0, d, "a")}, NearbyFailure::malformed},
        {"empty data", {chunk(id('n'), 0, 5, d, "")}, NearbyFailure::malformed},
        {"data over 16,256", {chunk(id('n'), 0, 20'000, d, QByteArray(16'257, 1))}, NearbyFailure::oversize},
        {"total over the limit", {chunk(id('n'), 0, 4'456'449, d, "a")}, NearbyFailure::oversize},
        {"15-byte id", {chunk(QByteArray(15, 1), 0, 5, d, "a")}, NearbyFailure::malformed},
        {"digest changed", {chunks[0], chunk(id('m'), 16'256, 20'000, QByteArray(32, 0), m.mid(16'256))},
         NearbyFailure::chunkViolation},
        {"total changed", {chunks[0], chunk(id('m'), 16'256, 20'001, d, m.mid(16'256))}, NearbyFailure::chunkViolation},
        {"data past the total", {chunks[0], chunk(id('m'), 16'256, 20'000, d, m.mid(16'256) + "x")},
         NearbyFailure::chunkViolation},
        {"bytes not matching the digest", {chunks[0], chunk(id('m'), 16'256, 20'000, d, QByteArray(3'744, 'z'))},
         NearbyFailure::digestMismatch},
        {"one-chunk digest mismatch", {chunk(id('n'), 0, 3, d, "abc")}, NearbyFailure::digestMismatch},
        {"negative offset", {V::mapOf({{"msg_id", V::bin(id('n'))}, {"offset", V::negInt(-1)}, {"total", V::uint(3)},
                                       {"digest", V::bin(d)}, {"data", V::bin("abc")}}).encode()},
         NearbyFailure::malformed},
        {"sixth key", {V::mapOf({{"msg_id", V::bin(id('n'))}, {"offset", V::uint(0)}, {"total", V::uint(3)},
                                 {"digest", V::bin(d)}, {"data", V::bin("abc")}, {"x", V::null()}}).encode()},
         NearbyFailure::malformed},
        {"not strict", {mvtest::hex("cc 01")},
         NearbyFailure::malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NearbyReassembler r;
        for (std::size_t i = 0; i + 1 < c.feed.size(); ++i)
            ASSERT_FALSE(failureOf([&] { r.reassemble(c.feed[i]); }));
        // Taken after the accepted chunks and before the refused one, so the comparison below
        // shows the effect of the refusal alone.
        const auto before = r.partial.keys();
        EXPECT_EQ(failureOf([&] { r.reassemble(c.feed.back()); }), c.expected);
        if (c.expected == NearbyFailure::digestMismatch) {
            EXPECT_TRUE(r.partial.isEmpty());  // the message is gone; a new first chunk starts over
        } else {
            // Other refusals keep the message in progress, and a refused first chunk leaves no
            // entry behind.
            EXPECT_EQ(r.partial.keys(), before);
        }
    }
}

TEST(NearbyChunks, InterleavingLimitAndForget)
{
    NearbyReassembler r;
    // One byte more than a chunk holds, so the first chunk alone leaves the message unfinished and
    // its entry in `partial`.
    const QByteArray big = message(16'257);
    for (char c = 'a'; c < 'a' + 8; ++c)
        EXPECT_FALSE(r.reassemble(NearbyReassembler::chunks(big, id(c), 0)[0]));
    EXPECT_EQ(r.partial.size(), 8);
    // Eight unfinished messages are the limit, so the first chunk of a ninth is refused.
    EXPECT_EQ(failureOf([&] { r.reassemble(NearbyReassembler::chunks(big, id('z'), 0)[0]); }),
              NearbyFailure::chunkViolation);
    // A message that fits in one chunk completes at once and needs no place among the eight. The
    // id refused just above is accepted here.
    EXPECT_EQ(r.reassemble(NearbyReassembler::chunks("small", id('z'), 0)[0]), QByteArray("small"));
    // Interleaved second halves complete independently.
    EXPECT_EQ(r.reassemble(NearbyReassembler::chunks(big, id('c'), 0)[1]), big);
    EXPECT_EQ(r.reassemble(NearbyReassembler::chunks(big, id('a'), 0)[1]), big);
    EXPECT_EQ(r.partial.size(), 6);
    // The return value tells whether there was an unfinished message to drop, so a second call
    // gives false.
    EXPECT_TRUE(r.forget(id('b')));
    EXPECT_FALSE(r.forget(id('b')));
    EXPECT_EQ(r.partial.size(), 5);
}

}  // namespace
