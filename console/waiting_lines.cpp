/*
 * Holds queued pieces in one list in arrival order, plus each source's list positions in a deque
 * and a sorted set of (count, source) pairs whose last entry is the busiest source. Every push,
 * drop and take goes through recount, which keeps each source's set entry equal to its deque size
 * and forgets sources left with none.
 */
#include "console/waiting_lines.h"

namespace kestrune::console {

void WaitingLines::push(Piece piece) {
    const Source source = piece.source;
    order.push_back(std::move(piece));
    std::deque<Position>& pieces = by_source[source];
    pieces.push_back(std::prev(order.end()));
    recount(source, pieces.size() - 1, pieces.size());
}

bool WaitingLines::make_room_for(Source source) {
    if (busiest.empty()) return false;
    const auto [most, busiest_source] = *busiest.rbegin();
    const auto own = by_source.find(source);
    const size_t own_count = own == by_source.end() ? 0 : own->second.size();
    // Example: the busiest source has 5 waiting and the caller's source has 4; 4 + 1 >= 5, so the
    // newcomer is refused instead of tying the leader.
    if (own_count + 1 >= most) return false;
    std::deque<Position>& pieces = by_source.at(busiest_source);
    order.erase(pieces.back());
    pieces.pop_back();
    recount(busiest_source, most, most - 1);
    return true;
}

std::vector<Piece> WaitingLines::take_front(size_t count) {
    std::vector<Piece> taken;
    while (taken.size() < count && !order.empty()) {
        const Source source = order.front().source;
        std::deque<Position>& pieces = by_source.at(source);
        pieces.pop_front();
        recount(source, pieces.size() + 1, pieces.size());
        taken.push_back(std::move(order.front()));
        order.pop_front();
    }
    return taken;
}

void WaitingLines::clear() {
    order.clear();
    by_source.clear();
    busiest.clear();
}

void WaitingLines::recount(Source source, size_t before, size_t after) {
    if (before > 0) busiest.erase({before, source});
    if (after > 0) {
        busiest.insert({after, source});
    } else {
        by_source.erase(source);
    }
}

}  // namespace kestrune::console
