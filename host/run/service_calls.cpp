// The record of service calls and the words each passed.
#include "run/service_calls.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace ph {

ServiceArguments::ServiceArguments(std::initializer_list<std::uint32_t> list)
{
    // Words past the third are dropped without error, so {1, 2, 3, 4} keeps 1, 2, 3 with count 3.
    for (std::uint32_t word : list)
        if (count < capacity)
            words[count++] = word;
}

std::uint32_t ServiceArguments::at(std::size_t i) const
{
    // Checks against count, not capacity: with two words kept, at(2) throws.
    if (i >= count)
        throw std::out_of_range("service call argument " + std::to_string(i) + " of " + std::to_string(count));
    return words[i];
}

bool operator==(const ServiceArguments& a, const ServiceArguments& b)
{
    // The four-iterator std::equal also compares lengths, so a shorter prefix never equals.
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool operator==(const ServiceArguments& a, const std::vector<std::uint32_t>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

ServiceCalls::ServiceCalls()
{
    calls_.reserve(64);
}

} // namespace ph
