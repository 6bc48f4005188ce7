/*
 * Finds which simulator variable tokens a gauge reads by running it one element at a time. It
 * collects each element's own variable slots, plus the records the gauge refreshes through the
 * readVariable service, taken from the service calls the host has recorded. Recorded calls are
 * cleared before each element's update, so each readVariable call is credited to the element whose
 * update made it, or to -1 for install and initialize. A record is listed once per reader.
 */
#include "run/tokens.h"

#include "read/layout.h"

#include <algorithm>

namespace ph {

namespace {

namespace L = layout;

// The records refreshed through readVariable in the calls recorded since the last
// clear, as reads by `element`.
void noteServiceReads(Host& host, int element, std::vector<TokenRead>& reads)
{
    const ImageView& image = host.module().image();
    for (const ServiceCall& call : host.serviceCalls()) {
        if (call.slot != L::slot::readVariable || call.arguments.empty())
            continue;
        // The first argument of a readVariable call is the address of the variable record to
        // refresh; a call with no arguments, or one whose record does not fit inside the module
        // image, is skipped.
        const std::uint32_t record = call.arguments[0];
        if (!image.contains(record, L::variable::size))
            continue;
        // Records are deduplicated per element, so one record refreshed by two elements gives two
        // reads.
        const bool seen = std::any_of(reads.begin(), reads.end(), [&](const TokenRead& r) {
            return r.record == record && r.element == element;
        });
        if (seen)
            continue;
        TokenRead read;
        read.token = image.u32(record + L::variable::token, "variable token");
        read.gauge = host.header().name;
        read.element = element;
        read.elementKind = element < 0 ? "" : kindName(host.elements()[static_cast<std::size_t>(element)].kind);
        read.throughService = true;
        read.record = record;
        reads.push_back(read);
    }
    // Clearing here means the next note sees only calls made after this point, so no call is
    // credited twice.
    host.clearServiceCalls();
}

} // namespace

std::vector<TokenRead> tokensRead(Host& host)
{
    std::vector<TokenRead> reads;
    // Installing and initializing make service calls of their own; the note below credits them to
    // -1, "a gauge routine".
    if (!host.installed()) {
        host.install();
        host.initialize();
    }
    noteServiceReads(host, -1, reads);
    for (const Element& e : host.elements()) {
        const int index = static_cast<int>(e.index);
        for (const VariableSlot& v : e.variables)
            if (v.token != 0)
                reads.push_back({v.token, host.header().name, index, kindName(e.kind), false, v.address});
        // Every variable of the tree is current before the element's callbacks run,
        // as in a whole update.
        host.refreshAllVariables();
        // Drops any calls recorded since the last note, so only calls made during this element's
        // update are credited to it.
        host.clearServiceCalls();
        host.updateElement(e.index);
        noteServiceReads(host, index, reads);
    }
    return reads;
}

std::vector<std::uint32_t> tokensNobodyReads(const std::vector<std::uint32_t>& tokens,
                                             const std::vector<TokenRead>& reads)
{
    std::vector<std::uint32_t> unread;
    // Keeps the order of `tokens` and drops repeats: tokens {5, 7, 5} with only 7 read gives {5}.
    for (std::uint32_t token : tokens) {
        const bool read = std::any_of(reads.begin(), reads.end(), [&](const TokenRead& r) { return r.token == token; });
        if (!read && std::find(unread.begin(), unread.end(), token) == unread.end())
            unread.push_back(token);
    }
    return unread;
}

std::string readerText(const TokenRead& read)
{
    if (read.element < 0)
        return "a gauge routine";
    return "element #" + std::to_string(read.element) + " (" + read.elementKind + ")";
}

} // namespace ph
