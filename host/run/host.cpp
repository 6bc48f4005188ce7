// The host's side of a loaded gauge: the gauge routines, the services, the update
// walk with its outcomes, clicks and handlers, and the guard that every call into
// module code passes through.
#include "run/host.h"

#include "base/error.h"
#include "base/text.h"
#include "read/layout.h"
#include "run/contract.h"
#include "run/services.h"

#include <truncate.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace ph {

namespace L = layout;

namespace {

// The call itself goes through the contract check (run/contract.h): what the call
// broke of the state a host relies on becomes a violation, named after the site.
CallResult checkedCall(std::vector<std::string>& violations, const CallSite& site,
                       std::initializer_list<std::uint32_t> arguments, bool returnsDouble)
{
    const StepKind kind = site.kind != CallSite::routine                ? StepKind::callback
                          : std::strcmp(site.name, "gaugeInstall") == 0 ? StepKind::install
                                                                        : StepKind::routine;
    StepName name;
    // The same code called in the same role for the same element or region.
    name.key = (static_cast<std::uint64_t>(site.address) << 32) ^
               (static_cast<std::uint64_t>(site.element ? site.element->index : site.region) << 8) ^
               static_cast<std::uint64_t>(site.kind) ^ reinterpret_cast<std::uintptr_t>(site.name);
    name.context = &site;
    name.describe = [](const void* context) { return static_cast<const CallSite*>(context)->describe(); };
    CallResult result = contractCall(site.address, arguments, returnsDouble, name, kind);
    for (const std::string& broken : result.broken)
        violations.push_back(site.describe() + " " + broken);
    return result;
}

std::uint32_t doubleWord(double value, int half)
{
    std::uint32_t words[2];
    std::memcpy(words, &value, sizeof words);
    return words[half];
}

constexpr std::uint8_t guardByte = 0xFD;
constexpr std::uint32_t noSlot = std::numeric_limits<std::uint32_t>::max();

// What a text buffer's guards hold while intact.
struct GuardBytes {
    std::uint8_t bytes[32];
    GuardBytes() { std::memset(bytes, guardByte, sizeof bytes); }
};
const GuardBytes intactGuard;

const std::uint8_t* at(std::uint32_t address)
{
    return reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address));
}

std::uint32_t readU32(std::uint32_t address)
{
    std::uint32_t value;
    std::memcpy(&value, at(address), 4);
    return value;
}

double readF64(std::uint32_t address)
{
    double value;
    std::memcpy(&value, at(address), 8);
    return value;
}

// Appends `value` in decimal without a temporary string.
void appendNumber(std::string& text, std::size_t value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, end);
}

std::uint32_t addressOf(const void* pointer)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

} // namespace

ServiceArguments::ServiceArguments(std::initializer_list<std::uint32_t> list)
{
    for (std::uint32_t word : list)
        if (count < capacity)
            words[count++] = word;
}

std::uint32_t ServiceArguments::at(std::size_t i) const
{
    if (i >= count)
        throw std::out_of_range("service call argument " + std::to_string(i) + " of " + std::to_string(count));
    return words[i];
}

bool operator==(const ServiceArguments& a, const ServiceArguments& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool operator==(const ServiceArguments& a, const std::vector<std::uint32_t>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::string CallSite::describe() const
{
    switch (kind) {
    case routine: return std::string(name) + " routine";
    case valueCallback:
        return std::string(name) + " callback of element #" + std::to_string(element->index) + " (" +
               kindName(element->kind) + ")";
    case stringCallback: return "string callback of element #" + std::to_string(element->index);
    case handler: return "handler of mouse region record " + std::to_string(region + 1);
    }
    return name;
}

Host::Host(const std::string& modulePath, HostOptions options)
    : module_(std::make_unique<Module>(modulePath)), options_(options)
{
    const ImageView& image = module_->image();
    const std::string where = modulePath + ": ";
    try {
        const std::uint32_t identifier = image.u32(module_->importTable() + L::importTable::identifier, "ImportTable");
        if (identifier != L::importTable::expectedIdentifier)
            throw Error("ImportTable identifier is " + hex(identifier) + ", not 0xF");
        linkage_ = readLinkage(image, module_->linkage());
        if (linkage_.id != L::linkage::expectedId)
            throw Error("Linkage id is " + hex(linkage_.id) + ", not 0x13");
        header_ = readHeader(image, linkage_.gaugeHeader);
        elements_ = readElementTree(image, header_.elementList);
        if (image.u32(header_.elementList + 4, "element list") != 0)
            throw Error("the gauge's element list holds more than the root element");
        const Element& root = elements_.front();
        if (root.kind != L::kind::staticImage)
            throw Error("the root element is a " + std::string(kindName(root.kind)) + ", not a static image");
        for (const Element& e : elements_) {
            if (e.kind == L::kind::string)
                continue;
            const std::int32_t count = e.kind == L::kind::icon ? e.imageCount : 1;
            for (std::int32_t k = 0; k < count; ++k) {
                const std::int32_t id = e.resourceId + L::icon::imageStep * k;
                if (!module_->bitmap(id))
                    throw Error("element #" + std::to_string(e.index) + " (" + kindName(e.kind) + ") names bitmap " +
                                hex(static_cast<std::uint32_t>(id)) + ", which the module does not carry");
            }
        }
    } catch (const Error& error) {
        const std::string message = error.what();
        throw Error(message.rfind(modulePath, 0) == 0 ? message : where + message);
    }
    outcomes_.resize(elements_.size());
    const Bitmap* background = module_->bitmap(elements_.front().resourceId);
    reportedWidth_ = options_.reportedWidth.value_or(background->width);
    reportedHeight_ = options_.reportedHeight.value_or(background->height);

    // Every element's variables get their slot in the store once: an update then
    // refreshes them without looking a token up.
    for (const Element& e : elements_) {
        firstVariable_.push_back(static_cast<std::uint32_t>(variableSlots_.size()));
        for (const VariableSlot& v : e.variables)
            variableSlots_.push_back(v.token ? static_cast<std::uint32_t>(slotOf(v.token)) : noSlot);
    }
    // Every string element's buffer, laid out once: guard, maximum characters + 1
    // usable bytes (NUL-filled), guard.
    std::size_t textBytes = 0;
    for (const Element& e : elements_)
        if (e.kind == L::kind::string)
            textBytes += TextBuffer::guardSize * 2 + static_cast<std::size_t>(e.maximumCharacters) + 1;
    textStore_ = std::make_unique<char[]>(textBytes ? textBytes : 1);
    textBuffers_.resize(elements_.size());
    char* next = textStore_.get();
    for (const Element& e : elements_) {
        if (e.kind != L::kind::string)
            continue;
        TextBuffer& buffer = textBuffers_[e.index];
        buffer.start = next;
        buffer.usable = static_cast<std::size_t>(e.maximumCharacters) + 1;
        std::memset(buffer.start, guardByte, TextBuffer::guardSize * 2 + buffer.usable);
        std::memset(buffer.text(), 0, buffer.usable);
        next += TextBuffer::guardSize * 2 + buffer.usable;
    }
    refreshed_.reserve(16);
    calls_.reserve(64);
    forgetKnownRecords();
    layOutGuard();
    image.writeU32(module_->importTable() + L::importTable::services, addressOf(ph::serviceTable()),
                   "ImportTable service pointer");
}

Host::~Host()
{
    if (installed_) {
        try {
            kill();
        } catch (...) {
        }
    }
}

std::size_t Host::slotOf(std::uint32_t token)
{
    for (std::size_t i = 0; i < tokens_.size(); ++i)
        if (tokens_[i] == token)
            return i;
    tokens_.push_back(token);
    values_.push_back(0.0);
    return tokens_.size() - 1;
}

void Host::set(std::uint32_t token, double value)
{
    values_[slotOf(token)] = value;
}

double Host::get(std::uint32_t token) const
{
    for (std::size_t i = 0; i < tokens_.size(); ++i)
        if (tokens_[i] == token)
            return values_[i];
    return 0.0;
}

std::map<std::uint32_t, double> Host::variables() const
{
    std::map<std::uint32_t, double> all;
    for (std::size_t i = 0; i < tokens_.size(); ++i)
        all[tokens_[i]] = values_[i];
    return all;
}

void* Host::serviceTable()
{
    return ph::serviceTable();
}

void Host::setServiceTable(void* table)
{
    const std::uint32_t address = module_->importTable() + L::importTable::services;
    if (!module_->image().contains(address, 4))
        throw Error(module_->path() + ": the ImportTable service pointer lies outside the module");
    const std::uint32_t value = addressOf(table);
    hostWrite(address, &value, 4);
}

std::uint32_t Host::serviceTablePointer() const
{
    return module_->image().u32(module_->importTable() + L::importTable::services, "ImportTable service pointer");
}

// ---------------------------------------------------------------- the guard

void Host::layOutGuard()
{
    const ImageView& image = module_->image();
    struct Span {
        std::uint32_t address, end;
    };
    std::vector<Span> spans;
    auto add = [&](std::uint32_t address, std::uint32_t size) {
        if (size && image.contains(address, size))
            spans.push_back({address, address + size});
    };
    add(module_->importTable(), L::importTable::size);
    add(linkage_.address, L::linkage::size);
    add(header_.address, L::header::size);
    for (const Element& e : elements_)
        add(e.address, e.size());
    if (regions_ && !regions_->records.empty())
        add(regions_->address, static_cast<std::uint32_t>(regions_->records.size()) * L::region::size);
    for (std::uint32_t record : standaloneRecords_)
        add(record, L::variable::size);
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.address < b.address; });

    std::vector<GuardRange> ranges;
    std::uint32_t offset = 0;
    for (const Span& span : spans) {
        if (!ranges.empty() && span.address <= ranges.back().address + ranges.back().size) {
            GuardRange& last = ranges.back();
            const std::uint32_t end = std::max(last.address + last.size, span.end);
            offset += end - (last.address + last.size);
            last.size = end - last.address;
            continue;
        }
        ranges.push_back({span.address, span.end - span.address, offset, -1});
        offset += span.end - span.address;
    }
    for (const Element& e : elements_) {
        const TextBuffer& buffer = textBuffers_[e.index];
        if (!buffer.start)
            continue;
        const auto size = static_cast<std::uint32_t>(TextBuffer::guardSize * 2 + buffer.usable);
        ranges.push_back({addressOf(buffer.start), size, offset, static_cast<std::int32_t>(e.index)});
        offset += size;
    }

    // Calls in progress keep what they copied of the bytes guarded before; bytes
    // guarded from now on are taken as they are.
    const std::size_t open = std::min(depth_, maximumFrames);
    for (std::size_t d = 0; d < open; ++d) {
        GuardFrame& frame = frames_[d];
        std::vector<std::uint8_t> shot(offset);
        for (const GuardRange& r : ranges)
            std::memcpy(shot.data() + r.offset, at(r.address), r.size);
        for (const GuardRange& old : guarded_)
            for (const GuardRange& r : ranges) {
                const std::uint32_t from = std::max(old.address, r.address);
                const std::uint32_t to = std::min(old.address + old.size, r.address + r.size);
                if (from < to)
                    std::memcpy(shot.data() + r.offset + (from - r.address),
                                frame.shot.data() + old.offset + (from - old.address), to - from);
            }
        frame.shot = std::move(shot);
    }
    guarded_ = std::move(ranges);
    guardedBytes_ = offset;
}

void Host::forgetKnownRecords()
{
    // Address 0 hashes to entry 0, which holds 1 when empty; every other empty
    // entry holds 0, which hashes elsewhere.
    static_assert(knownIndex(0) == 0 && knownIndex(1) != 0);
    knownRecords_.fill(KnownRecord{});
    knownRecords_[0].address = 1;
}

void Host::guardRecord(std::uint32_t address)
{
    for (const GuardRange& r : guarded_)
        if (r.textOf < 0 && address >= r.address && address + L::variable::size <= r.address + r.size)
            return;
    standaloneRecords_.push_back(address);
    layOutGuard();
}

void Host::copyGuarded(std::uint8_t* shot) const
{
    for (const GuardRange& r : guarded_)
        std::memcpy(shot + r.offset, at(r.address), r.size);
}

void Host::openFrame(const CallSite& site)
{
    if (depth_ < maximumFrames) {
        GuardFrame& frame = frames_[depth_];
        frame.site = &site;
        frame.shot.resize(guardedBytes_);
        copyGuarded(frame.shot.data());
        frame.refreshedFrom = refreshed_.size();
    }
    ++depth_;
}

void Host::closeFrame()
{
    const std::size_t d = depth_ - 1;
    if (d >= maximumFrames)
        return;
    GuardFrame& frame = frames_[d];
    judge(frame);
    refreshed_.resize(std::min(refreshed_.size(), frame.refreshedFrom));
    // The calls around this one (a gauge routine around its walk's callbacks) are
    // not blamed for what this call did: it has been judged.
    for (std::size_t outer = 0; outer < d; ++outer)
        copyGuarded(frames_[outer].shot.data());
}

void Host::hostWrite(std::uint32_t address, const void* bytes, std::uint32_t size)
{
    std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), bytes, size);
    const std::size_t open = std::min(depth_, maximumFrames);
    if (open == 0)
        return;
    // Fast path: the write lies wholly inside the range the last one did.
    if (lastWriteRange_ < guarded_.size()) {
        const GuardRange& r = guarded_[lastWriteRange_];
        if (address >= r.address && address - r.address <= r.size && size <= r.size - (address - r.address)) {
            for (std::size_t d = 0; d < open; ++d)
                std::memcpy(frames_[d].shot.data() + r.offset + (address - r.address), bytes, size);
            return;
        }
    }
    for (std::size_t i = 0; i < guarded_.size(); ++i) {
        const GuardRange& r = guarded_[i];
        if (address >= r.address && address - r.address <= r.size && size <= r.size - (address - r.address))
            lastWriteRange_ = i;
        const std::uint32_t from = std::max(address, r.address);
        const std::uint32_t to = std::min(address + size, r.address + r.size);
        if (from >= to)
            continue;
        for (std::size_t d = 0; d < open; ++d)
            std::memcpy(frames_[d].shot.data() + r.offset + (from - r.address),
                        static_cast<const std::uint8_t*>(bytes) + (from - address), to - from);
    }
}

const std::uint8_t* Host::before(const GuardFrame& frame, std::uint32_t address) const
{
    for (const GuardRange& r : guarded_)
        if (r.textOf < 0 && address >= r.address && address - r.address < r.size)
            return frame.shot.data() + r.offset + (address - r.address);
    return nullptr;
}

bool Host::mayWrite(const GuardFrame& frame, std::uint32_t address) const
{
    auto within = [address](std::uint32_t from, std::uint32_t size) {
        return address >= from && address - from < size;
    };
    for (const Element& e : elements_)
        if (within(e.imageFlagsAddress(), 4))
            return true; // judged bit by bit
    const CallSite& site = *frame.site;
    if (site.kind == CallSite::stringCallback && site.element) {
        const std::uint32_t own = site.element->address;
        if (within(own + L::string::textColour, 4) || within(own + L::string::thirdColour, 4))
            return true;
    }
    for (std::size_t i = frame.refreshedFrom; i < refreshed_.size(); ++i)
        if (within(refreshed_[i] + L::variable::value, 8))
            return true;
    return false;
}

std::string Host::locate(std::uint32_t address) const
{
    for (const Element& e : elements_)
        if (address >= e.address && address < e.address + e.size())
            return "element #" + std::to_string(e.index) + " (" + kindName(e.kind) + ") offset " +
                   std::to_string(address - e.address);
    if (regions_)
        for (const Region& r : regions_->records)
            if (address >= r.address && address < r.address + L::region::size)
                return "mouse region record " + std::to_string(r.index + 1) + " offset " +
                       std::to_string(address - r.address);
    if (address >= header_.address && address < header_.address + L::header::size)
        return "gauge header offset " + std::to_string(address - header_.address);
    if (address >= linkage_.address && address < linkage_.address + L::linkage::size)
        return "Linkage offset " + std::to_string(address - linkage_.address);
    const std::uint32_t importTable = module_->importTable();
    if (address >= importTable && address < importTable + L::importTable::size)
        return "ImportTable offset " + std::to_string(address - importTable);
    for (std::uint32_t record : standaloneRecords_)
        if (address >= record && address < record + L::variable::size)
            return "variable record offset " + std::to_string(address - record);
    return "a record";
}

void Host::judge(const GuardFrame& frame)
{
    const CallSite& site = *frame.site;
    const std::int32_t ownText =
        site.kind == CallSite::stringCallback && site.element ? static_cast<std::int32_t>(site.element->index) : -1;
    bool changed = false;
    for (const GuardRange& r : guarded_) {
        if (r.textOf >= 0 && r.textOf == ownText)
            continue; // its own buffer: its guard bytes are judged after the call
        const std::uint8_t* old = frame.shot.data() + r.offset;
        const std::uint8_t* now = at(r.address);
        if (std::memcmp(old, now, r.size) == 0)
            continue;
        changed = true;
        for (std::uint32_t i = 0; i < r.size; ++i) {
            if (old[i] == now[i] || (r.textOf < 0 && mayWrite(frame, r.address + i)))
                continue;
            std::uint32_t end = i + 1;
            while (end < r.size && old[end] != now[end] && (r.textOf >= 0 || !mayWrite(frame, r.address + end)))
                ++end;
            std::string where;
            if (r.textOf >= 0) {
                const auto from = static_cast<std::int64_t>(i) - static_cast<std::int64_t>(TextBuffer::guardSize);
                where = "in the text buffer of element #" + std::to_string(r.textOf) + " (" +
                        (from < 0 ? "guard before the text, byte " + std::to_string(from + TextBuffer::guardSize)
                                  : "byte " + std::to_string(from)) +
                        ")";
            } else {
                where = "at " + module_->image().place(r.address + i) + " (" + locate(r.address + i) + ")";
            }
            violations_.push_back(site.describe() + " changed " + std::to_string(end - i) + " byte(s) " + where +
                                  ", which callbacks may not write");
            i = end - 1;
        }
    }
    if (!changed)
        return;
    // Image flags: only the hide bit may change.
    for (const Element& e : elements_) {
        const std::uint8_t* old = before(frame, e.imageFlagsAddress());
        if (!old)
            continue;
        std::uint32_t oldFlags;
        std::memcpy(&oldFlags, old, 4);
        const std::uint32_t newFlags = readFlags(e);
        if ((oldFlags ^ newFlags) & ~L::element::hideBit)
            violations_.push_back(site.describe() + " changed image flags of element #" + std::to_string(e.index) +
                                  " from " + hex(oldFlags) + " to " + hex(newFlags) + ": only the hide bit may change");
    }
}

// ---------------------------------------------------------------- gauge routines

// One gauge routine through the header: guarded, its contract checked. `name` is a
// literal: the call site keeps its address. Install and generate pass a word on;
// the others take none.
void Host::callRoutine(const char* name, std::uint32_t routine, std::optional<std::uint32_t> word)
{
    const CallSite site{CallSite::routine, name, routine};
    guardedCall(site, [&] {
        if (word)
            checkedCall(violations_, site, {*word}, false);
        else
            checkedCall(violations_, site, {}, false);
    });
}

void Host::query()
{
    callRoutine("gaugeQuery", header_.query);
}

void Host::install(std::uint32_t installWord)
{
    callRoutine("gaugeInstall", header_.install, installWord);
    installed_ = true;
    if (!regions_)
        throw Error(module_->path() + ": gaugeInstall did not install a mouse region list");
    // A list the host cannot read is an error of the module, not a quirk to run with:
    // the service kept an empty list (it cannot throw through module code), and the
    // caller gets the reader's one-line message here.
    if (regionError_)
        throw Error(module_->path() + ": " + *regionError_);
}

void Host::initialize()
{
    callRoutine("gaugeInitialize", header_.initialize);
}

void Host::update()
{
    callRoutine("gaugeUpdate", header_.update);
}

void Host::generate(std::uint32_t generateWord)
{
    callRoutine("gaugeGenerate", header_.generate, generateWord);
}

void Host::draw()
{
    callRoutine("gaugeDraw", header_.draw);
}

void Host::kill()
{
    callRoutine("gaugeKill", header_.kill);
    installed_ = false;
}

// ---------------------------------------------------------------- services

void Host::record(std::uint32_t slot, ServiceArguments arguments)
{
    // The first calls since the last clear, in place: recording costs one copy,
    // and a module that calls services without end does not take the host's
    // memory with it.
    if (calls_.size() < maximumRecordedCalls)
        calls_.push_back({slot, arguments});
}

void Host::checkRoot(std::uint32_t root, const char* service)
{
    if (root != elements_.front().address)
        violations_.push_back(std::string(service) + " was called with " + module_->image().place(root) +
                              ", not the root element " + module_->image().place(elements_.front().address));
}

void Host::onQueryElements(std::uint32_t root)
{
    record(L::slot::queryElements, {root});
    checkRoot(root, "queryElements");
}

void Host::onInstallElements(std::uint32_t root, std::uint32_t word)
{
    record(L::slot::installElements, {root, word});
    checkRoot(root, "installElements");
    // Every static element gets a host image record with its bitmap's size; the
    // root's reports the background in the host's units.
    imageRecords_.clear();
    for (const Element& e : elements_) {
        if (e.kind != L::kind::staticImage)
            continue;
        const Bitmap* bitmap = module_->bitmap(e.resourceId);
        ImageRecord& image = imageRecords_.emplace_back();
        image.width = e.index == 0 ? reportedWidth_ : bitmap->width;
        image.height = e.index == 0 ? reportedHeight_ : bitmap->height;
        const std::uint32_t word = addressOf(&image);
        hostWrite(e.address + L::staticImage::imageWord, &word, 4);
    }
}

void Host::onInitializeElements(std::uint32_t root)
{
    record(L::slot::initializeElements, {root});
    checkRoot(root, "initializeElements");
}

void Host::onUpdateElements(std::uint32_t root)
{
    record(L::slot::updateElements, {root});
    checkRoot(root, "updateElements");
    walk();
}

void Host::onGenerateElements(std::uint32_t root, std::uint32_t word)
{
    record(L::slot::generateElements, {root, word});
    checkRoot(root, "generateElements");
}

void Host::onPlotElements(std::uint32_t root)
{
    record(L::slot::plotElements, {root});
    checkRoot(root, "plotElements");
}

void Host::onKillElements(std::uint32_t root)
{
    record(L::slot::killElements, {root});
    checkRoot(root, "killElements");
}

void Host::onInstallMouseRegions(std::uint32_t list, std::uint32_t header, std::uint32_t size)
{
    record(L::slot::installMouseRegions, {list, header, size});
    if (header != header_.address)
        violations_.push_back("installMouseRegions was called with " + module_->image().place(header) +
                              ", not the gauge header");
    // The size pointer must be the root's image record + 4: width, then height.
    const ImageRecord* rootRecord = imageRecords_.empty() ? nullptr : &imageRecords_.front();
    std::int32_t width = reportedWidth_, height = reportedHeight_;
    if (rootRecord && size == addressOf(&rootRecord->width)) {
        width = rootRecord->width;
        height = rootRecord->height;
    } else {
        violations_.push_back("installMouseRegions was passed " + hex(size) +
                              ", not the address of the background's width and height");
    }
    regionWidth_ = width;
    regionHeight_ = height;
    try {
        regions_ = readRegionList(module_->image(), list, width, height);
        regionError_.reset();
        regionBytes_.clear();
        if (!regions_->records.empty())
            for (std::uint32_t a = list; a < regions_->records.back().address + L::region::size; ++a)
                regionBytes_.push_back(module_->image().u8(a, "mouse region list"));
    } catch (const Error& error) {
        // Cannot throw through module code: keep an empty list and report.
        violations_.push_back(std::string("installMouseRegions: ") + error.what());
        regionError_ = std::string("installMouseRegions: ") + error.what();
        regions_ = RegionList{list, {}};
    }
    // From now on the list is a record the host reads.
    layOutGuard();
}

void Host::onRegisterMouseRegions(std::uint32_t list, std::uint32_t header)
{
    record(L::slot::registerMouseRegions, {list, header});
    if (!regions_ || regions_->address != list)
        violations_.push_back("registerMouseRegions was called with a list that was not installed");
    registered_ = true;
}

void Host::onUnregisterMouseRegions(std::uint32_t list, std::uint32_t header)
{
    record(L::slot::unregisterMouseRegions, {list, header});
    if (!regions_ || regions_->address != list)
        violations_.push_back("unregisterMouseRegions was called with a list that was not installed");
    registered_ = false;
}

void Host::postEvent(std::uint32_t eventId, std::int32_t value, const CallSite* site)
{
    PostedEvent event;
    event.eventId = eventId;
    event.value = value;
    // The source text reuses a buffer from events cleared before: posting
    // allocates nothing once a run is warm.
    if (!spareSources_.empty()) {
        event.source = std::move(spareSources_.back());
        spareSources_.pop_back();
    }
    if (site && site->kind == CallSite::handler) {
        event.source.assign("handler of region ");
        appendNumber(event.source, site->region + 1);
    } else {
        event.source.assign("module");
    }
    events_.push_back(std::move(event));
}

void Host::clearEvents()
{
    for (PostedEvent& event : events_)
        spareSources_.push_back(std::move(event.source));
    events_.clear();
}

void Host::onSendEvent(std::uint32_t eventId, std::int32_t value)
{
    record(L::slot::sendEvent, {eventId, static_cast<std::uint32_t>(value)});
    postEvent(eventId, value, current_);
}

void Host::clearServiceCalls()
{
    calls_.clear();
    if (++callsGeneration_ == 0) {
        // After 2^32 clears a generation comes round again: no entry may still
        // claim it.
        for (KnownRecord& known : knownRecords_)
            known.noted = 0;
        callsGeneration_ = 1;
    }
}

// Every refresh the short path does not serve: it is recorded; a record met for
// the first time, or one whose token changed since, is vetted and becomes known;
// a known one is written (converted for the integer token, and in the copies of
// the open guarded calls too, which may then write the value themselves).
__attribute__((noinline)) void Host::readVariableRecorded(std::uint32_t address)
{
    record(L::slot::readVariable, {address});
    KnownRecord& known = knownRecords_[knownIndex(address)];
    std::uint32_t token = 0;
    if (known.address == address && (token = readU32(address + L::variable::token)) == known.token) {
        writeVariable(address, token, known.slot);
    } else {
        if (!module_->image().contains(address, L::variable::size)) {
            violations_.push_back("readVariable was called with " + hex(address) +
                                  ", which is not a record of the module");
            return;
        }
        token = readU32(address + L::variable::token);
        // A record outside every element is guarded from the first time it is read.
        guardRecord(address);
        const std::size_t slot = slotOf(token);
        writeVariable(address, token, slot);
        known = {address, token, static_cast<std::uint32_t>(slot), 0};
    }
    if (depth_ > 0) // what the open calls may then write
        refreshed_.push_back(address);
    if (token != L::variable::integerToken)
        known.noted = callsGeneration_;
}

// ---------------------------------------------------------------- update walk

void Host::writeVariable(std::uint32_t recordAddress, std::uint32_t token, std::size_t slot)
{
    const double value = values_[slot];
    const std::uint32_t valueAddress = recordAddress + L::variable::value;
    if (token == L::variable::integerToken) {
        // This token holds a 32-bit integer in the first four bytes of the value.
        // Stored the way the platform's runtime converts (NaN, infinities and huge
        // values give 0): a plain cast would be undefined for them.
        const std::uint32_t words[2] = {gauge::truncateToUint32(value), 0};
        hostWrite(valueAddress, words, 8);
    } else {
        hostWrite(valueAddress, &value, 8);
    }
}

void Host::refreshVariables(const Element& element)
{
    const std::uint32_t* slots = variableSlots_.data() + firstVariable_[element.index];
    for (std::size_t i = 0; i < element.variables.size(); ++i)
        if (slots[i] != noSlot)
            writeVariable(element.variables[i].address, element.variables[i].token, slots[i]);
}

std::uint32_t Host::readFlags(const Element& element) const
{
    return readU32(element.imageFlagsAddress());
}

double Host::callValue(std::uint32_t callback, std::uint32_t record, const Element& element, const char* role)
{
    const CallSite site{CallSite::valueCallback, role, callback, &element};
    return guardedCall(site, [&] { return checkedCall(violations_, site, {record}, true).st0; });
}

void Host::runElement(const Element& e)
{
    Outcome& out = outcomes_[e.index];
    refreshVariables(e);
    out.updated = true;
    out.imageResource = e.resourceId;
    auto variableValue = [&](std::size_t i) { return readF64(e.variables[i].address + L::variable::value); };
    switch (e.kind) {
    case L::kind::needle:
        out.value = e.callbacks[0] ? callValue(e.callbacks[0], e.variables[0].address, e, "value") : variableValue(0);
        break;
    case L::kind::slider:
        out.xValue = e.callbacks[0] ? callValue(e.callbacks[0], e.variables[0].address, e, "x") : variableValue(0);
        out.yValue = e.callbacks[1] ? callValue(e.callbacks[1], e.variables[1].address, e, "y") : variableValue(1);
        out.xOffset = out.xValue * e.xScale;
        out.yOffset = out.yValue * e.yScale;
        break;
    case L::kind::icon: {
        const double index =
            e.callbacks[0] ? callValue(e.callbacks[0], e.variables[0].address, e, "value") : variableValue(0);
        out.value = index;
        if (!(index >= 0 && index < e.imageCount && std::floor(index) == index)) {
            violations_.push_back("value callback of element #" + std::to_string(e.index) + " (icon) returned " +
                                  exactNumber(index) + ", not an image index from 0 to " +
                                  std::to_string(e.imageCount - 1));
            out.imageResource = e.resourceId; // the host shows image 0 rather than a missing picture
        } else {
            out.imageResource = e.resourceId + L::icon::imageStep * static_cast<std::int32_t>(index);
        }
        break;
    }
    case L::kind::string: {
        const TextBuffer& buffer = textBuffers_[e.index];
        const std::uint32_t pointer = addressOf(buffer.text());
        hostWrite(e.address + L::string::textPointer, &pointer, 4);
        const double argument = variableValue(0);
        const CallSite site{CallSite::stringCallback, "string", e.callbacks[0], &e};
        out.value = guardedCall(site, [&] {
            return checkedCall(violations_, site, {doubleWord(argument, 0), doubleWord(argument, 1)}, true).st0;
        });
        char* after = buffer.text() + buffer.usable;
        if (std::memcmp(buffer.start, intactGuard.bytes, TextBuffer::guardSize) != 0 ||
            std::memcmp(after, intactGuard.bytes, TextBuffer::guardSize) != 0) {
            violations_.push_back(site.describe() + " wrote outside its text buffer of " +
                                  std::to_string(buffer.usable) + " bytes (maximum " +
                                  std::to_string(e.maximumCharacters) + " characters)");
            std::memset(buffer.start, guardByte, TextBuffer::guardSize);
            std::memset(after, guardByte, TextBuffer::guardSize);
        }
        const char* text = buffer.text();
        const void* nul = std::memchr(text, 0, buffer.usable);
        if (!nul) {
            violations_.push_back(site.describe() + " left a text that is not NUL-terminated within " +
                                  std::to_string(buffer.usable) + " bytes");
            out.text.assign(text, buffer.usable);
            buffer.text()[buffer.usable - 1] = 0;
        } else {
            out.text.assign(text, static_cast<const char*>(nul) - text);
        }
        out.textColour = readU32(e.address + L::string::textColour);
        out.thirdColour = readU32(e.address + L::string::thirdColour);
        break;
    }
    default:
        break;
    }
}

void Host::readHideBits()
{
    // A callback may set another element's hide bit: the final state decides.
    for (const Element& e : elements_) {
        Outcome& out = outcomes_[e.index];
        out.imageFlags = readFlags(e);
        out.hidden = out.imageFlags & L::element::hideBit;
    }
}

void Host::updateElement(std::size_t index)
{
    runElement(elements_.at(index));
    readHideBits();
}

void Host::refreshAllVariables()
{
    for (const Element& e : elements_)
        refreshVariables(e);
}

void Host::walk()
{
    // Every variable of the tree is refreshed before the first callback runs, so a
    // callback that reads another element's record sees this update's value, not
    // the one from the update before.
    refreshAllVariables();
    for (const Element& e : elements_)
        runElement(e);
    readHideBits();
}

// ---------------------------------------------------------------- mouse

const RegionList& Host::regions() const
{
    if (!regions_)
        throw Error(module_->path() + ": the gauge has not installed its mouse regions");
    return *regions_;
}

std::int32_t Host::callHandler(std::size_t regionIndex, std::int32_t x, std::int32_t y)
{
    const Region& region = regions().records.at(regionIndex);
    if (!region.handler)
        throw Error("mouse region record " + std::to_string(regionIndex + 1) + " has no handler");
    const std::int32_t position[2] = {x, y};
    const CallSite site{CallSite::handler, "handler", region.handler, nullptr, regionIndex};
    return guardedCall(site, [&] {
        return static_cast<std::int32_t>(checkedCall(violations_, site, {addressOf(position), 0}, false).eax);
    });
}

ClickResult Host::click(std::int32_t x, std::int32_t y)
{
    ClickResult result;
    result.x = x;
    result.y = y;
    result.hit = hitTest(regions(), x, y);
    const std::size_t firstEvent = events_.size();
    if (const Region* child = result.hit.child) {
        if (child->eventId) {
            // An event-only child: the host posts the event itself, with value 0.
            events_.push_back({child->eventId, 0, "region " + std::to_string(child->index + 1) + " (event)"});
        } else if (child->handler) {
            // Positions go to handlers in the units of the reported background size.
            const Bitmap* background = module_->bitmap(elements_.front().resourceId);
            const auto scale = [](std::int32_t v, std::int32_t to, std::int32_t from) {
                return static_cast<std::int32_t>(static_cast<std::int64_t>(v) * to / (from ? from : 1));
            };
            result.handlerResult = callHandler(child->index, scale(x, reportedWidth_, background->width),
                                               scale(y, reportedHeight_, background->height));
        }
    }
    result.events.assign(events_.begin() + static_cast<std::ptrdiff_t>(firstEvent), events_.end());
    return result;
}

} // namespace ph
