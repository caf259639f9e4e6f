#include "central/listing_builder.h"

#include <algorithm>
#include <charconv>

#include "formats/line_listing.h"
#include "support/bool_text.h"
#include "support/date_time.h"
#include "support/text.h"

namespace qmesh::central {
namespace {

// Jobs waiting for the helper: beyond these the thread that reads the lines does the next job itself, so neither
// thread waits for the other and the texts in flight stay few.
constexpr size_t kMaxWaitingJobs = 4;

std::string_view NumberText(int value, char (&buffer)[16]) {
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string_view(buffer, static_cast<size_t>(end - buffer));
}

}  // namespace

ListingBuilder::ListingBuilder(std::map<int64_t, std::string> serverTexts, int level, bool useHelper, size_t pieceBytes,
                               size_t maxPendingBytes)
    : m_serverTexts(std::move(serverTexts)),
      m_level(level),
      m_useHelper(useHelper),
      m_pieceBytes(std::max<size_t>(pieceBytes, 1)),
      m_maxPendingBytes(maxPendingBytes) {}

ListingBuilder::~ListingBuilder() { StopHelper(); }

void ListingBuilder::Add(const LineFields& line) {
    Block& block = m_blocks[line.serverId];
    const size_t before = block.pending.size();
    if (before == 0 && block.pieces.empty()) {
        const auto server = m_serverTexts.find(line.serverId);
        if (server != m_serverTexts.end()) block.pending += server->second;
        block.pending += formats::kServerSeparator;
    } else {
        block.pending += formats::kLineSeparator;
    }
    char numbers[4][16];
    char expires[19], created[19];
    support::PutIsoDateTime(line.expiresAt, expires);
    support::PutIsoDateTime(line.createdAt, created);
    formats::LineView v;
    v.user = line.user;
    v.password = line.password;
    v.enabled = line.enabled ? support::kTrueText : support::kFalseText;
    v.protocol = NumberText(line.protocol, numbers[0]);
    v.maxConnections = NumberText(line.maxConnections, numbers[1]);
    v.upKbps = NumberText(line.upKbps, numbers[2]);
    v.downKbps = NumberText(line.downKbps, numbers[3]);
    v.expiresAt = std::string_view(expires, sizeof expires);
    v.creator = line.creator;
    v.createdAt = std::string_view(created, sizeof created);
    v.project = line.project;
    v.address = line.address;
    v.pickupCode = line.pickupCode;
    // The console drops a line whose last part is empty (the listing would end in a bare separator), so an empty
    // remark goes out as one blank.
    v.remark = line.remark.empty() ? std::string_view(" ") : line.remark;
    formats::AppendLineParts(block.pending, v);
    m_pendingBytes += block.pending.size() - before;
    ++m_count;

    if (block.pending.size() >= m_pieceBytes) {
        Cut(block, true);
    } else if (m_pendingBytes > m_maxPendingBytes) {
        auto largest = std::max_element(m_blocks.begin(), m_blocks.end(), [](const auto& a, const auto& b) {
            return a.second.pending.size() < b.second.pending.size();
        });
        Cut(largest->second, false);
    }
}

void ListingBuilder::Cut(Block& block, bool full) {
    if (block.pending.empty()) return;
    m_pendingBytes -= block.pending.size();
    block.pieces.push_back(std::make_unique<link::DeflatedPiece>());
    Job job{std::move(block.pending), block.pieces.back().get()};
    block.pending = std::string();
    // A block that filled a piece will likely fill the next: its room is taken at once rather than by doubling.
    if (full) block.pending.reserve(job.text.capacity());
    Submit(std::move(job));
}

void ListingBuilder::Submit(Job job) {
    if (m_useHelper) {
        std::unique_lock lock(m_mutex);
        if (m_jobs.size() < kMaxWaitingJobs) {
            m_jobs.push_back(std::move(job));
            if (!m_helper.joinable()) m_helper = std::thread([this] { RunHelper(); });
            lock.unlock();
            m_wake.notify_one();
            return;
        }
    }
    Run(job);
}

void ListingBuilder::Run(Job& job) {
    try {
        *job.piece = link::DeflatePiece(support::Utf8ToGbk(job.text), m_level);
        if (job.piece->deflated.empty()) m_failed = true;
    } catch (...) {  // out of memory: the listing fails, the server goes on
        m_failed = true;
    }
    job.text = std::string();
}

void ListingBuilder::RunHelper() {
    std::unique_lock lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
        if (m_jobs.empty()) return;  // stopped, and nothing left
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_helperBusy = true;
        lock.unlock();
        Run(job);
        lock.lock();
        m_helperBusy = false;
        m_idle.notify_all();
    }
}

void ListingBuilder::StopHelper() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_helper.joinable()) m_helper.join();
}

link::Bytes ListingBuilder::Finish() {
    for (auto& [id, block] : m_blocks) Cut(block, false);
    // Both threads work off what is left; then the helper ends.
    while (true) {
        Job job;
        {
            std::lock_guard lock(m_mutex);
            if (m_jobs.empty()) break;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        Run(job);
    }
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return !m_helperBusy; });
    }
    StopHelper();
    if (m_failed) return {};

    const link::DeflatedPiece separator = link::DeflatePiece(formats::kBlockSeparator, m_level);
    size_t deflatedBytes = 0;
    for (const auto& [id, block] : m_blocks) {
        deflatedBytes += separator.deflated.size();
        for (const auto& piece : block.pieces) deflatedBytes += piece->deflated.size();
    }
    link::PieceFrameWriter frame(m_level);
    frame.Reserve(deflatedBytes);
    bool first = true;
    for (auto& [id, block] : m_blocks) {
        if (!first) frame.Add(separator);
        first = false;
        for (auto& piece : block.pieces) {
            frame.Add(*piece);
            piece.reset();  // its bytes are in the frame now
        }
    }
    return frame.Finish();
}

}  // namespace qmesh::central
