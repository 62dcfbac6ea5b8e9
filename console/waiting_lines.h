// The console text waiting to be written, in the order it was queued, with
// a count per source, so that a full queue can drop the text of whoever has
// the most waiting instead of whoever comes next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrune::console {

enum class Stream { out, err };

// Who queued a piece of text: a peer's connection, or the node itself.
using Source = uint64_t;
constexpr Source NODE_SOURCE = 0;

struct Piece {
    Stream stream;
    Source source;
    std::string text;
};

class WaitingLines {
public:
    bool empty() const { return order.empty(); }
    size_t size() const { return order.size(); }

    void push(Piece piece);

    // Before a piece of `source` is pushed to a full queue: drops the newest
    // piece of the source with the most pieces waiting and returns true,
    // or returns false (drop the newcomer instead) when `source` itself
    // would then have as many waiting as any other.
    bool make_room_for(Source source);

    // Up to `count` pieces from the front, oldest first.
    std::vector<Piece> take_front(size_t count);

    void clear();

private:
    using Position = std::list<Piece>::iterator;

    void recount(Source source, size_t before, size_t after);

    std::list<Piece> order;
    std::unordered_map<Source, std::deque<Position>> by_source;  // each source's pieces, oldest first
    std::set<std::pair<size_t, Source>> busiest;                 // (pieces waiting, source); most last
};

}  // namespace kestrune::console
