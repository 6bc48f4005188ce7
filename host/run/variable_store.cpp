// The variable store: values by token, each element's slots, and the records'
// refresh through the guard.
#include "run/variable_store.h"

#include <truncate.h>

namespace ph {

namespace L = layout;

VariableStore::VariableStore(const std::vector<Element>& elements, RecordGuard& guard)
    : guard_(guard)
{
    for (const Element& e : elements) {
        firstVariable_.push_back(static_cast<std::uint32_t>(variableSlots_.size()));
        for (const VariableSlot& v : e.variables)
            variableSlots_.push_back(v.token ? static_cast<std::uint32_t>(slotOf(v.token)) : noSlot);
    }
    // Address 0 hashes to entry 0, which holds 1 when empty; every other empty
    // entry holds 0, which hashes elsewhere.
    static_assert(knownIndex(0) == 0 && knownIndex(1) != 0);
    knownRecords_[0].address = 1;
}

std::size_t VariableStore::slotOf(std::uint32_t token)
{
    for (std::size_t i = 0; i < tokens_.size(); ++i)
        if (tokens_[i] == token)
            return i;
    tokens_.push_back(token);
    values_.push_back(0.0);
    return tokens_.size() - 1;
}

double VariableStore::get(std::uint32_t token) const
{
    for (std::size_t i = 0; i < tokens_.size(); ++i)
        if (tokens_[i] == token)
            return values_[i];
    return 0.0;
}

void VariableStore::writeInteger(std::uint32_t record, std::size_t slot)
{
    // This token holds a 32-bit integer in the first four bytes of the value.
    // Stored the way the platform's runtime converts (NaN, infinities and huge
    // values give 0): a plain cast would be undefined for them.
    const std::uint32_t words[2] = {gauge::truncateToUint32(values_[slot]), 0};
    guard_.hostWrite(record + L::variable::value, words, 8);
}

void VariableStore::forgetNotes()
{
    for (KnownRecord& entry : knownRecords_)
        entry.noted = 0;
}

} // namespace ph
