// The variable store: values by token, each element's slots, and the records'
// refresh through the guard.
#include "run/variable_store.h"

#include "run/record_guard.h"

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

void VariableStore::write(std::uint32_t record, std::uint32_t token, std::size_t slot)
{
    const double value = values_[slot];
    const std::uint32_t valueAddress = record + L::variable::value;
    if (token == L::variable::integerToken) {
        // This token holds a 32-bit integer in the first four bytes of the value.
        // Stored the way the platform's runtime converts (NaN, infinities and huge
        // values give 0): a plain cast would be undefined for them.
        const std::uint32_t words[2] = {gauge::truncateToUint32(value), 0};
        guard_.hostWrite(valueAddress, words, 8);
    } else {
        guard_.hostWrite(valueAddress, &value, 8);
    }
}

void VariableStore::refresh(const Element& element)
{
    const std::uint32_t* slots = variableSlots_.data() + firstVariable_[element.index];
    for (std::size_t i = 0; i < element.variables.size(); ++i)
        if (slots[i] != noSlot)
            write(element.variables[i].address, element.variables[i].token, slots[i]);
}

void VariableStore::forgetNotes()
{
    for (KnownRecord& entry : knownRecords_)
        entry.noted = 0;
}

} // namespace ph
