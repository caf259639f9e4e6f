#pragma once
// The line listing answer built from lines that come in id order rather than grouped by server (Store::ScanLines):
// each server's block grows on its own and is cut into pieces of whole lines, which are converted to GBK and
// deflated apart (on a helper thread while lines are still read); at the end the pieces are joined in server
// order into one compression frame (link::PieceFrameWriter). What is held meanwhile is the deflated pieces and,
// per server, the text of the piece still filling: never the whole listing in either encoding.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "central/store.h"
#include "link/frame_pieces.h"

namespace qmesh::central {

class ListingBuilder {
public:
    /// UTF-8 bytes of a block's text at which a piece is cut.
    static constexpr size_t kPieceBytes = 256 * 1024;
    /// The texts of unfinished pieces of all blocks together: beyond this the largest is cut early, so that many
    /// servers do not add up to a whole listing held as text.
    static constexpr size_t kMaxPendingBytes = 16u << 20;

    /// `serverTexts`: each server's text in the listing, by server id; `level`: the deflate level; `useHelper`:
    /// whether a second thread converts and deflates while lines are added (started at the first full piece).
    ListingBuilder(std::map<int64_t, std::string> serverTexts, int level, bool useHelper = true,
                   size_t pieceBytes = kPieceBytes, size_t maxPendingBytes = kMaxPendingBytes);
    /// Stops and joins the helper.
    ~ListingBuilder();
    ListingBuilder(const ListingBuilder&) = delete;
    ListingBuilder& operator=(const ListingBuilder&) = delete;

    void Add(const LineFields& line);
    size_t Count() const { return m_count; }
    /// The listing's compression frame: one block per server with lines, in server id order, each with its lines
    /// in the order they were added; the frame of an empty text when there was no line. Empty when converting or
    /// deflating failed.
    link::Bytes Finish();

private:
    struct Block {
        std::string pending;  // the text of the piece filling
        std::vector<std::unique_ptr<link::DeflatedPiece>> pieces;
    };
    struct Job {
        std::string text;
        link::DeflatedPiece* piece = nullptr;
    };

    void Cut(Block& block, bool full);
    void Submit(Job job);
    void Run(Job& job);
    void RunHelper();
    void StopHelper();

    const std::map<int64_t, std::string> m_serverTexts;
    const int m_level;
    const bool m_useHelper;
    const size_t m_pieceBytes;
    const size_t m_maxPendingBytes;
    std::map<int64_t, Block> m_blocks;  // by server id: the order of the listing
    size_t m_pendingBytes = 0;
    size_t m_count = 0;
    std::atomic<bool> m_failed{false};

    std::mutex m_mutex;
    std::condition_variable m_wake;  // a job for the helper, or the end
    std::condition_variable m_idle;  // the helper finished its job
    std::deque<Job> m_jobs;
    bool m_helperBusy = false;
    bool m_stop = false;
    std::thread m_helper;
};

}  // namespace qmesh::central
