// How a row's checker keeps its results (a failure of a row that was not chosen
// held back until it ends the stage), how findings are gathered under one result,
// and the phrases rows share.
#include "judge/checker.h"

#include "base/text.h"

namespace ph {

std::string dimensions(std::int32_t width, std::int32_t height)
{
    return std::to_string(width) + "\u00D7" + std::to_string(height);
}

bool isWritableData(const ImageView& image, std::uint32_t address)
{
    const Section* section = image.sectionAt(address);
    // An address in no section is not writable data.
    return section && section->writable && !section->executable;
}

void Problems::add(const std::string& problem)
{
    // Every finding is counted, but only the first three reach the text.
    if (count_++ < 3)
        text_ += (text_.empty() ? "" : "; ") + problem;
}

void Problems::expectZero(const ImageView& image, std::uint32_t address, std::uint32_t from, std::uint32_t to,
                          const std::string& what)
{
    // Steps a word at a time: from 0 to 8 reads offsets 0 and 4.
    for (std::uint32_t offset = from; offset < to; offset += 4) {
        const std::uint32_t word = image.u32(address + offset, what);
        if (word)
            add(what + " at offset " + std::to_string(offset) + " is " + hex(word) + ", not 0");
    }
}

std::string Problems::text() const
{
    // With five findings: "a; b; c; and 2 more", then " (where)" once at() has named a place.
    const std::string found = count_ > 3 ? text_ + "; and " + std::to_string(count_ - 3) + " more" : text_;
    return where_.empty() ? found : found + " (" + where_ + ")";
}


// ---------------------------------------------------------------- the checker

void Checker::begin(const std::string& id, const std::string& description, bool chosen, std::size_t firstSubject)
{
    id_ = id;
    description_ = description;
    chosen_ = chosen;
    firstSubject_ = firstSubject;
    // Each row starts with no end and no held failures.
    end_ = End::none;
    held_.clear();
    mark_ = std::chrono::steady_clock::now();
}

Checker::End Checker::finish()
{
    // Only when the row ended its stage or module are its held failures replayed as chosen, to say
    // why later checks did not run; otherwise the clear below drops them.
    if (end_ != End::none) {
        std::vector<CheckResult> held = std::move(held_);
        chosen_ = true;
        for (CheckResult& result : held)
            record(std::move(result));
    }
    held_.clear();
    return end_;
}

bool Checker::expect(const std::string& name, bool passed, const std::string& detail)
{
    // A passing result carries no detail, even when one was given.
    record({id_, round_ + name, passed, false, passed ? std::string() : detail});
    return passed;
}

bool Checker::expect(const std::string& name, const Problems& problems)
{
    return expect(name, problems.empty(), problems.text());
}

void Checker::warn(const std::string& name, const Problems& problems)
{
    // Always passes; it counts as a warning only when there are problems.
    record({id_, round_ + name, true, !problems.empty(), problems.text()});
}

void Checker::running(std::size_t subject, const std::string& name)
{
    if (options_.onRunning)
        options_.onRunning({id_, subject}, round_ + name);
}

void Checker::record(CheckResult result)
{
    const auto now = std::chrono::steady_clock::now();
    result.seconds = std::chrono::duration<double>(now - mark_).count();
    mark_ = now;
    // An unchosen row's passes are dropped; its failures wait for finish().
    if (!chosen_) {
        if (!result.passed)
            held_.push_back(std::move(result));
        return;
    }
    // onResult sees a result only when the report accepted it.
    if (report_.add(std::move(result)) && options_.onResult)
        options_.onResult(report_.results.back());
}

} // namespace ph
