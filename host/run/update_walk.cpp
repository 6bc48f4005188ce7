// The update walk: refreshing, the callbacks of each kind of element, and what
// each element shows afterwards.
#include "run/update_walk.h"

#include "base/text.h"
#include "read/layout.h"
#include "run/host.h"

#include <cmath>
#include <cstring>

namespace ph {

namespace L = layout;

namespace {

// Splits a double's eight bytes into two 32-bit words in memory order; on x86, half 0 is the low
// word. The string callback receives its double argument as these two words.
std::uint32_t doubleWord(double value, int half)
{
    std::uint32_t words[2];
    std::memcpy(words, &value, sizeof words);
    return words[half];
}

std::uint32_t readU32(std::uint32_t address)
{
    std::uint32_t value;
    // The address is a pointer into this process, where the module is loaded; memcpy reads it
    // without assuming alignment.
    std::memcpy(&value, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)), 4);
    return value;
}

double readF64(std::uint32_t address)
{
    double value;
    std::memcpy(&value, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)), 8);
    return value;
}

} // namespace

bool sameOutcome(const Outcome& a, const Outcome& b)
{
    // Compares by bits, so a NaN equals the same NaN, while 0.0 and -0.0 differ.
    auto same = [](double u, double v) { return std::memcmp(&u, &v, sizeof u) == 0; };
    return a.updated == b.updated && a.hidden == b.hidden && a.imageFlags == b.imageFlags && same(a.value, b.value) &&
           same(a.xValue, b.xValue) && same(a.yValue, b.yValue) && same(a.xOffset, b.xOffset) &&
           same(a.yOffset, b.yOffset) && a.imageResource == b.imageResource && a.text == b.text &&
           a.textColour == b.textColour && a.thirdColour == b.thirdColour;
}

UpdateWalk::UpdateWalk(Host& host, const std::vector<Element>& elements, VariableStore& store, RecordGuard& guard)
    : host_(host), elements_(elements), store_(store), guard_(guard), outcomes_(elements.size())
{
}

double UpdateWalk::callValue(std::uint32_t callback, std::uint32_t record, const Element& element, const char* role)
{
    // The callback takes the record's address as its only argument and returns a double in x87
    // st0.
    const CallSite site{CallSite::valueCallback, role, callback, &element};
    return host_.guardedCall(site, [&] { return host_.checkedCall(site, {record}, true).st0; });
}

void UpdateWalk::runElement(const Element& e)
{
    // e.index must be below elements.size(), since outcomes_ was sized from it and is indexed
    // unchecked here.
    Outcome& out = outcomes_[e.index];
    store_.refresh(e);
    out.updated = true;
    out.imageResource = e.resourceId;
    // Without a callback, the value is read straight from the variable record's value field.
    auto variableValue = [&](std::size_t i) { return readF64(e.variables[i].address + L::variable::value); };
    switch (e.kind) {
    case L::kind::needle:
        out.value = e.callbacks[0] ? callValue(e.callbacks[0], e.variables[0].address, e, "value") : variableValue(0);
        break;
    case L::kind::slider:
        out.xValue = e.callbacks[0] ? callValue(e.callbacks[0], e.variables[0].address, e, "x") : variableValue(0);
        out.yValue = e.callbacks[1] ? callValue(e.callbacks[1], e.variables[1].address, e, "y") : variableValue(1);
        // For example, xValue 0.5 with xScale 40 gives xOffset 20.
        out.xOffset = out.xValue * e.xScale;
        out.yOffset = out.yValue * e.yScale;
        break;
    case L::kind::icon: {
        const double index =
            e.callbacks[0] ? callValue(e.callbacks[0], e.variables[0].address, e, "value") : variableValue(0);
        out.value = index;
        // Written in negated form so that a NaN fails as well. With imageCount 3, the value 2.0
        // picks resourceId + 2 × imageStep, while 2.5, 3 or -1 is reported and falls back to image
        // 0.
        if (!(index >= 0 && index < e.imageCount && std::floor(index) == index)) {
            guard_.report("value callback of element #" + std::to_string(e.index) + " (icon) returned " +
                          exactNumber(index) + ", not an image index from 0 to " + std::to_string(e.imageCount - 1));
            out.imageResource = e.resourceId; // the host shows image 0 rather than a missing picture
        } else {
            out.imageResource = e.resourceId + L::icon::imageStep * static_cast<std::int32_t>(index);
        }
        break;
    }
    case L::kind::string: {
        const TextBuffer& buffer = guard_.textBuffer(e.index);
        const auto pointer = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(buffer.text()));
        // The element's text pointer is set to the host's buffer before the call, so the callback
        // writes its text there.
        guard_.hostWrite(e.address + L::string::textPointer, &pointer, 4);
        const double argument = variableValue(0);
        const CallSite site{CallSite::stringCallback, "string", e.callbacks[0], &e};
        out.value = host_.guardedCall(site, [&] {
            return host_.checkedCall(site, {doubleWord(argument, 0), doubleWord(argument, 1)}, true).st0;
        });
        // Run after the callback, to catch a text written past the buffer's ends.
        guard_.checkTextGuards(site);
        const char* text = buffer.text();
        const void* nul = std::memchr(text, 0, buffer.usable);
        if (!nul) {
            guard_.report(site.describe() + " left a text that is not NUL-terminated within " +
                          std::to_string(buffer.usable) + " bytes");
            out.text.assign(text, buffer.usable);
            // Cuts the text at its last usable byte, so later readers of the buffer stop there.
            buffer.text()[buffer.usable - 1] = 0;
        } else {
            out.text.assign(text, static_cast<const char*>(nul) - text);
        }
        // Read after the callback, which may have changed the colours.
        out.textColour = readU32(e.address + L::string::textColour);
        out.thirdColour = readU32(e.address + L::string::thirdColour);
        break;
    }
    default:
        break;
    }
}

void UpdateWalk::readHideBits()
{
    // A callback may set another element's hide bit: the final state decides.
    for (const Element& e : elements_) {
        Outcome& out = outcomes_[e.index];
        // Read only after all callbacks have run, since any callback may set any element's hide
        // bit.
        out.imageFlags = readU32(e.imageFlagsAddress());
        out.hidden = out.imageFlags & L::element::hideBit;
    }
}

void UpdateWalk::updateElement(std::size_t index)
{
    // at() throws on a bad index, before anything is refreshed or called.
    runElement(elements_.at(index));
    readHideBits();
}

void UpdateWalk::refreshAllVariables()
{
    for (const Element& e : elements_)
        store_.refresh(e);
}

void UpdateWalk::walk()
{
    // runElement refreshes each element again; this first pass makes every record current before
    // any callback reads another element's record.
    refreshAllVariables();
    for (const Element& e : elements_)
        runElement(e);
    readHideBits();
}

} // namespace ph
