// Chunking, retries and state polling of the firmware upload against a fake exchange.
#include <gtest/gtest.h>

#include <deque>
#include <numeric>

#include "commands/direct_command.h"
#include "commands/firmware_upload.h"
#include "fake_exchange.h"

namespace {

// Device address passed to every upload call in this file.
const uint8_t kTarget[4] = {127, 0, 0, 10};
// Collects every pause length the upload requests through RecordSleep, so tests can check pauses
// without waiting for them.
std::vector<uint32_t> g_sleeps;
void RecordSleep(uint32_t milliseconds) { g_sleeps.push_back(milliseconds); }

// Reads a big-endian 32-bit field at byte offset at; the chunk header holds such fields at offsets
// 1, 5 and 9.
uint32_t Be32(const Bytes& bytes, size_t at) { return ReadBigEndian32(bytes.data() + at); }

Bytes Image(size_t size) {
    Bytes image(size);
    // Bytes vary with position (byte 1 is 7, byte 251 is 222), so a chunk copied from the wrong
    // offset fails the comparison below.
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return image;
}

// Replies scripted per code: each entry answers one request; an empty script answers the chunk
// with status 0 and the state read with 2.
struct Script {
    std::deque<std::optional<Bytes>> chunks;
    std::deque<std::optional<Bytes>> states;
    std::optional<Bytes> next(const SeenRequest& request) {
        // Any code other than 37 is treated as a state read.
        auto& queue = request.code == 37 ? chunks : states;
        if (queue.empty()) return request.code == 37 ? Bytes{0} : Bytes{2};
        auto reply = queue.front();
        queue.pop_front();
        return reply;
    }
};

// E.g. Repeat(5, silent) scripts five requests that get no reply.
std::deque<std::optional<Bytes>> Repeat(size_t count, std::optional<Bytes> reply) {
    return std::deque<std::optional<Bytes>>(count, reply);
}
// a is taken by value, so the caller's deque is not changed.
std::deque<std::optional<Bytes>> Join(std::deque<std::optional<Bytes>> a, const std::deque<std::optional<Bytes>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(FirmwareUpload, ChunksCarrySizeOffsetLengthAndImageBytes) {
    struct Case {
        const char* name;
        bool tx;
        uint8_t kind;
        size_t size;
        std::vector<uint32_t> offsets;
        std::vector<uint32_t> lengths;
    };
    // Chunks are 8192 bytes: 20000 = 8192 + 8192 + 3616, and 16385 leaves a one-byte third chunk.
    const Case cases[] = {
        {"rx 20000", false, 0, 20000, {0, 8192, 16384}, {8192, 8192, 3616}},
        {"rx exactly one chunk", false, 0, 8192, {0}, {8192}},
        {"rx one byte", false, 0, 1, {0}, {1}},
        {"tx encoder image", true, 2, 16385, {0, 8192, 16384}, {8192, 8192, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every chunk is accepted, and a wait of 0 means no state reads, so the requests are
        // exactly the chunks.
        FakeExchange fake([](const SeenRequest&) { return Bytes{0}; });
        const Bytes image = Image(c.size);
        UpgradeProgress progress;
        const int size = static_cast<int>(c.size);
        const int result = c.tx ? IptvTxDirectUploadFirmware(kTarget, c.kind, image.data(), size, 0, &progress)
                                : IptvRxDirectUploadFirmware(kTarget, image.data(), size, 0, &progress);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(progress.state, kUpgradeStateDone);
        // Position ends at the offset of the last chunk, not at the image size: 16384 for a
        // 20000-byte image.
        EXPECT_EQ(progress.position, static_cast<int32_t>(c.offsets.back()));
        ASSERT_EQ(fake.requests().size(), c.offsets.size());
        for (size_t i = 0; i < c.offsets.size(); ++i) {
            const SeenRequest& chunk = fake.requests()[i];
            EXPECT_EQ(chunk.family, c.tx ? DirectFamily::Tx : DirectFamily::Rx);
            EXPECT_EQ(chunk.code, 37);
            EXPECT_EQ(chunk.expectedCode, 38);
            // A 13-byte header (kind, total size, offset, length; the last three big-endian
            // 32-bit) precedes the chunk bytes.
            ASSERT_EQ(chunk.payload.size(), c.lengths[i] + 13);
            EXPECT_EQ(chunk.payload[0], c.kind);
            EXPECT_EQ(Be32(chunk.payload, 1), c.size);
            EXPECT_EQ(Be32(chunk.payload, 5), c.offsets[i]);
            EXPECT_EQ(Be32(chunk.payload, 9), c.lengths[i]);
            EXPECT_TRUE(std::equal(chunk.payload.begin() + 13, chunk.payload.end(), image.begin() + c.offsets[i]));
        }
    }
}

TEST(FirmwareUpload, OutcomesByDeviceBehaviour) {
    struct Case {
        const char* name;
        bool tx;
        int size;
        int wait;
        Script script;
        int result;
        int32_t state;
        size_t chunksSent;
        size_t stateReads;
    };
    // An empty optional scripts a request that gets no reply.
    const std::optional<Bytes> silent;
    // A chunk is sent at most 5 times before the upload fails with -1 and state 238. State polling
    // gives up with 239 after 5 failed reads before any answer. After an answer, Rx allows 10 more
    // failed reads and Tx 5. E.g. 4 failures, one answer, then 9 failures and a final 2 make 15
    // reads.
    const Case cases[] = {
        {"refused second chunk", false, 20000, 1, {{Bytes{0}, Bytes{240}}, {}}, 0, 240, 2, 0},
        // Refusal statuses that are also device states or the PC's own never read as those.
        {"refused with status 1", true, 20000, 1, {{Bytes{1}}, {}}, 0, kUpgradeStateRefused, 1, 0},
        {"refused with status 2", true, 20000, 1, {{Bytes{0}, Bytes{2}}, {}}, 0, kUpgradeStateRefused, 2, 0},
        {"refused with status 3", false, 20000, 0, {{Bytes{3}}, {}}, 0, kUpgradeStateRefused, 1, 0},
        {"refused with status 238", false, 100, 1, {{Bytes{238}}, {}}, 0, kUpgradeStateRefused, 1, 0},
        {"reply without data is accepted", false, 20000, 0, {{Bytes{}, Bytes{}, Bytes{}}, {}}, 0, 2, 3, 0},
        {"chunk never answered", false, 20000, 1, {Repeat(5, silent), {}}, -1, 238, 5, 0},
        {"fourth try gets through", true, 8192, 0, {Repeat(4, silent), {}}, 0, 2, 5, 0},
        {"tries start again for each chunk",
         true,
         16384,
         0,
         {Join(Join(Repeat(4, silent), {Bytes{0}}), Repeat(4, silent)), {}},
         0,
         2,
         10,
         0},
        {"device writes then succeeds", false, 100, 1, {{}, {Bytes{1}, Bytes{0}, Bytes{2}}}, 0, 2, 1, 3},
        {"device writes then fails", true, 100, 1, {{}, {Bytes{1}, Bytes{3}}}, 0, 3, 1, 2},
        {"rx silent from the start: 5 reads", false, 100, 1, {{}, Repeat(20, silent)}, 0, 239, 1, 5},
        {"rx silent after answering: 10 more",
         false,
         100,
         1,
         {{}, Join({Bytes{1}}, Repeat(20, silent))},
         0,
         239,
         1,
         11},
        {"rx 4 failures then an answer",
         false,
         100,
         1,
         {{}, Join(Join(Repeat(4, silent), {Bytes{1}}), Repeat(9, silent))},
         0,
         2,
         1,
         15},
        {"tx silent after answering: 5 more", true, 100, 1, {{}, Join({Bytes{1}}, Repeat(20, silent))}, 0, 239, 1, 6},
        {"empty state reply counts as a failed read", true, 100, 1, {{}, Repeat(5, Bytes{})}, 0, 239, 1, 5},
        {"nothing to send", false, 0, 1, {}, -1, 238, 0, 0},
        {"negative size", true, -4, 0, {}, -1, 238, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied because the cases are const and next() pops entries.
        Script script = c.script;
        FakeExchange fake([&](const SeenRequest& request) { return script.next(request); });
        // At least one byte keeps image.data() usable when the size is 0 or negative.
        const Bytes image = Image(c.size > 0 ? static_cast<size_t>(c.size) : 1);
        UpgradeProgress progress;
        // 99 is not an expected state, so each case proves that the upload wrote the state.
        progress.state = 99;
        g_sleeps.clear();
        const int result =
            c.tx ? IptvTxDirectUploadFirmware(kTarget, 1, image.data(), c.size, c.wait, &progress, RecordSleep)
                 : IptvRxDirectUploadFirmware(kTarget, image.data(), c.size, c.wait, &progress, RecordSleep);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(progress.state, c.state);
        size_t chunks = 0, reads = 0;
        for (const SeenRequest& r : fake.requests()) {
            if (r.code == 37) ++chunks;
            // A state read is code 39 with payload {0} and expects reply code 40.
            if (r.code == 39) {
                ++reads;
                EXPECT_EQ(r.payload, Bytes{0});
                EXPECT_EQ(r.expectedCode, 40);
            }
        }
        EXPECT_EQ(chunks, c.chunksSent);
        EXPECT_EQ(reads, c.stateReads);
        // Only good reads that leave the device busy pause, 200 ms each; retries go at once.
        for (uint32_t ms : g_sleeps) EXPECT_EQ(ms, 200u);
    }
}

TEST(FirmwareUpload, RefusalKeepsTheDeviceStatusApart) {
    // Only the chunk is sent, so only its reply matters.
    FakeExchange fake([](const SeenRequest& request) { return request.code == 37 ? Bytes{2} : Bytes{2}; });
    const Bytes image = Image(20000);
    UpgradeProgress progress;
    EXPECT_EQ(IptvTxDirectUploadFirmware(kTarget, 1, image.data(), 20000, 1, &progress, RecordSleep), 0);
    EXPECT_EQ(progress.state, kUpgradeStateRefused);
    // The raw status 2 is kept in refusal, while the state becomes kUpgradeStateRefused rather
    // than reading as device state 2.
    EXPECT_EQ(progress.refusal, 2);
    EXPECT_EQ(fake.requests().size(), 1u) << "no chunk after a refusal, no state read";
}

// An owner that gives up (the CLI's --timeout) ends the retries of a chunk nobody answers.
TEST(FirmwareUpload, StopEndsChunkRetriesAndPolling) {
    // No request is ever answered; stop is set during the second send of the first chunk, which
    // ends the retries after 2 of the 5 allowed.
    UpgradeProgress progress;
    int chunks = 0;
    FakeExchange fake([&](const SeenRequest& request) -> std::optional<Bytes> {
        if (request.code == 37 && ++chunks == 2) progress.stop = true;
        return std::nullopt;
    });
    const Bytes image = Image(100);
    EXPECT_EQ(IptvRxDirectUploadFirmware(kTarget, image.data(), 100, 1, &progress, RecordSleep), -1);
    EXPECT_EQ(chunks, 2);
    EXPECT_EQ(progress.state, kUpgradeStateSending);

    // The chunk is accepted but every state read reports 1, so polling only ends because stop is
    // set at the third read.
    UpgradeProgress polling;
    int reads = 0;
    FakeExchange busy([&](const SeenRequest& request) -> std::optional<Bytes> {
        if (request.code == 39 && ++reads == 3) polling.stop = true;
        return request.code == 37 ? Bytes{0} : Bytes{1};
    });
    EXPECT_EQ(IptvRxDirectUploadFirmware(kTarget, image.data(), 100, 1, &polling, RecordSleep), -1);
    EXPECT_EQ(reads, 3);
}

}  // namespace
