#include "run/host.h"

#include "base/error.h"
#include "base/text.h"
#include "read/layout.h"
#include "run/contract.h"
#include "run/services.h"

#include <truncate.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace ph {

namespace L = layout;

namespace {


constexpr std::uint8_t guardByte = 0xFD;

std::uint32_t addressOf(const void* pointer)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// Every call into module code goes through the contract check (run/contract.h):
// what the call broke of the state a host relies on becomes a violation, named
// after `who`.
CallResult checkedCall(std::vector<std::string>& violations, std::uint32_t address,
                       std::initializer_list<std::uint32_t> arguments, bool returnsDouble, const std::string& who,
                       StepKind kind)
{
    CallResult result = contractCall(address, arguments, returnsDouble, who, kind);
    for (const std::string& broken : result.broken)
        violations.push_back(who + " " + broken);
    return result;
}

std::uint32_t doubleWord(double value, int half)
{
    std::uint32_t words[2];
    std::memcpy(words, &value, sizeof words);
    return words[half];
}

} // namespace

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

void Host::set(std::uint32_t token, double value)
{
    store_[token] = value;
}

double Host::get(std::uint32_t token) const
{
    const auto found = store_.find(token);
    return found == store_.end() ? 0.0 : found->second;
}

void* Host::serviceTable()
{
    return ph::serviceTable();
}

void Host::setServiceTable(void* table)
{
    module_->image().writeU32(module_->importTable() + L::importTable::services, addressOf(table),
                              "ImportTable service pointer");
}

std::uint32_t Host::serviceTablePointer() const
{
    return module_->image().u32(module_->importTable() + L::importTable::services, "ImportTable service pointer");
}

// ---------------------------------------------------------------- gauge routines

void Host::query()
{
    ActiveHost active(*this);
    checkedCall(violations_, header_.query, {}, false, "query routine", StepKind::routine);
}

void Host::install(std::uint32_t installWord)
{
    {
        ActiveHost active(*this);
        checkedCall(violations_, header_.install, {installWord}, false, "install routine", StepKind::install);
    }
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
    ActiveHost active(*this);
    checkedCall(violations_, header_.initialize, {}, false, "initialize routine", StepKind::routine);
}

void Host::update()
{
    ActiveHost active(*this);
    checkedCall(violations_, header_.update, {}, false, "update routine", StepKind::routine);
}

void Host::generate(std::uint32_t generateWord)
{
    ActiveHost active(*this);
    checkedCall(violations_, header_.generate, {generateWord}, false, "generate routine", StepKind::routine);
}

void Host::draw()
{
    ActiveHost active(*this);
    checkedCall(violations_, header_.draw, {}, false, "draw routine", StepKind::routine);
}

void Host::kill()
{
    {
        ActiveHost active(*this);
        checkedCall(violations_, header_.kill, {}, false, "kill routine", StepKind::routine);
    }
    installed_ = false;
}

// ---------------------------------------------------------------- services

void Host::record(std::uint32_t slot, std::vector<std::uint32_t> arguments)
{
    calls_.push_back({slot, std::move(arguments)});
}

void Host::checkRoot(std::uint32_t root, const char* service)
{
    if (root != elements_.front().address)
        violations_.push_back(std::string(service) + " was called with " + hex(root) + ", not the root element " +
                              hex(elements_.front().address));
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
        module_->image().writeU32(e.address + L::staticImage::imageWord, addressOf(&image), "image word");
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
        violations_.push_back("installMouseRegions was called with " + hex(header) + ", not the gauge header");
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
    try {
        regions_ = readRegionList(module_->image(), list, width, height);
    } catch (const Error& error) {
        // Cannot throw through module code: keep an empty list and report.
        violations_.push_back(std::string("installMouseRegions: ") + error.what());
        regionError_ = std::string("installMouseRegions: ") + error.what();
        regions_ = RegionList{list, {}};
        return;
    }
    regionError_.reset();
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

void Host::onSendEvent(std::uint32_t eventId, std::int32_t value)
{
    record(L::slot::sendEvent, {eventId, static_cast<std::uint32_t>(value)});
    events_.push_back({eventId, value, eventSource_.empty() ? "module" : eventSource_});
}

void Host::onReadVariable(std::uint32_t address)
{
    record(L::slot::readVariable, {address});
    const ImageView& image = module_->image();
    if (!image.contains(address, L::variable::size)) {
        violations_.push_back("readVariable was called with " + hex(address) + ", which is not a record of the module");
        return;
    }
    writeVariable(address, image.u32(address + L::variable::token, "variable token"));
    readDuringCall_.push_back(address);
}

// ---------------------------------------------------------------- update walk

void Host::writeVariable(std::uint32_t recordAddress, std::uint32_t token)
{
    const ImageView& image = module_->image();
    const std::uint32_t valueAddress = recordAddress + L::variable::value;
    if (token == L::variable::integerToken) {
        // This token holds a 32-bit integer in the first four bytes of the value.
        // Stored the way the platform's runtime converts (NaN, infinities and huge
        // values give 0): a plain cast would be undefined for them.
        image.writeU32(valueAddress, gauge::truncateToUint32(get(token)), "variable");
        image.writeU32(valueAddress + 4, 0, "variable");
    } else {
        image.writeF64(valueAddress, get(token), "variable");
    }
}

void Host::refreshVariables(const Element& element)
{
    for (const VariableSlot& variable : element.variables)
        if (variable.token != 0)
            writeVariable(variable.address, variable.token);
}

std::uint32_t Host::readFlags(const Element& element) const
{
    return module_->image().u32(element.imageFlagsAddress(), "image flags");
}

Host::Snapshot Host::snapshot() const
{
    Snapshot shot;
    for (const Section& section : module_->image().sections()) {
        std::vector<std::uint8_t> bytes;
        // The linker marks the resource section writable, but it holds the bitmaps,
        // not records: copying it around every callback would cost the most of an
        // update (160 KB for the quadrant) and guard nothing a gauge writes.
        if (section.writable && section.name != ".rsrc") {
            bytes.resize(section.size);
            std::memcpy(bytes.data(), reinterpret_cast<const void*>(static_cast<std::uintptr_t>(section.address)),
                        section.size);
        }
        shot.sections.push_back(std::move(bytes));
    }
    return shot;
}

void Host::compare(const Snapshot& before, const std::string& who, const Element* own)
{
    const auto& sections = module_->image().sections();
    auto allowed = [&](std::uint32_t address) {
        for (const Element& e : elements_)
            if (address >= e.imageFlagsAddress() && address < e.imageFlagsAddress() + 4)
                return true; // checked below, bit by bit
        if (own && own->kind == L::kind::string) {
            const std::uint32_t text = own->address + L::string::textColour;
            const std::uint32_t third = own->address + L::string::thirdColour;
            if ((address >= text && address < text + 4) || (address >= third && address < third + 4))
                return true;
        }
        for (std::uint32_t refreshed : readDuringCall_)
            if (address >= refreshed + L::variable::value && address < refreshed + L::variable::value + 8)
                return true;
        return false;
    };
    auto locate = [&](std::uint32_t address) {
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
        const Section* section = module_->image().sectionAt(address);
        return (section ? section->name : std::string("module")) + " " + hex(address);
    };
    for (std::size_t s = 0; s < sections.size(); ++s) {
        if (!sections[s].writable)
            continue;
        const auto* now = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(sections[s].address));
        const std::vector<std::uint8_t>& old = before.sections[s];
        if (std::memcmp(old.data(), now, old.size()) == 0)
            continue;
        for (std::uint32_t i = 0; i < old.size(); ++i) {
            if (old[i] == now[i])
                continue;
            const std::uint32_t address = sections[s].address + i;
            if (allowed(address))
                continue;
            std::uint32_t end = i + 1;
            while (end < old.size() && old[end] != now[end] && !allowed(sections[s].address + end))
                ++end;
            violations_.push_back(who + " changed " + std::to_string(end - i) + " byte(s) at " + hex(address) + " (" +
                                  locate(address) + "), which callbacks may not write");
            i = end - 1;
        }
    }
    // Image flags: only the hide bit may change.
    for (const Element& e : elements_) {
        std::uint32_t oldFlags;
        const Section* section = module_->image().sectionAt(e.imageFlagsAddress());
        if (!section || !section->writable)
            continue;
        const std::size_t s = static_cast<std::size_t>(section - sections.data());
        std::memcpy(&oldFlags, &before.sections[s][e.imageFlagsAddress() - section->address], 4);
        const std::uint32_t newFlags = readFlags(e);
        if ((oldFlags ^ newFlags) & ~L::element::hideBit)
            violations_.push_back(who + " changed image flags of element #" + std::to_string(e.index) + " from " +
                                  hex(oldFlags) + " to " + hex(newFlags) + ": only the hide bit may change");
    }
}

double Host::callValue(std::uint32_t callback, std::uint32_t record, const Element& element, const char* role)
{
    readDuringCall_.clear();
    const Snapshot before = snapshot();
    const std::string who = std::string(role) + " callback of element #" + std::to_string(element.index) + " (" +
                            kindName(element.kind) + ")";
    inCallback_ = true;
    const double result = checkedCall(violations_, callback, {record}, true, who, StepKind::callback).st0;
    inCallback_ = false;
    compare(before, who, &element);
    readDuringCall_.clear();
    return result;
}

void Host::runElement(const Element& e)
{
    Outcome& out = outcomes_[e.index];
    const ImageView& image = module_->image();
    refreshVariables(e);
    out.updated = true;
    out.imageResource = e.resourceId;
    auto variableValue = [&](std::size_t i) {
        return image.f64(e.variables[i].address + L::variable::value, "variable value");
    };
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
        TextBuffer& buffer = textBuffers_[e.address];
        const std::size_t usable = static_cast<std::size_t>(e.maximumCharacters) + 1;
        if (buffer.bytes.empty()) {
            buffer.bytes.assign(TextBuffer::guardSize * 2 + usable, static_cast<char>(guardByte));
            std::memset(buffer.text(), 0, usable);
        }
        image.writeU32(e.address + L::string::textPointer, addressOf(buffer.text()), "text pointer");
        const double argument = variableValue(0);
        readDuringCall_.clear();
        const Snapshot before = snapshot();
        const std::string who = "string callback of element #" + std::to_string(e.index);
        inCallback_ = true;
        out.value = checkedCall(violations_, e.callbacks[0], {doubleWord(argument, 0), doubleWord(argument, 1)}, true,
                                who + " (string)", StepKind::callback)
                        .st0;
        inCallback_ = false;
        compare(before, who, &e);
        readDuringCall_.clear();
        bool guardsIntact = true;
        for (std::size_t i = 0; i < TextBuffer::guardSize; ++i)
            if (static_cast<std::uint8_t>(buffer.bytes[i]) != guardByte ||
                static_cast<std::uint8_t>(buffer.bytes[TextBuffer::guardSize + usable + i]) != guardByte)
                guardsIntact = false;
        if (!guardsIntact) {
            violations_.push_back(who + " wrote outside its text buffer of " + std::to_string(usable) +
                                  " bytes (maximum " + std::to_string(e.maximumCharacters) + " characters)");
            for (std::size_t i = 0; i < TextBuffer::guardSize; ++i) {
                buffer.bytes[i] = static_cast<char>(guardByte);
                buffer.bytes[TextBuffer::guardSize + usable + i] = static_cast<char>(guardByte);
            }
        }
        const char* text = buffer.text();
        const void* nul = std::memchr(text, 0, usable);
        if (!nul) {
            violations_.push_back(who + " left a text that is not NUL-terminated within " + std::to_string(usable) +
                                  " bytes");
            out.text.assign(text, usable);
            buffer.text()[usable - 1] = 0;
        } else {
            out.text.assign(text, static_cast<const char*>(nul) - text);
        }
        out.textColour = image.u32(e.address + L::string::textColour, "text colour");
        out.thirdColour = image.u32(e.address + L::string::thirdColour, "third colour");
        break;
    }
    default:
        break;
    }
}

void Host::updateElement(std::size_t index)
{
    const Element& element = elements_.at(index);
    ActiveHost active(*this);
    runElement(element);
    for (const Element& e : elements_) {
        outcomes_[e.index].imageFlags = readFlags(e);
        outcomes_[e.index].hidden = outcomes_[e.index].imageFlags & L::element::hideBit;
    }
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
    // A callback may set another element's hide bit: the final state decides.
    for (const Element& e : elements_) {
        outcomes_[e.index].imageFlags = readFlags(e);
        outcomes_[e.index].hidden = outcomes_[e.index].imageFlags & L::element::hideBit;
    }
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
    ActiveHost active(*this);
    eventSource_ = "handler of region " + std::to_string(regionIndex + 1);
    readDuringCall_.clear();
    const Snapshot before = snapshot();
    const std::int32_t result = static_cast<std::int32_t>(
        checkedCall(violations_, region.handler, {addressOf(position), 0}, false,
                    "handler of mouse region record " + std::to_string(regionIndex + 1), StepKind::callback)
            .eax);
    compare(before, "handler of mouse region record " + std::to_string(regionIndex + 1), nullptr);
    eventSource_.clear();
    return result;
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
