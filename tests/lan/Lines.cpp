/*
 * Generates chat lines whose every byte follows from sender, sequence number and position, and
 * checks a received stream against them. parseChat walks the stream, uses bodyAt to recompute what
 * each named sender should have written, and records matching stretches as pieces, along with
 * faults in how messages were joined or split. deliveries then groups those pieces by line and
 * judges how each line arrived. Because the text can be recomputed, no copy of the sent lines is
 * needed.
 */
#include "Lines.h"

#include <algorithm>
#include <unordered_map>

namespace lan {

namespace {

// The order must agree with codeValue, which reads these digits back: 'A' is 10 and 'Z' is 35.
constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

int codeValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    // Lower-case letters and blanks are no digits, and the filler consists of nothing else, which
    // lets parseChat tell a line's start from a later part.
    return -1;
}

// Depends on nothing but its arguments, so sending and checking sides get the same letters;
// unsigned overflow wraps by definition.
std::uint32_t mix(int sender, int seq, std::size_t pos)
{
    std::uint32_t x = std::uint32_t(pos) * 0x9E3779B1u ^ std::uint32_t(seq) * 0x85EBCA77u ^
        std::uint32_t(sender) * 0xC2B2AE3Du;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    return x;
}

} // namespace

char bodyAt(int sender, int seq, std::size_t pos)
{
    // The body opens with seq in base 36, highest digit first. For seq 37 the last digit is 37 %
    // 36 = 1 and the one before it 37 / 36 = 1.
    if (pos < kCodeChars) {
        int v = seq;
        for (std::size_t k = kCodeChars - 1; k > pos; --k)
            v /= 36;
        return kDigits[v % 36];
    }
    if (pos % 8 == 7)
        return ' ';
    return char('a' + mix(sender, seq, pos) % 26);
}

std::string makeLine(const std::string &nick, int sender, int seq, std::size_t len)
{
    std::string line = "<" + nick + "> ";
    // len counts the whole line, so it must be no smaller than the name prefix or the unsigned
    // subtraction wraps. With nick "bob" and len 50 the prefix takes 6 and the body 44.
    const std::size_t body = len - line.size();
    for (std::size_t p = 0; p < body; ++p)
        line += bodyAt(sender, seq, p);
    return line;
}

Parsed parseChat(const Stream &s, const Plan &plan)
{
    Parsed out;
    StreamFaults &f = out.faults;
    const std::string &b = s.bytes;
    const std::size_t n = b.size();
    std::unordered_map<std::string, int> byNick;
    for (std::size_t i = 0; i < plan.nicks.size(); ++i)
        byNick[plan.nicks[i]] = int(i);

    // Compares offsets only, ignoring times, and relies on the reads being sorted by offset.
    auto readEnds = [&](std::size_t at) {
        return std::binary_search(s.reads.begin(), s.reads.end(), std::make_pair(at, std::int64_t(0)),
            [](const auto &x, const auto &y) { return x.first < y.first; });
    };
    // The sender named by a "<NICK> " at p, and where its body starts.
    auto nameAt = [&](std::size_t p, std::size_t &body) {
        if (p >= n || b[p] != '<')
            return -1;
        const std::size_t close = b.find("> ", p + 1);
        // The limit keeps a stray '<' from pairing with a bracket far down the stream.
        if (close == std::string::npos || close - p > 64)
            return -1;
        const auto it = byNick.find(b.substr(p + 1, close - p - 1));
        if (it == byNick.end())
            return -1;
        body = close + 2;
        return it->second;
    };
    // Skips to the next '<' that opens a known name, or to the end of the stream.
    auto resync = [&](std::size_t from) {
        std::size_t body = 0;
        for (std::size_t p = b.find('<', from); p != std::string::npos; p = b.find('<', p + 1))
            if (nameAt(p, body) >= 0)
                return p;
        return n;
    };

    // Where each line of a sender stands: the seq being received in parts and
    // the body's next byte.
    std::vector<std::pair<int, std::size_t>> pending(plan.nicks.size(), {-1, 0});
    // Stretches the server wrote at once: messages joined by CR LF.
    std::vector<std::pair<std::size_t, std::size_t>> units;
    std::size_t unitStart = 0;
    std::size_t pos = 0;
    // Closes the current unit at the bad byte and searches from the byte after it, so the main
    // loop always advances.
    auto misattributed = [&](std::size_t at, const char *why) {
        ++f.misattributed;
        f.examples.Add("misattributed",
            std::string(why) + " at byte " + std::to_string(at) + ": \"" + b.substr(at, 40) + "\"");
        units.emplace_back(unitStart, at);
        pos = resync(at + 1);
        unitStart = pos;
    };
    while (pos < n) {
        const std::size_t start = pos;
        std::size_t body = 0;
        const int sender = nameAt(pos, body);
        if (sender < 0) {
            misattributed(pos, "no sender's name");
            continue;
        }
        // A body that opens with a full code starts a line; any other must continue the line its
        // sender has pending.
        bool isStart = body + kCodeChars <= n;
        int seq = 0;
        for (std::size_t k = 0; isStart && k < kCodeChars; ++k) {
            const int v = codeValue(b[body + k]);
            isStart = v >= 0;
            seq = seq * 36 + v;
        }
        std::size_t from = 0;
        if (isStart) {
            if (std::size_t(seq) >= plan.lengths[std::size_t(sender)].size()) {
                misattributed(start, "a line its sender never sent");
                continue;
            }
        } else {
            const auto [pseq, pnext] = pending[std::size_t(sender)];
            if (pseq < 0) {
                misattributed(start, "a part that continues none of its sender's lines");
                continue;
            }
            seq = pseq;
            from = pnext;
            // A line cut at a blank may lose that blank.
            if (bodyAt(sender, seq, from) == ' ' && (body >= n || b[body] != ' '))
                ++from;
        }
        // The piece extends as far as the stream agrees with the expected text, so it ends at a
        // cut, at the line's end or at the first wrong byte.
        const std::size_t len = plan.BodyLen(sender, seq);
        std::size_t k = 0;
        while (body + k < n && from + k < len && b[body + k] == bodyAt(sender, seq, from + k))
            ++k;
        // A start has at least its code matched, so only a continuation can match nothing.
        if (!isStart && k == 0) {
            misattributed(start, "text under a name whose line it is not");
            continue;
        }
        const std::size_t end = body + k;
        // Offsets from and to count within the body, start and end within the stream. Time and
        // overReads are filled in once all pieces are known.
        out.pieces.push_back({sender, seq, from, from + k, start, end, 0, false});
        // If a 200-byte body has matched up to 120, the sender's next part is expected at 120; a
        // finished line clears the entry.
        pending[std::size_t(sender)] =
            from + k < len ? std::make_pair(seq, from + k) : std::make_pair(-1, 0ul);
        if (end >= n)
            break;
        // A line break joins messages of the same write, so the unit stays open.
        if (b.compare(end, 2, "\r\n") == 0) {
            pos = end + 2;
            continue;
        }
        // A name with no line break before it begins a new write. If no read ended here, the
        // receiver got both messages run together, which counts as glued.
        if (b[end] == '<') {
            units.emplace_back(unitStart, end);
            if (!readEnds(end)) {
                ++f.glued;
                f.examples.Add("glued",
                    "glued at byte " + std::to_string(end) + ": \"" +
                        b.substr(end > 20 ? end - 20 : 0, std::min<std::size_t>(end, 20)) + "|" +
                        b.substr(end, 20) + "\"");
            }
            unitStart = end;
        }
        pos = end; // anything but a name there is reported on the next turn
    }
    units.emplace_back(unitStart, n);

    // Each read's end: between two writes, or inside one. TCP ends a read
    // anywhere inside a message too long for one segment; anywhere else
    // (inside a shorter one, or at the line break between two) the server
    // wrote in one go more than a segment holds, or wrote a message in pieces.
    for (const auto &read : s.reads) {
        const std::size_t at = read.first;
        if (at >= n)
            continue;
        // Units were appended in stream order, so the last one starting at or before the offset is
        // the only one that can contain it.
        const auto u = std::upper_bound(
            units.begin(), units.end(), at, [](std::size_t x, const auto &unit) { return x < unit.first; });
        if (u == units.begin())
            continue;
        const auto &[us, ue] = *std::prev(u);
        // A read ending exactly on a unit's edge falls between two writes and is no fault.
        if (at <= us || at >= ue)
            continue;
        const auto p = std::upper_bound(out.pieces.begin(), out.pieces.end(), at,
            [](std::size_t x, const Piece &piece) { return x < piece.start; });
        if (p != out.pieces.begin() && at < std::prev(p)->end &&
            std::prev(p)->end - std::prev(p)->start > plan.mss) {
            ++f.longReads;
        } else if (b.compare(at - 2, 2, "\r\n") == 0 || b.compare(at, 2, "\r\n") == 0) {
            ++f.strayBreak;
            f.examples.Add(
                "break", "a read ends at the line break between two messages at byte " + std::to_string(at));
        } else {
            ++f.splitReads;
            f.examples.Add("split",
                "a read ends inside a message of one segment or less at byte " + std::to_string(at) + ", " +
                    std::to_string(at - us) + " bytes into its write");
        }
    }
    // A break with no message after it separates nothing, so it counts as stray.
    if (n >= 2 && b.compare(n - 2, 2, "\r\n") == 0)
        ++f.strayBreak;

    for (Piece &p : out.pieces) {
        // The first read ending at or beyond the piece's end brought its last byte. With reads
        // ending at 100 and 250, a piece from 80 to 200 takes the time of the second, and
        // overReads is set because 100 lies strictly inside it.
        const auto r = std::lower_bound(
            s.reads.begin(), s.reads.end(), p.end, [](const auto &x, std::size_t y) { return x.first < y; });
        p.at = r == s.reads.end() ? 0 : r->second;
        const auto first = std::upper_bound(s.reads.begin(), s.reads.end(), p.start,
            [](std::size_t y, const auto &x) { return y < x.first; });
        p.overReads = first != s.reads.end() && first->first < p.end;
    }
    return out;
}

// Entries exist only for lines with at least one piece. outOfOrder is added to, not reset, so the
// caller sets its starting value.
std::map<std::pair<int, int>, Delivery> deliveries(const Parsed &p, const Plan &plan, long &outOfOrder)
{
    std::map<std::pair<int, int>, std::vector<const Piece *>> byLine;
    std::vector<int> lastSeq(plan.nicks.size(), -1);
    for (const Piece &piece : p.pieces) {
        byLine[{piece.sender, piece.seq}].push_back(&piece);
        if (piece.from == 0) {
            // Only starts are compared, each with the highest seq so far: 1, 3, 2, 4 counts once.
            // A repeated start counts too.
            if (piece.seq <= lastSeq[std::size_t(piece.sender)])
                ++outOfOrder;
            lastSeq[std::size_t(piece.sender)] = std::max(lastSeq[std::size_t(piece.sender)], piece.seq);
        }
    }
    std::map<std::pair<int, int>, Delivery> out;
    for (const auto &[key, pieces] : byLine) {
        const auto [sender, seq] = key;
        const std::size_t len = plan.BodyLen(sender, seq);
        // The three extra bytes are '<', '>' and the blank after the name.
        const std::size_t prefix = plan.nicks[std::size_t(sender)].size() + 3;
        Delivery d;
        std::size_t covered = 0;
        bool started = false, gap = false;
        for (const Piece *piece : pieces) {
            if (piece->from == 0 && started) {
                d.twice = true;
                continue;
            }
            // A part may also resume one byte further on when the byte passed over is a blank lost
            // at the cut: covered 79 and from 80 fit, as 79 % 8 is 7.
            if (piece->from == covered ||
                (piece->from == covered + 1 && bodyAt(sender, seq, covered) == ' ' && started)) {
                covered = piece->to;
            } else if (piece->from < covered) {
                d.twice = true;
                continue;
            } else {
                // Coverage jumps ahead so later parts are judged from here, while the flag keeps
                // the line from passing as complete.
                gap = true;
                covered = piece->to;
            }
            started = true;
            ++d.pieces;
            d.at = piece->at;
            d.overReads = d.overReads || piece->overReads;
            // Each part carries the name again, so the prefix counts toward its length.
            d.overlongPart = d.overlongPart || prefix + piece->to - piece->from > plan.maxLine;
        }
        if (!started)
            d.kind = Delivery::Lost;
        else if (gap || covered < len)
            d.kind = Delivery::Cut;
        else
            d.kind = d.pieces == 1 ? Delivery::Whole : Delivery::Parts;
        // Repeats do not change the kind; they show only in d.twice.
        out[key] = d;
    }
    return out;
}

} // namespace lan
