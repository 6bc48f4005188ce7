// The record of the services module code called: which slot, with which words, in
// the order made, the first few thousand since the last clear. readVariable is
// listed at a record's first refresh since the clear (see VariableStore's known
// records), so each clear starts a new generation that such notes are kept by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace ph {

// The words a service call passed, kept in place: recording a call allocates nothing.
struct ServiceArguments {
    static constexpr std::size_t capacity = 3;
    using value_type = std::uint32_t;
    using iterator = const std::uint32_t*;
    using const_iterator = const std::uint32_t*;

    std::uint32_t words[capacity] = {};
    std::uint32_t count = 0;

    ServiceArguments() = default;
    ServiceArguments(std::initializer_list<std::uint32_t> list); // words past the capacity are dropped
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const std::uint32_t* begin() const { return words; }
    const std::uint32_t* end() const { return words + count; }
    std::uint32_t operator[](std::size_t i) const { return words[i]; }
    std::uint32_t at(std::size_t i) const; // throws std::out_of_range past the count
    operator std::vector<std::uint32_t>() const { return {begin(), end()}; }
    friend bool operator==(const ServiceArguments& a, const ServiceArguments& b);
    friend bool operator==(const ServiceArguments& a, const std::vector<std::uint32_t>& b);
};

struct ServiceCall {
    std::uint32_t slot = 0;
    ServiceArguments arguments;
};

class ServiceCalls {
public:
    // Calls kept between clears: a module that calls services without end does not
    // take the host's memory with it.
    static constexpr std::size_t capacity = 4096;

    ServiceCalls();

    // Keeps the call when fewer than `capacity` are kept: one copy, no allocation
    // once the list has grown.
    void record(std::uint32_t slot, ServiceArguments arguments)
    {
        if (calls_.size() < capacity)
            calls_.push_back({slot, arguments});
    }
    const std::vector<ServiceCall>& calls() const { return calls_; }

    // Forgets the calls kept and starts the next generation. True when the
    // generations came round to the first again (after 2^32 clears): a note
    // taken in an old generation could then pass for one of the new.
    bool clear()
    {
        calls_.clear();
        if (++generation_ != 0) [[likely]]
            return false;
        generation_ = 1;
        return true;
    }
    // The current generation: counts clears, never 0 (which notes nothing).
    std::uint32_t generation() const { return generation_; }

private:
    std::vector<ServiceCall> calls_;
    std::uint32_t generation_ = 1;
};

} // namespace ph
