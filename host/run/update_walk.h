// The update walk: what the host does for updateElements. It refreshes every
// variable of the tree from the store, then takes the elements in walk order: gives
// a string element its text buffer, calls each element's callbacks through the
// host's guards, and keeps what the element shows (its Outcome); last it reads every
// hide bit, which any callback may have set.
#pragma once

#include "read/tree.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ph {

class Host;
class RecordGuard;
class VariableStore;

// What the host shows for one element after the latest update.
struct Outcome {
    bool updated = false;       // reached by an update walk
    bool hidden = false;        // its hide bit as the walk left it
    std::uint32_t imageFlags = 0;
    double value = 0;           // needle: the value placed in the table; icon: the image index;
                                // string: the callback's result
    double xValue = 0, yValue = 0; // slider: the axis values (callback results or variables)
    double xOffset = 0, yOffset = 0; // slider: value times scale, in pixels
    std::int32_t imageResource = 0;  // icon: resource id + 3 x index, or the element's bitmap
    std::string text;           // string: the buffer's text
    std::uint32_t textColour = 0, thirdColour = 0;
};

// Two outcomes alike: every field equal, numbers by their bits (a value that is
// not a number equals itself). They draw alike, and a report leaves out an
// outcome alike to the one sent before.
bool sameOutcome(const Outcome& a, const Outcome& b);

class UpdateWalk {
public:
    // Walks `elements`, refreshing from `store`; callbacks are called through
    // `host` (its guards and contract check), and what breaks the contract is
    // reported to `guard`. All must outlive the walk.
    UpdateWalk(Host& host, const std::vector<Element>& elements, VariableStore& store, RecordGuard& guard);
    UpdateWalk(const UpdateWalk&) = delete;
    UpdateWalk& operator=(const UpdateWalk&) = delete;

    // A whole update. Every variable of the tree is refreshed before the first
    // callback runs, so a callback that reads another element's record sees this
    // update's value, not the one from the update before.
    void walk();
    // One element's part of a walk (its variables, its callbacks), then the hide
    // bits: what fuzzing drives, outside any gauge routine.
    void updateElement(std::size_t element);
    // Writes every element's variables from the store, calling no callback.
    void refreshAllVariables();

    const Outcome& outcome(std::size_t element) const { return outcomes_.at(element); }

private:
    void runElement(const Element& element);
    double callValue(std::uint32_t callback, std::uint32_t record, const Element& element, const char* role);
    void readHideBits();

    Host& host_;
    const std::vector<Element>& elements_;
    VariableStore& store_;
    RecordGuard& guard_;
    std::vector<Outcome> outcomes_;
};

} // namespace ph
