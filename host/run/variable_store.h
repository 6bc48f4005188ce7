// The variable store: the value of every token a host knows, and the refreshing of
// variable records from it. A record's value is written through the record guard
// (a refresh during a guarded call is the host's own write, not the call's).
//
// readVariable refreshes a record at every call of some callbacks: the records it
// has met are known (address, token, slot), so that the next call with the same
// record only copies the value (Host::onReadVariable's short path).
#pragma once

#include "read/layout.h"
#include "read/tree.h"
#include "run/record_guard.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace ph {

class VariableStore {
public:
    // A variable record readVariable has met and vetted (inside the module, guarded
    // from then on), the token it held and that token's slot in the store. Slots
    // stay put for the store's life, so an entry never goes stale; a record whose
    // token changed takes the long path again and replaces its entry.
    struct KnownRecord {
        // An empty entry holds an address that does not hash to it (see the
        // constructor), so no argument, 0 included, ever matches it.
        std::uint32_t address = 0;
        std::uint32_t token = 0;
        std::uint32_t slot = 0;
        // The generation of the service-call record (ServiceCalls::generation) in
        // which a refresh of the record was recorded, or 0. Always 0 for the
        // integer token, whose value is converted on the way, so that record never
        // takes the short path.
        std::uint32_t noted = 0;
    };

    // Gives every variable of `elements` its slot (the token's, added with the
    // value 0 when new): an update then refreshes them without looking a token up.
    // Records are written through `guard`, which must outlive the store.
    VariableStore(const std::vector<Element>& elements, RecordGuard& guard);
    VariableStore(const VariableStore&) = delete;
    VariableStore& operator=(const VariableStore&) = delete;

    // Values by token. A token nobody set reads 0. Token 0x3C is stored in its
    // records as a 32-bit integer.
    void set(std::uint32_t token, double value) { values_[slotOf(token)] = value; }
    double get(std::uint32_t token) const;
    // The token's slot, added with the value 0 when new.
    std::size_t slotOf(std::uint32_t token);

    // Writes the value in `slot` into the record at `record`, which holds `token`.
    void write(std::uint32_t record, std::uint32_t token, std::size_t slot);
    // Writes every variable record of `element`, one of the elements the store
    // was made for, from the store.
    void refresh(const Element& element);
    // The integer token's write: the value converted.
    void writeInteger(std::uint32_t record, std::size_t slot);

    // The entry readVariable keeps for a record at `address` (one entry per hash).
    KnownRecord& known(std::uint32_t address) { return knownRecords_[knownIndex(address)]; }
    // The short path: when `address` is a known record, still holding its token,
    // noted in `generation` and no guarded call is open (`openCalls` 0), copies the
    // value into it and returns true (one test for the four).
    bool refreshKnown(std::uint32_t address, std::uint32_t generation, std::size_t openCalls);
    // Forgets every note (the service-call generations came round again).
    void forgetNotes();

private:
    static constexpr std::size_t knownRecordCount = 16; // a power of two
    static constexpr std::size_t knownIndex(std::uint32_t address)
    {
        return static_cast<std::uint32_t>(address * 0x9E3779B1u) >> 28; // the top 4 bits
    }
    static constexpr std::uint32_t noSlot = std::numeric_limits<std::uint32_t>::max();

    RecordGuard& guard_;
    // Flat: values_[i] belongs to tokens_[i].
    std::vector<std::uint32_t> tokens_;
    std::vector<double> values_;
    // The slot of each element's variables in record order, from firstVariable_[element].
    std::vector<std::uint32_t> variableSlots_;
    std::vector<std::uint32_t> firstVariable_;
    std::array<KnownRecord, knownRecordCount> knownRecords_{};
};

// Both run for every variable of an element at every update: inline.
inline void VariableStore::write(std::uint32_t record, std::uint32_t token, std::size_t slot)
{
    if (token == layout::variable::integerToken) [[unlikely]]
        writeInteger(record, slot);
    else
        guard_.hostWrite(record + layout::variable::value, values_.data() + slot, 8);
}

inline void VariableStore::refresh(const Element& element)
{
    const std::uint32_t* slots = variableSlots_.data() + firstVariable_[element.index];
    for (std::size_t i = 0; i < element.variables.size(); ++i)
        if (slots[i] != noSlot)
            write(element.variables[i].address, element.variables[i].token, slots[i]);
}

inline bool VariableStore::refreshKnown(std::uint32_t address, std::uint32_t generation, std::size_t openCalls)
{
    // A double's eight bytes are moved as two words (loading a double onto the x87
    // stack costs many times more under an emulator).
    const KnownRecord& known = knownRecords_[knownIndex(address)];
    if (known.address == address) [[likely]] {
        auto* const record = reinterpret_cast<unsigned char*>(static_cast<std::uintptr_t>(address));
        std::uint32_t token;
        std::memcpy(&token, record + layout::variable::token, 4);
        if ((static_cast<std::size_t>((token ^ known.token) | (known.noted ^ generation)) | openCalls) == 0) {
            std::memcpy(record + layout::variable::value, values_.data() + known.slot, 8);
            return true;
        }
    }
    return false;
}

} // namespace ph
