#pragma once
// The chat lines the simulated users send, and what a receiver's chat stream
// says about them: which lines came, when, whole or in parts, and what went
// wrong on the way (glued, split, cut, twice, out of order, under a wrong
// name).
//
// A line is "<NICK> " and a body: three characters [0-9A-Z] that number the
// sender's line, then filler of small letters with a blank every eighth
// place, so that a part cut anywhere tells whose line it is and where it
// belongs, and a cut at a blank is found near any limit.
#include "Lan.h"
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace lan {

inline constexpr std::size_t kCodeChars = 3;
inline constexpr int kMaxSeq = 36 * 36 * 36;

// The whole line (prefix included) of sender's line seq, len bytes in all.
std::string makeLine(const std::string &nick, int sender, int seq, std::size_t len);
// The body's byte at pos (pos < len - prefix).
char bodyAt(int sender, int seq, std::size_t pos);

// What one connection received: its bytes, and where each read ended, when.
struct Stream {
    std::string bytes;
    std::vector<std::pair<std::size_t, std::int64_t>> reads;
    // Room for a whole run: the chat streams of a room grow alike, and all
    // of them growing their buffers in one turn stalled the reader for 10-20 ms,
    // long enough for the server's next writes to meet its last in one read.
    // Pages not written stay unused.
    void Reserve()
    {
        bytes.reserve(16 << 20);
        reads.reserve(1 << 18);
    }
    void Add(const char *data, std::size_t n, std::int64_t at)
    {
        bytes.append(data, n);
        reads.emplace_back(bytes.size(), at);
    }
};

// One message of a sender's line as it came: the body's [from, to).
struct Piece {
    int sender = -1;
    int seq = -1;
    std::size_t from = 0, to = 0;
    std::size_t start = 0, end = 0; // in the stream
    std::int64_t at = 0; // the read that completed it
    bool overReads = false; // a read ended inside it
};

struct StreamFaults {
    long glued = 0; // a message directly after another in one read, no CR LF between
    long misattributed = 0; // bytes under no name, or under a name whose lines they are not
    long strayBreak = 0; // a read that starts or ends with a line break
    long splitReads = 0; // a read that ends inside a message that fits in one segment
    long longReads = 0; // a read that ends inside a message longer than a segment (TCP's doing)
    Examples examples;
};

struct Plan {
    std::vector<std::string> nicks; // by sender
    // The length of each line a sender sends, by seq.
    std::vector<std::vector<std::size_t>> lengths;
    std::size_t maxLine = 16384;
    std::size_t mss = 1448;
    std::size_t BodyLen(int sender, int seq) const
    {
        return lengths[std::size_t(sender)][std::size_t(seq)] - nicks[std::size_t(sender)].size() - 3;
    }
};

struct Parsed {
    std::vector<Piece> pieces;
    StreamFaults faults;
};

// Reads a receiver's whole chat stream.
Parsed parseChat(const Stream &s, const Plan &plan);

// How each line reached one receiver.
struct Delivery {
    enum Kind { Whole, Parts, Lost, Cut } kind = Lost;
    std::int64_t at = 0; // arrival of its last part
    int pieces = 0;
    bool twice = false;
    bool overReads = false;
    bool overlongPart = false;
};

// line (sender, seq) -> delivery, for the lines in `wanted` (sender, seq).
std::map<std::pair<int, int>, Delivery> deliveries(const Parsed &p, const Plan &plan, long &outOfOrder);

} // namespace lan
